#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tool {

// A process other than this one that has a file open.
struct FileHolder
{
    qint64 pid = 0;
    QString program; // its command name, as ps shows it
};

// The other processes that have the database file (or the engine's -wal, -shm or
// -journal beside it) open. Looks at every process's open files in /proc, and at
// the lock every copy in write-ahead-log mode holds on the -shm file, which shows
// other accounts' copies too even where /proc does not.
QList<FileHolder> processesUsing(const QString& databaseFile);

// "pid 1234 (loventar), pid 1240 (sqlcipher)"
QString describe(const QList<FileHolder>& holders);

} // namespace tool
