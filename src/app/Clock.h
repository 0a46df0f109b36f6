#pragma once

#include <QDate>

namespace app {

// Today's date by the local clock. Everything that stamps a date asks here, so that
// tests can pin the day.
QDate today();
// Pins today's date; an invalid date goes back to the clock.
void setTodayForTests(const QDate& date);

} // namespace app
