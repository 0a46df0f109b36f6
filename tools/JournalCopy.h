#pragma once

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
};

// Every row of the journal's tables (Schema.h) from one journal into another's
// tables, table by table and in the order the rows were written (the file's rowid,
// the server's identity), on either engine. The caller holds the transactions: a
// read snapshot on `from`, a write transaction on `to`, so the copy is of one moment
// and goes in whole or not at all. progress(done, total) follows the rows. Throws
// ToolError naming the table and the rows a failure is in.
CopiedRows copyJournal(db::Connection& from, db::Connection& to,
                       const std::function<void(qint64 done, qint64 total)>& progress = {});

// Makes an empty file (a PendingFile's) a journal file keyed with the password,
// with 4096-byte pages, holding every row of `from` (whose read transaction the
// caller holds), and checks that it opens and passes the integrity check. Throws
// db::Error or ToolError.
CopiedRows copyJournalIntoFile(db::Connection& from, const QString& emptyFile,
                               const QString& password,
                               const std::function<void(qint64 done, qint64 total)>& progress = {});

// The rows of a table of the journal.
qint64 countRows(db::Connection& connection, const QString& table);

} // namespace tool
