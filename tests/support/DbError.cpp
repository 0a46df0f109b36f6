/*
 * Runs an action and turns a thrown db::Error into its text; other exceptions pass through.
 */
#include "DbError.h"

#include "db/Error.h"

namespace testsupport {

QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const db::Error& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace testsupport
