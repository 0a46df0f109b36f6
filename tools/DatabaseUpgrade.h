#pragma once

#include <QString>

namespace db {
class Connection;
}

namespace tool {

// What upgradeDatabase() did.
struct UpgradeResult
{
    bool upgraded = false; // false: the file had the new page size already
    int oldPageSize = 0;   // the cipher page size the file had
    QString keptFile;      // where the file as it was is kept (when upgraded)
    qint64 rows = 0;       // rows copied and compared, all tables together
};

// Rewrites an SQLCipher file with 1 KiB cipher pages into the new files' 4 KiB pages,
// in place and safely: every table, index and row is exported into a new file beside
// it, the new file is opened on its own and compared row by row with the old one,
// and only then does it take the old file's name in one rename. The old file stays
// beside it under keptFile. Other copies cannot write while this runs (a write
// transaction is held on the old file from start to end), and it refuses while
// another process has the file open. Throws db::Error or ToolError; on failure the
// old file is untouched and nothing is left behind.
UpgradeResult upgradeDatabase(const QString& file, const QString& password);

// The check a file gets once it is under its new key. Re-encryption writes every
// page's contents as they were: what can go wrong is a page the new key does not
// open, which the quick check finds by reading every page. The full check's
// comparison of every index with its table (most of its time) would find nothing
// the old file did not have. Throws ToolError.
void checkReencrypted(db::Connection& file);

// Changes the key of an SQLCipher file by writing it whole under the new key into a
// new file beside it, which takes the old one's name in one rename once it opens
// with the new key, passes the quick check and has the same tables, each as far as
// its last row. `old` is the file's open connection, held meanwhile.
// An interruption before the rename leaves the old file, under the old key, as it
// was; one after it, the new file whole. Half the writing of the engine's own
// re-encryption, which goes through its rollback journal. False, with nothing done,
// where a new file could not take the old one's place unnoticed (a second name, an
// owner this account cannot give the copy, extended attributes): the caller then
// re-encrypts in place. Throws ToolError; on failure the old file is untouched.
// Another process must not have the file open (the caller checks).
bool rekeyByCopy(db::Connection& old, const QString& file, const QString& password,
                 const QString& newKey);

} // namespace tool
