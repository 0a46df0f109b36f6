/*
 * Finds the other processes that use a database file or the files SQLite keeps beside it. Two
 * sources are joined: the open descriptors listed under /proc, compared by device and inode, and
 * the holder of a lock on the -shm file. Pids gather in a set, so a process found both ways is
 * listed once, in ascending order, and its program name is looked up at the end.
 */
#include "OpenFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tool {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// The process may have ended since its pid was found; the name is then "?".
QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("?");
}

// SQLite's unix VFS: every connection to a file in WAL mode holds a shared lock on
// this byte of the -shm file for as long as it is open (UNIX_SHM_DMS).
constexpr off_t ShmDmsByte = 128;

// Asks who holds the lock without taking it, and gives 0 when there is no file to open or no lock.
// The probe is for a write lock because that conflicts with shared locks too; a read-lock probe
// would miss them.
qint64 shmLockHolder(const QString& shmFile)
{
    const int fd = ::open(QFile::encodeName(shmFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock probe
    {
    };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = ShmDmsByte;
    probe.l_len = 1;
    qint64 pid = 0;
    // The kernel overwrites the probe: F_UNLCK when nothing conflicts, otherwise one conflicting
    // lock and its pid, even if several processes hold one.
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        pid = probe.l_pid;
    ::close(fd);
    return pid;
}

} // namespace

QList<FileHolder> processesUsing(const QString& databaseFile)
{
    std::set<FileId> files;
    QStringList names;
    const QString base = QFileInfo(databaseFile).absoluteFilePath();
    for (const QString& suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        struct stat info
        {
        };
        // Files that do not exist are left out. Device and inode identify a file whatever path or
        // hard link a process opened it by.
        if (::stat(QFile::encodeName(base + suffix).constData(), &info) == 0)
            files.insert({info.st_dev, info.st_ino});
    }

    const qint64 self = ::getpid();
    std::set<qint64> pids;
    if (!files.empty()) {
        const QStringList processes =
            QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : processes) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            // Entries of /proc that are not numbers are no processes, and this process is not its
            // own obstacle.
            if (!isPid || pid == self)
                continue;
            const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
            // For a process whose descriptors this user may not list, the result is empty and the
            // process is passed over; the lock query below may still find it.
            const QStringList fds =
                QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            for (const QString& fd : fds) {
                struct stat info
                {
                };
                // stat() follows the descriptor's link to the open file itself. One match is
                // enough to count the process.
                if (::stat(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), &info) ==
                        0 &&
                    files.count({info.st_dev, info.st_ino})) {
                    pids.insert(pid);
                    break;
                }
            }
        }
    }
    const qint64 locker = shmLockHolder(base + QStringLiteral("-shm"));
    // Zero means no holder, and a negative pid stands for a lock that belongs to no single
    // process.
    if (locker > 0 && locker != self)
        pids.insert(locker);

    QList<FileHolder> holders;
    for (qint64 pid : pids)
        holders.append({pid, programOf(pid)});
    return holders;
}

QString describe(const QList<FileHolder>& holders)
{
    QStringList parts;
    for (const FileHolder& holder : holders)
        parts << QStringLiteral("pid %1 (%2)").arg(holder.pid).arg(holder.program);
    return parts.join(QStringLiteral(", "));
}

} // namespace tool
