#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace testsupport {

// Turns a hang into a failure: a modal window that the test did not expect (an
// unexpected message, an extra dialog) would wait for an answer forever. After the
// deadline every modal window still up is closed, and disarm() tells the test.
//
//     void init() { watchdog_.arm(); }
//     void cleanup() { QVERIFY2(watchdog_.disarm(), "a modal window was left waiting"); }
class Watchdog : public QObject
{
public:
    Watchdog();

    void arm(int deadlineMs = 15000);
    // Stops watching; false when a window had to be closed since arm().
    bool disarm();

private:
    QTimer timer_;
    QElapsedTimer clock_;
    int deadlineMs_ = 0;
    bool fired_ = false;
};

} // namespace testsupport
