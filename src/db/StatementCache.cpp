#include "db/StatementCache.h"

#include <sqlite3.h>

namespace db {

StatementCache::~StatementCache()
{
    clear();
}

void StatementCache::setHandle(sqlite3* handle) noexcept
{
    clear();
    handle_ = handle;
}

sqlite3_stmt* StatementCache::take(const QByteArray& sql) noexcept
{
    for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
        if (kept->sql == sql) {
            sqlite3_stmt* statement = kept->statement;
            kept_.erase(std::next(kept).base());
            return statement;
        }
    }
    return nullptr;
}

void StatementCache::giveBack(QByteArray sql, sqlite3_stmt* statement) noexcept
{
    if (!statement)
        return;
    // Only writes are kept: their triggers are what makes preparing dear. A kept
    // query would describe its columns as they were when it was prepared until its
    // next step, even after another program changed the tables.
    if (!handle_ || sqlite3_db_handle(statement) != handle_ || sqlite3_stmt_readonly(statement)) {
        sqlite3_finalize(statement);
        return;
    }
    // A statement stopped halfway (a reading left early) ends its read here.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (kept_.size() >= Capacity) {
        sqlite3_finalize(kept_.front().statement);
        kept_.erase(kept_.begin());
    }
    kept_.push_back({std::move(sql), statement});
}

void StatementCache::clear() noexcept
{
    for (const Kept& kept : kept_)
        sqlite3_finalize(kept.statement);
    kept_.clear();
}

} // namespace db
