// Answers a modal dialog or box from the test: `fn` runs on the modal widget as
// soon as one is open, inside the dialog's own loop, so no person is needed.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace velaro::qt {

inline void WhenModal(std::function<void(QWidget*)> fn) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, fn] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            fn(w);
        }
    });
    poll->start(5);
}

}  // namespace velaro::qt
