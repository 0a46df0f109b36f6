#pragma once

#include <exception>
#include <functional>

class QObject;

namespace widgets {

// Failures inside the controls' handlers (a cell editor being committed, a button
// clicked, a key, the focus moving) must not unwind through Qt's frames: Qt does not
// support that. They are caught at the handler's edge and handed, through a plain
// callback, to the display the application installs, from a queued call of their
// own so that the display comes after the event that caused them. Until one is
// installed a failure goes to the log.
class FailureReport
{
public:
    using Display = std::function<void(const std::exception_ptr& error)>;
    static void setDisplay(Display display);

    // Runs the action; a failure it raises is reported.
    static void guard(QObject* context, const std::function<void()>& action);
    // Reports a failure from a queued call on the context's thread; dropped when the
    // context goes first. While one of a context's reports is waiting, further ones
    // of the same context are dropped: a focus change under the display must not
    // repeat it.
    static void report(QObject* context, std::exception_ptr error);
};

} // namespace widgets
