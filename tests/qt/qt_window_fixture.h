// The real window on the offscreen platform, for the Qt window tests and the
// end-to-end workflow: the application with fake dialogs (scripted answers,
// boxes recorded) and timers the test fires by hand, the window shown, picture
// files written into a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/qt_services.h"
#include "tests/support/fake_services.h"
#include "tests/qt/live_window.h"

namespace velaro::qt {

class QtWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    static void Settle() { qt::Settle(); }
    // A click on the button's widget, as the user makes it.
    void Click(TSpeedButton* b) {
        auto* w = view_->WidgetOf<QToolButton>(b);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isEnabled()) << b->Caption();
        w->click();
        Settle();
    }
    // One tick of every running timer, as the timer service would deliver it.
    void Tick() { timers_.FireAll(); }
    // The file's path in the test's folder.
    std::string PathOf(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = PathOf(name);
        QFile f(QString::fromStdString(path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path;
    }
    // What the widget paints of the control.
    QImage Grab(const TControl* c) { return view_->WidgetOf(c)->grab().toImage(); }
    // What the screen shows of the control: only what was painted and flushed.
    QImage OnScreen(const TControl* c) {
        QWidget* w = view_->WidgetOf(c);
        QWidget* top = view_->Window();
        const QPoint at = w->mapTo(top, QPoint(0, 0));
        return top->screen()->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height()).toImage();
    }

    testing::FakeDialogs dialogs_;
    testing::FakeTimers timers_;
    QtEventLoop loop_;
    QtTextMeasurer measurer_;
    LiveWindow window_{{dialogs_, timers_, loop_, &measurer_}};
    TApplication* app_ = window_.app.get();
    TForm2* form_ = window_.form;
    FormView* view_ = window_.view.get();
    QTemporaryDir dir_;
};

}  // namespace velaro::qt
