#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

// Acts on the next modal window of type T once it is up: nested flows (a dialog
// that opens a message that opens a form) are walked one step at a time. The action
// runs from a timer inside that window's own modal loop.
namespace testsupport {

template <class T> void whenModal(std::function<void(T*)> action, int timeoutMs = 10000)
{
    auto* timer = new QTimer;
    auto* elapsed = new QElapsedTimer;
    elapsed->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, elapsed, action, timeoutMs] {
        T* window = qobject_cast<T*>(QApplication::activeModalWidget());
        // Keys go where a user's would: wait until the window manager (or the
        // offscreen platform) has made the window active, so focus is inside it.
        const bool active = window && QApplication::activeWindow() == window;
        if (window && window->isVisible() && (active || elapsed->elapsed() > 1000)) {
            timer->stop();
            timer->deleteLater();
            delete elapsed;
            action(window);
            return;
        }
        if (elapsed->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete elapsed;
            qWarning("whenModal: no modal %s came up", T::staticMetaObject.className());
            // Close whatever blocks, so a failing test ends instead of hanging.
            if (QWidget* blocking = QApplication::activeModalWidget())
                blocking->close();
        }
    });
    timer->start();
}

// Lets queued reports run and windows closed with deferred deletion go, so a test
// sees what a user would see once the program is idle again.
void settle();

// The texts of the messages shown through the scripted answers so far, in order.
QStringList shownTexts();

} // namespace testsupport
