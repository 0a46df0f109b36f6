#pragma once

#include <exception>
#include <functional>

class QObject;

namespace widgets {

// Errors that arise while Qt's own widget code is on the stack (a cell editor being
// committed, a button being clicked, the focus moving) must not unwind through it:
// the widgets library is built without exception support, so its frames would be
// left half done. Such errors are caught where they arise and thrown again from a
// queued call of their own, which the application's event dispatch turns into the
// failure display like any other escaping error.
class DeferredFailure
{
public:
    // Runs the action; an exception it throws is raised again later.
    static void guard(QObject* context, const std::function<void()>& action);
    // Raises the error from a queued call on the context's thread. Dropped when the
    // context is destroyed first.
    static void raiseLater(QObject* context, std::exception_ptr error);
};

} // namespace widgets
