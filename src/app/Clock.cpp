/*
 * Gives today's date, taken from the local clock unless a valid date is pinned.
 */
#include "app/Clock.h"

namespace app {
namespace {
QDate& pinned()
{
    static QDate date;
    return date;
}
} // namespace

QDate today()
{
    return pinned().isValid() ? pinned() : QDate::currentDate();
}

void setTodayForTests(const QDate& date)
{
    pinned() = date;
}

} // namespace app
