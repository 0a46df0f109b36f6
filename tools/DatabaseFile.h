#pragma once

#include "FileAccess.h"
#include "db/Connection.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace tool {

// What the tool does to an encrypted journal file, through the data layer's
// connection. Throws db::Error (the engine's failures) or ToolError.

// Makes an existing empty file a new journal: keyed with the password, with the
// given cipher page size, holding the schema (Schema.h).
void buildDatabase(const QString& emptyFile, const QString& password,
                   int cipherPageSize = db::Connection::NewFileCipherPageSize);

// Creates a new SQLCipher file keyed with the password and holding the schema
// (Schema.h). Refuses to overwrite an existing file. The file is built under a
// temporary name beside the target and renamed into place at the end, so a failure
// leaves nothing half-made. Creates the target's folder if needed. New files get
// 4 KiB cipher pages; the benchmark and the tests also make the 1 KiB files of
// earlier versions. The file is owner-only unless `access` shares it with a group;
// a folder made on the way gets the matching folder mode.
void createDatabase(const QString& file, const QString& password,
                    int cipherPageSize = db::Connection::NewFileCipherPageSize,
                    const FileAccess& access = FileAccess());

// Opens an existing file with the key, whatever its cipher page size, with a small
// page cache (a tool run reads each page once).
std::unique_ptr<db::Connection> openDatabase(const QString& file, const QString& password);

int pageSize(db::Connection& connection);
QString journalMode(db::Connection& connection); // "wal", "delete"...

// The engine's integrity check: empty when the file is sound, else its first
// problems (at most `limit`). A page that cannot be decrypted is a problem too.
// `quick`: the engine's quick check, which reads every page and checks each b-tree's
// structure but not that the indexes agree with their tables (a small part of the
// time on a big file).
QStringList integrityProblems(db::Connection& connection, int limit = 10, bool quick = false);

// Opens a file the tool has just made with the key and runs the integrity check;
// throws ToolError when it fails, before the file gets its name.
void checkFileCopy(const QString& file, const QString& password);

// Moves everything in the write-ahead log into the file itself (nothing in other modes).
void checkpoint(db::Connection& connection);

// When the file is sound on its own with the password but the write-ahead log beside
// it makes it fail (a log of another file or key), the message that says so; else
// empty. Looks at private copies of the file and its log, never at the journal's own.
QString foreignLogCause(const QString& file, const QString& password);
// Throws ToolError with that message before anything opens the file, when a log is
// left beside it that no running process writes and that does not belong to it: the
// engine would otherwise move the foreign pages into the journal on closing it.
void refuseForeignLog(const QString& file, const QString& password);

} // namespace tool
