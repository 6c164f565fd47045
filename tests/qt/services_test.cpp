// The Qt services: the boxes and the open dialog as the user meets them, timers
// that tick on the GUI thread, and text measurement with the window's fonts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include "platform/qt/qt_services.h"
#include "tests/qt/when_modal.h"

namespace velaro::qt {
namespace {

// Drives the dialog, timer and text services through a running Qt event loop. A dialog call
// returns only when its box is closed, so each dialog test arms WhenModal first; the callback then
// runs inside the dialog's loop, copies what is shown into the test's locals and closes it, and
// the checks follow after the call. The timer tests process events by hand to decide when ticks
// can arrive.
struct BoxSeen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

BoxSeen Look(QWidget* w) {
    BoxSeen seen;
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    return seen;
}

TEST(QtDialogService, MessageBoxHasCaptionNoIconAndOneOkButton) {
    QtDialogService dialogs;
    BoxSeen seen;
    WhenModal([&](QWidget* w) {
        seen = Look(w);
        qobject_cast<QMessageBox*>(w)->buttons().first()->click();
    });
    dialogs.ShowMessage("Velaro Didav", "Der größte (R-) Wert beträgt 212");
    EXPECT_EQ(seen.title, QString("Velaro Didav"));
    EXPECT_EQ(seen.text, QString::fromUtf8("Der größte (R-) Wert beträgt 212"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
}

TEST(QtDialogService, ErrorBoxHasStopIconAndKeepsTimersTicking) {
    QtDialogService dialogs;
    QtTimerService timers;
    int ticks = 0;
    const int id = timers.StartTimer(1, [&] { ++ticks; });
    BoxSeen seen;
    WhenModal([&](QWidget* w) {
        seen = Look(w);
        // Close the box only after the timer ticked inside its loop.
        auto* wait = new QTimer(w);
        // The pointer w is copied because it is a parameter of the outer callback, which has
        // returned by the time this runs. The counter can stay a reference, as the test's frame
        // waits in ShowError.
        QObject::connect(wait, &QTimer::timeout, w, [&, w] {
            // Two ticks show that the timer repeats while the box is open; a single one might have
            // been due already.
            if (ticks >= 2) qobject_cast<QMessageBox*>(w)->buttons().first()->click();
        });
        wait->start(2);
    });
    dialogs.ShowError("Velaro Didav", "Stream-Lesefehler.");
    timers.StopTimer(id);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    EXPECT_EQ(seen.text, QString("Stream-Lesefehler."));
    EXPECT_GE(ticks, 2);
}

TEST(QtDialogService, OpenDialogStartsWithTheNameAndTakesANewFile) {
    QtDialogService dialogs;
    const QString dir = QDir::tempPath();
    const std::string typed = (dir + "/velaro-does-not-exist.bmp").toStdString();
    QString title;
    QStringList filters;
    QString startName;
    WhenModal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(d, nullptr);
        title = d->windowTitle();
        filters = d->nameFilters();
        auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        startName = edit->text();
        edit->setText(QString::fromStdString(typed));  // typed by the user
        // accept is a protected slot of QFileDialog, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(d, "accept");
    });
    const auto picked = dialogs.OpenFile((dir + "/first.bmp").toStdString());
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(*picked, typed);
    // Only the file name stands in the edit field, without the folder that was passed along with
    // it.
    EXPECT_EQ(startName, QString("first.bmp"));
    EXPECT_EQ(filters, QStringList{QFileDialog::tr("All Files (*)")});

    // Cancelling must give an empty optional, distinct from any chosen path.
    WhenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(dialogs.OpenFile(typed).has_value());
}

TEST(QtTimerService, TicksOnThisThreadAndOnceAfterABusySpell) {
    QtTimerService timers;
    int ticks = 0;
    bool onGuiThread = true;
    const int id = timers.StartTimer(5, [&] {
        ++ticks;
        // Combining with the earlier value keeps one tick on a wrong thread from being hidden by a
        // later good one.
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
    });
    ASSERT_NE(id, 0);
    // Busy for many intervals: the due ticks make one, not a queue.
    QThread::msleep(60);
    QCoreApplication::processEvents();
    // The 60 ms hold twelve intervals of 5 ms, so a service that queued each of them would count
    // about 12 here.
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(onGuiThread);
    timers.StopTimer(id);
    EXPECT_EQ(timers.ActiveTimers(), 0u);
    // Four more intervals pass, so a timer still running would be overdue and raise the count.
    QThread::msleep(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
}

TEST(QtTimerService, StopInsideItsOwnTickAndThrowingTicksAreSafe) {
    QtTimerService timers;
    int ticks = 0;
    // Declared ahead of StartTimer because the callback reads it by reference; the tick comes from
    // event processing, after the assignment is done.
    int id = 0;
    id = timers.StartTimer(1, [&] {
        ++ticks;
        timers.StopTimer(id);
        // The throw follows StopTimer, so the service has to contain an exception from a timer
        // that is already stopped.
        throw std::runtime_error("stays inside");
    });
    QElapsedTimer clock;
    clock.start();
    while (ticks == 0 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // Further rounds give a timer that survived its own stop the chance to tick again.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timers.ActiveTimers(), 0u);
}

TEST(QtTextMeasurer, MeasuresWithTheControlsFonts) {
    QtTextMeasurer m;
    const TFont arial;  // the window's font: Arial bold, 11 pixels
    EXPECT_GT(m.TextWidth(arial, "WWWW"), m.TextWidth(arial, "iiii"));
    EXPECT_EQ(m.TextWidth(arial, ""), 0);
    // The bounds leave room for whichever face stands in for Arial: at least the 11 pixels of the
    // font, at most 5 more.
    EXPECT_GE(m.LineHeight(arial), 11);
    EXPECT_LE(m.LineHeight(arial), 16);
    // "Terminal" falls back to a fixed-pitch face: all letters equally wide.
    const TFont terminal{"Terminal", 19, true};
    EXPECT_EQ(m.TextWidth(terminal, "WWWW"), m.TextWidth(terminal, "iiii"));
    EXPECT_GE(m.LineHeight(terminal), 19);
}

}  // namespace
}  // namespace velaro::qt
