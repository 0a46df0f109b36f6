#pragma once

#include <QString>
#include <functional>

namespace testsupport {

// The message of the db::Error the action throws; empty when it throws none.
QString errorOf(const std::function<void()>& action);

} // namespace testsupport
