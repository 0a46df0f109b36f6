#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace db {
class Connection;
}

namespace tool {

// What the tool does to an encrypted database file beyond what the program's data
// layer offers: open it whatever its cipher page size, check it, copy it online,
// change its key. Throws db::Error (the engine's failures) or ToolError.

// Opens an existing file with the key, trying the cipher page sizes files are made with.
std::unique_ptr<db::Connection> openDatabase(const QString& file, const QString& password);

int pageSize(db::Connection& connection);
QString journalMode(db::Connection& connection); // "wal", "delete"...

// The engine's integrity check: empty when the file is sound, else its first
// problems (at most `limit`). A page that cannot be decrypted is a problem too.
QStringList integrityProblems(db::Connection& connection, int limit = 10);

// Moves everything in the write-ahead log into the file itself (nothing in other modes).
void checkpoint(db::Connection& connection);

// Copies the open database page by page with the engine's online backup into
// `emptyFile` (an existing empty file), keyed with the same password and page size,
// while other copies go on reading and writing. The copy has the source's journal
// mode and, once closed, is one self-contained file. progress(done, total) follows
// the pages.
void backupDatabase(db::Connection& source, const QString& password, const QString& emptyFile,
                    const std::function<void(int done, int total)>& progress = {});

// Re-encrypts the whole file with the new key in one transaction: a crash half-way
// leaves the old key working. The caller makes sure no other copy has the file open;
// the connection is closed afterwards and must be opened again with the new key.
void rekeyDatabase(db::Connection& connection, const QString& newPassword);

} // namespace tool
