/*
 * Carries an error past Qt's frames as an exception_ptr: guard catches every type, and raiseLater
 * hands the pointer to a queued call that rethrows it.
 */
#include "widgets/DeferredFailure.h"

#include <QMetaObject>
#include <QObject>

namespace widgets {

void DeferredFailure::guard(QObject* context, const std::function<void()>& action)
{
    try {
        action();
    } catch (...) {
        raiseLater(context, std::current_exception());
    }
}

void DeferredFailure::raiseLater(QObject* context, std::exception_ptr error)
{
    QMetaObject::invokeMethod(
        context, [error] { std::rethrow_exception(error); }, Qt::QueuedConnection);
}

} // namespace widgets
