#pragma once

#include <stdexcept>
#include <string>

namespace db {

// The one exception type of the data-access layer. Its message is what the user sees
// in the failure display, so it never carries the database password.
class Error : public std::runtime_error
{
public:
    explicit Error(const std::string& message, int engineCode = 0)
        : std::runtime_error(message), code_(engineCode)
    {
    }
    // SQLite's (extended) result code, or 0 when the error is the layer's own.
    int engineCode() const noexcept { return code_; }

private:
    int code_;
};

} // namespace db
