/*
 * Turns exceptions into queued reports. guard catches and passes them to report, which notes the
 * context in waiting() and queues a call; that call clears the note and hands the error to the
 * installed display, or to the log. The list and the display are shared by all contexts.
 */
#include "widgets/FailureReport.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace widgets {
namespace {

FailureReport::Display& installed()
{
    static FailureReport::Display display;
    return display;
}

// Contexts with a report on its way.
std::vector<QPointer<QObject>>& waiting()
{
    static std::vector<QPointer<QObject>> contexts;
    return contexts;
}

void display(const std::exception_ptr& error)
{
    if (const FailureReport::Display& show = installed()) {
        show(error);
        return;
    }
    // Rethrowing is the way to learn the type behind an exception_ptr; what is not a
    // std::exception has no text to log.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    } catch (...) {
        qWarning("Unknown error");
    }
}

} // namespace

void FailureReport::setDisplay(Display display)
{
    installed() = std::move(display);
}

void FailureReport::guard(QObject* context, const std::function<void()>& action)
{
    try {
        action();
    } catch (...) {
        report(context, std::current_exception());
    }
}

void FailureReport::report(QObject* context, std::exception_ptr error)
{
    auto& contexts = waiting();
    // A context destroyed before its queued call ran leaves a null pointer here, which nothing
    // else would remove until another report runs.
    contexts.erase(std::remove_if(contexts.begin(), contexts.end(),
                                  [](const QPointer<QObject>& c) { return !c; }),
                   contexts.end());
    if (std::any_of(contexts.begin(), contexts.end(),
                    [context](const QPointer<QObject>& c) { return c == context; }))
        return;
    contexts.emplace_back(context);
    QMetaObject::invokeMethod(
        context,
        [context, error] {
            // The note goes as the call starts, so a later failure of the same context is queued
            // again.
            auto& list = waiting();
            list.erase(std::remove_if(
                           list.begin(), list.end(),
                           [context](const QPointer<QObject>& c) { return !c || c == context; }),
                       list.end());
            display(error);
        },
        Qt::QueuedConnection);
}

} // namespace widgets
