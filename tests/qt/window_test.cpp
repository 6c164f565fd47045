// The real window on the offscreen platform: what the widgets show against the
// controls they stand for, the user's input reaching the handlers through the
// application's dispatch, errors ending in the error box, pictures painted 1:1.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>

#include "platform/qt/picture_widget.h"
#include "tests/support/bmp_builder.h"
#include "tests/qt/qt_window_fixture.h"

namespace velaro::qt {
namespace {

// A 24-bit bottom-up BMP of w x h pixels whose colour is given per pixel.
std::vector<std::uint8_t> Bmp24(int w, int h, const std::function<QRgb(int, int)>& pixel) {
    return testbmp::MakeBmp24(w, h, [&](int x, int y) {
        const QRgb c = pixel(x, y);
        return RGB(std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c)));
    });
}

std::vector<testing::Box> BoxesOf(const testing::FakeDialogs& d, testing::Box::Kind kind) {
    std::vector<testing::Box> out;
    for (const testing::Box& b : d.boxes)
        if (b.kind == kind) out.push_back(b);
    return out;
}

using WindowTest = QtWindowTest;

// Every control's widget sits where the control says, under its parent's widget,
// with its state; walked over the whole tree.
void ExpectWidgetsFollow(const FormView& view, const TControl& parent) {
    for (const TControl* c : parent.Children()) {
        SCOPED_TRACE(c->Name());
        QWidget* w = view.WidgetOf(c);
        ASSERT_NE(w, nullptr);
        QWidget* expectedParent = parent.Parent() == nullptr ? view.Client() : view.WidgetOf(&parent);
        EXPECT_EQ(w->parentWidget(), expectedParent);
        EXPECT_EQ(w->geometry(), QRect(c->Left(), c->Top(), c->Width(), c->Height()));
        EXPECT_EQ(!w->isHidden(), c->Visible());
        EXPECT_EQ(w->isEnabled(), c->Enabled());
        if (auto* b = qobject_cast<QToolButton*>(w)) {
            EXPECT_EQ(b->text().toStdString(), c->Caption());
        }
        ExpectWidgetsFollow(view, *c);
    }
}

TEST_F(WindowTest, WidgetsShowTheControlTable) {
    QWidget* window = view_->Window();
    EXPECT_EQ(window->windowTitle(), QString("Velaro Didav "));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    EXPECT_EQ(window->size(), QSize(1148, 698));  // the client area inside an outer 1164 x 737
    EXPECT_EQ(view_->Client()->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Highlight));
    EXPECT_EQ(window->font().family(), QString("Arial"));
    EXPECT_TRUE(window->font().bold());
    EXPECT_EQ(window->font().pixelSize(), 11);

    ExpectWidgetsFollow(*view_, *form_);

    // A few entries of the table, as a person would read them off the screen.
    struct Row {
        const TControl* control;
        QRect geometry;
        const char* caption;
        bool enabled;
    };
    const Row rows[] = {
        {form_->SpeedButton3, {760, 360, 137, 41}, "Open Bitmap", true},
        {form_->SpeedButton4, {760, 504, 137, 41}, "Close", true},
        {form_->SpeedButton1, {760, 408, 137, 41}, "Look for Bright Stars", false},
        {form_->SpeedButton8, {760, 552, 137, 49}, "Timerrefresh", false},
        {form_->SpeedButton5, {760, 312, 137, 41}, "Scan Intensity Diagramm", false},
    };
    for (const Row& r : rows) {
        auto* b = view_->WidgetOf<QToolButton>(r.control);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->geometry(), r.geometry);
        EXPECT_EQ(b->text(), QString(r.caption));
        EXPECT_EQ(b->isEnabled(), r.enabled);
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
    auto* bar2 = view_->WidgetOf<QScrollBar>(form_->ScrollBar2);
    ASSERT_NE(bar2, nullptr);
    EXPECT_EQ(bar2->orientation(), Qt::Vertical);
    EXPECT_EQ(bar2->maximum(), 100);
    auto* tabs = view_->WidgetOf(form_->TabControl1)->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QString("Aktuelles Bild"));
    EXPECT_EQ(tabs->tabText(1), QString("Altes Bild"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(view_->WidgetOf(form_->Label1)->parentWidget(), view_->WidgetOf(form_->Panel1));
    EXPECT_TRUE(view_->WidgetOf(form_->Image3)->isHidden());
    EXPECT_TRUE(view_->WidgetOf(form_->Image4)->isHidden());
}

TEST_F(WindowTest, StackingFocusAndScrolling) {
    // The tab control, a windowed control, covers Label2 that lies in its area.
    QWidget* label2 = view_->WidgetOf(form_->Label2);
    QWidget* tab = view_->WidgetOf(form_->TabControl1);
    QWidget* hit = view_->Client()->childAt(label2->geometry().center());
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == tab || tab->isAncestorOf(hit));
    // Buttons and labels lie over the main picture where they overlap it.
    EXPECT_EQ(view_->Client()->childAt(QPoint(20, 590)), view_->WidgetOf(form_->Label3));

    // ScrollBar1 is first in the keyboard order and has the focus.
    EXPECT_EQ(QApplication::focusWidget(), view_->WidgetOf(form_->ScrollBar1));
    // The Tab key walks the keyboard order: the scroll bars, the tab control, round again.
    const auto pressTab = [] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(pressTab(), view_->WidgetOf(form_->ScrollBar2));
    QWidget* tabFocus = pressTab();
    EXPECT_TRUE(tabFocus == view_->WidgetOf(form_->TabControl1) || view_->WidgetOf(form_->TabControl1)->isAncestorOf(tabFocus));
    EXPECT_EQ(pressTab(), view_->WidgetOf(form_->ScrollBar1));

    // Image1 (731 high) reaches below the client area: the window scrolls.
    EXPECT_GE(view_->Client()->minimumHeight(), 731);
    EXPECT_TRUE(view_->ScrollArea()->verticalScrollBar()->isVisible());
    // No control follows a change of the window's size.
    view_->Window()->resize(600, 400);
    Settle();
    EXPECT_EQ(view_->WidgetOf(form_->SpeedButton3)->geometry(), QRect(760, 360, 137, 41));
    EXPECT_TRUE(view_->ScrollArea()->horizontalScrollBar()->isVisible());
}

TEST_F(WindowTest, UserInputReachesTheHandlersAndErrorsEndInTheErrorBox) {
    // Before any file, an arrow on ScrollBar1 sets ScanX and fails in its handler.
    auto* bar1 = view_->WidgetOf<QScrollBar>(form_->ScrollBar1);
    bar1->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    Settle();
    EXPECT_EQ(form_->ScrollBar1->Position(), 1);
    EXPECT_EQ(ScanX, 1);
    EXPECT_EQ(bar1->value(), 1);
    const auto errors = BoxesOf(dialogs_, testing::Box::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, "Velaro Didav");
    EXPECT_EQ(errors[0].text, "Unbekannte Bilddateierweiterung (.)");  // ends in ")": no period added

    // A file that is no bitmap: the message ends in a letter and gets its period.
    dialogs_.openAnswers.push_back(WriteFile("bad.bmp", std::vector<std::uint8_t>(64, 'x')));
    Click(form_->SpeedButton3);
    ASSERT_EQ(dialogs_.Errors().size(), 2u);
    EXPECT_EQ(dialogs_.Errors()[1], "Bitmap ist ungültig.");
    EXPECT_FALSE(view_->WidgetOf(form_->SpeedButton1)->isEnabled());  // step 4 did not run

    // Dragging the vertical bar's thumb runs its handler at each new place.
    auto* bar2 = view_->WidgetOf<QScrollBar>(form_->ScrollBar2);
    bar2->setSliderDown(true);
    bar2->setSliderPosition(40);
    bar2->setSliderDown(false);
    Settle();
    EXPECT_EQ(form_->ScrollBar2->Position(), 40);
    EXPECT_EQ(ScanY, 40);

    // The other tab: the control takes the index, its handler swaps the diagrams.
    auto* tabs = view_->WidgetOf(form_->TabControl1)->findChild<QTabBar*>();
    tabs->setCurrentIndex(1);
    Settle();
    EXPECT_EQ(form_->TabControl1->TabIndex(), 1);
    EXPECT_FALSE(view_->WidgetOf(form_->Image4)->isHidden());
    EXPECT_TRUE(view_->WidgetOf(form_->Image2)->isHidden());

    // "Close" hides the window and ends the application.
    Click(form_->SpeedButton4);
    EXPECT_FALSE(view_->Window()->isVisible());
    EXPECT_TRUE(app_->Terminated());
}

TEST_F(WindowTest, PictureIsPaintedOneToOneAndRepaintedAfterTheHandler) {
    const auto star = [](int x, int y) { return (x == 30 && y == 20) ? qRgb(200, 190, 180) : qRgb(x, y, 7); };
    dialogs_.openAnswers.push_back(WriteFile("frame.bmp", Bmp24(64, 48, star)));
    Click(form_->SpeedButton3);
    ASSERT_TRUE(dialogs_.Errors().empty());
    QWidget* image1 = view_->WidgetOf(form_->Image1);
    EXPECT_EQ(image1->size(), QSize(64, 48));  // auto size
    QImage shown = Grab(form_->Image1);
    ASSERT_EQ(shown.size(), QSize(64, 48));
    for (const QPoint p : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 47), QPoint(63, 47), QPoint(30, 20), QPoint(17, 33)})
        EXPECT_EQ(shown.pixel(p), star(p.x(), p.y())) << p.x() << "," << p.y();

    // Bars at the star, marker hidden again: the picture on screen is clean.
    form_->ScrollBar1->SetPosition(30);
    form_->ScrollBar2->SetPosition(20);
    Click(form_->SpeedButton7);
    EXPECT_EQ(OnScreen(form_->Image1).pixel(20, 10), star(20, 10));
    // The search finds the star where the bars stand: it only draws the marker
    // into the bitmap, and the screen shows it once the handler has returned.
    Click(form_->SpeedButton1);
    const auto messages = BoxesOf(dialogs_, testing::Box::Message);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Der größte (R-) Wert beträgt 200 ---  X/Y-Koordinaten:  ( 30 / 20 )");
    shown = OnScreen(form_->Image1);
    EXPECT_EQ(shown.pixel(20, 10), qRgb(255, 0, 0));  // top-left corner of the marker
    EXPECT_EQ(shown.pixel(40, 30), qRgb(255, 0, 0));

    // The diagram is painted on its own image, white with blue bars.
    Click(form_->SpeedButton5);
    const QImage diagram = Grab(form_->Image2);
    ASSERT_EQ(diagram.size(), QSize(401, 273));
    EXPECT_EQ(diagram.pixel(200, 0), qRgb(255, 255, 255));
    EXPECT_EQ(diagram.pixel(200, 255), qRgb(0, 0, 255));
    EXPECT_EQ(diagram.pixel(200, 256 - 200), qRgb(0, 0, 255));
    EXPECT_EQ(diagram.pixel(200, 255 - 200), qRgb(255, 255, 255));
}

// Runs Qt's events for `ms` milliseconds, timers included.
void RunEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A mouse press on an arrow of the horizontal bar before any file was chosen
// (as also after "Open Bitmap" was cancelled): the move fails and its error
// box takes the mouse, so the release never reaches the bar. The press ends
// when the box opens; otherwise the bar's auto-repeat would run the handler,
// and open a box, every 50 ms until the bar reached its end.
TEST_F(WindowTest, AnErrorBoxEndsTheScrollBarPressThatOpenedIt) {
    auto* bar = view_->WidgetOf<QScrollBar>(form_->ScrollBar1);
    const QPointF rightArrow(bar->width() - 4, bar->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, rightArrow, bar->mapToGlobal(rightArrow), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    EXPECT_EQ(dialogs_.Errors(), std::vector<std::string>{"Unbekannte Bilddateierweiterung (.)"});
    // The box was closed with OK; the bar's repeat would have started by now.
    RunEventsFor(1000);
    EXPECT_EQ(dialogs_.Errors().size(), 1u);
    EXPECT_EQ(form_->ScrollBar1->Position(), 1);
    EXPECT_EQ(bar->value(), 1);
}

// The keyboard focus on a scroll bar shows as a dotted frame on its thumb.
TEST_F(WindowTest, AScrollBarWithTheFocusShowsIt) {
    for (const TControl* control : {form_->ScrollBar1, form_->ScrollBar2}) {
        QWidget* bar = view_->WidgetOf(control);
        bar->setFocus();
        Settle();
        ASSERT_TRUE(bar->hasFocus());
        const QImage focused = Grab(control);
        view_->WidgetOf(form_->TabControl1)->setFocus();
        Settle();
        EXPECT_NE(Grab(control), focused) << control->Name();
    }
}

TEST_F(WindowTest, TheWindowsCloseBoxEndsTheApplication) {
    EXPECT_TRUE(view_->Window()->close());
    Settle();
    EXPECT_FALSE(form_->Visible());
    EXPECT_TRUE(app_->Terminated());
}

}  // namespace
}  // namespace velaro::qt
