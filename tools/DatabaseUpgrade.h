#pragma once

#include <QString>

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

} // namespace tool
