#pragma once

#include "history/History.h"

#include <QString>
#include <functional>

namespace db {
class Connection;
}

namespace tool {

// How many rows a copy moved.
struct CopiedRows
{
    qint64 users = 0;
    qint64 entries = 0;
    // Whether the history came along, and the seal of what was copied.
    bool history = false;
    history::Seal seal;
};

// Every row of the journal's tables (Schema.h) from one journal into another's
// tables, table by table and in the order the rows were written (the file's rowid,
// the server's identity), on either engine. The caller holds the transactions: a
// read snapshot on `from`, a write transaction on `to`, so the copy is of one moment
// and goes in whole or not at all. progress(done, total) follows the rows. Throws
// ToolError naming the table and the rows a failure is in.
CopiedRows copyJournal(db::Connection& from, db::Connection& to,
                       const std::function<void(qint64 done, qint64 total)>& progress = {});

// The journal whole: every row with its identity (the file's rowid, the server's id)
// and every record of the history as it is, records not yet chained given their
// hashes on the way, so the target's chain is the source's and ends in the same seal.
// The target's tables, history included, must be empty; its triggers do not record
// the rows going in (they are off until the rows and records are in, within the
// caller's transaction; on the server that takes the tables' owner). Otherwise as
// copyJournal(), whose way a source without a history keeps.
CopiedRows carryJournal(db::Connection& from, db::Connection& to,
                        const std::function<void(qint64 done, qint64 total)>& progress = {});

// Whether this session may carry a history into the server's tables: it owns them.
bool ownsServerTables(db::Connection& server);

// Makes an empty file (a PendingFile's) a journal file keyed with the password,
// with 4096-byte pages, holding every row of `from` (whose read transaction the
// caller holds) and its history (carryJournal()), and checks that it opens and
// passes the integrity check. Throws db::Error or ToolError.
CopiedRows copyJournalIntoFile(db::Connection& from, const QString& emptyFile,
                               const QString& password,
                               const std::function<void(qint64 done, qint64 total)>& progress = {});

// The rows of a table of the journal.
qint64 countRows(db::Connection& connection, const QString& table);

} // namespace tool
