/*
 * Polls a clock from a repeating timer and, once the deadline has passed, closes the active modal
 * window and remembers it for disarm().
 */
#include "Watchdog.h"

#include <QApplication>
#include <QWidget>

namespace testsupport {

Watchdog::Watchdog()
{
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (clock_.elapsed() < deadlineMs_)
            return;
        if (QWidget* window = QApplication::activeModalWidget()) {
            fired_ = true;
            window->close();
        }
    });
}

void Watchdog::arm(int deadlineMs)
{
    fired_ = false;
    deadlineMs_ = deadlineMs;
    clock_.start();
    // A modal window's own event loop still delivers these ticks. Each tick closes at most one
    // window, so nested ones go one after another.
    timer_.start(100);
}

bool Watchdog::disarm()
{
    timer_.stop();
    return !fired_;
}

} // namespace testsupport
