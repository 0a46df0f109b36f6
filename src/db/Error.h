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
    // SQLite's (extended) result code, or 0 when the error is the layer's own. A
    // server's error carries the SQLite code of the same meaning where there is one.
    int engineCode() const noexcept { return code_; }

    // SQLite's extended codes for a row refused by a unique index or primary key.
    static constexpr int UniqueCode = 2067;     // SQLITE_CONSTRAINT_UNIQUE
    static constexpr int PrimaryKeyCode = 1555; // SQLITE_CONSTRAINT_PRIMARYKEY
    // The row was refused because another row already holds its unique value.
    bool isUniqueViolation() const noexcept
    {
        return code_ == UniqueCode || code_ == PrimaryKeyCode;
    }

private:
    int code_;
};

} // namespace db
