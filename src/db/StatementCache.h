#pragma once

#include <QByteArray>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// Prepared statements of one file handle, kept for their next use. SQLite compiles
// every trigger a statement fires into the statement itself, so an INSERT on a table
// with triggers costs far more to prepare than to run; a post prepared anew each time
// paid that again and again. Writes are kept (queries, whose columns may be read
// before a step re-prepares them, are not). A statement is taken out while in use and
// given back reset, with its parameters cleared; the least recently used go beyond a
// few dozen.
// A statement of a handle that is no longer this cache's is finalised instead (the
// connection closed or opened again meanwhile).
class StatementCache
{
public:
    StatementCache() = default;
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The handle whose statements are kept; nullptr finalises every kept one (before
    // the handle closes).
    void setHandle(sqlite3* handle) noexcept;

    // A kept statement of exactly this text, or nullptr.
    sqlite3_stmt* take(const QByteArray& sql) noexcept;
    void giveBack(QByteArray sql, sqlite3_stmt* statement) noexcept;

private:
    void clear() noexcept;

    struct Kept
    {
        QByteArray sql;
        sqlite3_stmt* statement;
    };
    static constexpr size_t Capacity = 32;
    sqlite3* handle_ = nullptr;
    std::vector<Kept> kept_; // the most recently given back last
};

} // namespace db
