// How the real window looks to a person, on the offscreen platform: disabled
// controls drawn greyed by the style, a visible keyboard focus on the tab bar,
// and the open dialog and the boxes standing over the middle of the window.
// The dialogs are the real ones, answered from the test while they are open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>

#include "platform/qt/qt_services.h"
#include "tests/support/bmp_builder.h"
#include "tests/qt/live_window.h"
#include "tests/qt/when_modal.h"

namespace velaro::qt {
namespace {

// The darkest grey level inside `image`, its border of `margin` pixels left out:
// the caption's colour on a button.
int Darkest(const QImage& image, int margin) {
    int darkest = 255;
    for (int y = margin; y < image.height() - margin; ++y)
        for (int x = margin; x < image.width() - margin; ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

class LookTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The offscreen screen is 800 x 600: a window inside it, so that a
        // dialog centred over the window is not pushed back onto the screen.
        view_->Window()->setGeometry(60, 50, 660, 480);
        view_->Window()->activateWindow();
        Settle();
    }
    QWidget* Widget(const TControl* c) const { return view_->WidgetOf(c); }
    QImage Grab(const TControl* c) const { return Widget(c)->grab().toImage(); }
    // A click on the button; `answer` runs on the dialog or box it opens.
    void Click(TSpeedButton* b, std::function<void(QWidget*)> answer = nullptr) {
        if (answer) WhenModal(std::move(answer));
        view_->WidgetOf<QToolButton>(b)->click();
        Settle();
    }
    // "Open Bitmap" on a small picture with a bright pixel, its name typed into
    // the real dialog; returns where the dialog stood.
    QRect OpenPicture() {
        const std::vector<std::uint8_t> bmp =
            testbmp::MakeBmp24(40, 30, [](int x, int y) { return x == 12 && y == 9 ? RGB(220, 200, 180) : RGB(20, 20, 30); });
        const QString path = dir_.filePath("frame.bmp");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bmp.data()), qsizetype(bmp.size()));
        f.close();
        QRect where;
        Click(form_->SpeedButton3, [&](QWidget* w) {
            where = w->frameGeometry();
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        EXPECT_TRUE(Widget(form_->SpeedButton1)->isEnabled());
        return where;
    }
    // Answers a message box with its button; records its text, icon and place.
    std::function<void(QWidget*)> AnswerBox(QString& text, QMessageBox::Icon& icon, QRect& where) {
        return [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            text = box->text();
            icon = box->icon();
            where = box->frameGeometry();
            box->buttons().first()->click();
        };
    }
    void ExpectOverTheWindowsMiddle(const QRect& dialog) {
        const QPoint middle = view_->Window()->frameGeometry().center();
        EXPECT_LE((dialog.center() - middle).manhattanLength(), 4)
            << "dialog centre " << dialog.center().x() << "," << dialog.center().y() << ", window centre "
            << middle.x() << "," << middle.y();
        EXPECT_TRUE(view_->Window()->frameGeometry().contains(dialog.center()));
    }

    QtDialogService dialogs_;
    QtTimerService timers_;
    QtEventLoop loop_;
    QtTextMeasurer measurer_;
    LiveWindow window_{{dialogs_, timers_, loop_, &measurer_}};
    TForm2* form_ = window_.form;
    FormView* view_ = window_.view.get();
    QTemporaryDir dir_;
};

TEST_F(LookTest, DisabledButtonsAndScrollBarsAreDrawnGreyed) {
    // At start "Look for Bright Stars" is disabled: its caption is a light grey,
    // where the enabled one, after a picture was opened, is dark.
    ASSERT_FALSE(Widget(form_->SpeedButton1)->isEnabled());
    const QImage disabled = Grab(form_->SpeedButton1);
    OpenPicture();
    const QImage enabled = Grab(form_->SpeedButton1);
    ASSERT_EQ(disabled.size(), enabled.size());
    EXPECT_LT(Darkest(enabled, 6), 80);
    EXPECT_GE(Darkest(disabled, 6) - Darkest(enabled, 6), 60);
    // "Open Bitmap", enabled all along, has the dark caption too.
    EXPECT_LT(Darkest(Grab(form_->SpeedButton3), 6), 80);

    // The timed refresh locks both scroll bars: they are drawn otherwise, and
    // as before once it is switched off again.
    const QImage bar1 = Grab(form_->ScrollBar1), bar2 = Grab(form_->ScrollBar2);
    Click(form_->SpeedButton8);
    ASSERT_EQ(form_->SpeedButton8->Caption(), "Timerrefresh ist an");
    ASSERT_FALSE(Widget(form_->ScrollBar1)->isEnabled());
    ASSERT_FALSE(Widget(form_->ScrollBar2)->isEnabled());
    EXPECT_TRUE(Grab(form_->ScrollBar1) != bar1) << "ScrollBar1 looks the same disabled";
    EXPECT_TRUE(Grab(form_->ScrollBar2) != bar2) << "ScrollBar2 looks the same disabled";
    Click(form_->SpeedButton8);
    ASSERT_TRUE(Widget(form_->ScrollBar1)->isEnabled());
    EXPECT_TRUE(Grab(form_->ScrollBar1) == bar1);
    EXPECT_TRUE(Grab(form_->ScrollBar2) == bar2);
}

TEST_F(LookTest, TabBarShowsTheKeyboardFocus) {
    auto* bar = Widget(form_->TabControl1)->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), Widget(form_->ScrollBar1));
    const QImage unfocused = bar->grab().toImage();
    bar->setFocus(Qt::TabFocusReason);
    Settle();
    ASSERT_TRUE(bar->hasFocus());
    const QImage focused = bar->grab().toImage();
    ASSERT_EQ(focused.size(), unfocused.size());
    // A frame: a good many pixels change, each one clearly, around the selected tab.
    const QRect tab = bar->tabRect(bar->currentIndex());
    int changed = 0, faint = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) {
            const int a = qGray(focused.pixel(x, y)), b = qGray(unfocused.pixel(x, y));
            if (a == b) continue;
            ++changed;
            faint += std::abs(a - b) < 60;
            EXPECT_TRUE(tab.contains(x, y)) << x << "," << y;
        }
    EXPECT_GE(changed, 40);
    EXPECT_EQ(faint, 0);
}

TEST_F(LookTest, OpenDialogAndErrorBoxesStandOverTheWindowMessagesOverTheScreen) {
    // The window in a corner of the screen, so that its middle and the screen's
    // lie far apart.
    view_->Window()->setGeometry(0, 0, 660, 480);
    Settle();
    const QPoint screenMiddle = view_->Window()->screen()->geometry().center();
    ASSERT_GE((screenMiddle - view_->Window()->frameGeometry().center()).manhattanLength(), 100);
    ExpectOverTheWindowsMiddle(OpenPicture());

    // The search result box, a simple message box: in the middle of the screen.
    QString text;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QRect where;
    Click(form_->SpeedButton1, AnswerBox(text, icon, where));
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("Der größte (R-) Wert beträgt 220")));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_LE((where.center() - screenMiddle).manhattanLength(), 4)
        << "box centre " << where.center().x() << "," << where.center().y();

    // The error box: the picture is gone when "Refresh Image" reads it again.
    ASSERT_TRUE(QFile::remove(dir_.filePath("frame.bmp")));
    Click(form_->SpeedButton2, AnswerBox(text, icon, where));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_FALSE(text.isEmpty());
    ExpectOverTheWindowsMiddle(where);

    // A tick's error while another program has the focus: over the window too.
    QApplication::setActiveWindow(nullptr);
    Settle();
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    WhenModal(AnswerBox(text, icon, where));
    dialogs_.ShowError("Velaro Didav", "Stream-Lesefehler.");
    EXPECT_EQ(text, QString("Stream-Lesefehler."));
    ExpectOverTheWindowsMiddle(where);
}

}  // namespace
}  // namespace velaro::qt
