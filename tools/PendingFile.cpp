/*
 * Builds a file under a temporary name next to its destination and renames it there once it is
 * flushed, so the destination's name never refers to a half-written file. The constructor checks
 * the destination, clears leftovers and records the new name in a static slot table, which the
 * signal handler reads to remove pending files and removeStale reads to spare live ones. A caller
 * fills the file, then calls placeNew or replace once; both close the descriptor, so no write may
 * follow. The destructor deletes whatever was not placed.
 */
#include "PendingFile.h"

#include "FileAccess.h"
#include "Installation.h"
#include "ToolError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

namespace {

// NamesPerSlot counts these three suffixes plus the bare name, so a suffix added here needs that
// constant raised too.
const char* const SideFiles[] = {"-wal", "-shm", "-journal"};

// The temporaries of this process, for the signal handler: plain memory it can read
// without allocating, a name and its side files per slot.
constexpr int Slots = 16;
constexpr int NamesPerSlot = 4;
char slotNames[Slots][NamesPerSlot][PATH_MAX];
// Marks a slot as claimed, which comes earlier than slotReady: two threads cannot fill the same
// one.
std::atomic<bool> slotTaken[Slots];
// Set once a slot's names are written, so the handler never reads half a name.
std::atomic<bool> slotReady[Slots];

// Returns the slot's index, or -1 when the name is too long or all 16 slots are taken. The signal
// handler then does not know the file, but the destructor still removes it.
int takeSlot(const QByteArray& name)
{
    // Sixteen spare bytes hold the longest suffix, "-journal" with 8, and the ending zero, so no
    // name is cut short into that of some other file.
    if (name.size() + 16 >= PATH_MAX)
        return -1;
    for (int slot = 0; slot < Slots; ++slot) {
        // A failed exchange writes the current value into expected, so it starts anew for each
        // slot.
        bool expected = false;
        if (!slotTaken[slot].compare_exchange_strong(expected, true))
            continue;
        std::snprintf(slotNames[slot][0], PATH_MAX, "%s", name.constData());
        for (int side = 0; side < NamesPerSlot - 1; ++side)
            std::snprintf(slotNames[slot][side + 1], PATH_MAX, "%s%s", name.constData(),
                          SideFiles[side]);
        slotReady[slot] = true;
        return slot;
    }
    return -1;
}

void freeSlot(int slot)
{
    // Ready goes first: once slotTaken is false another thread may rewrite the names, and the
    // handler must not be reading them then.
    slotReady[slot] = false;
    slotTaken[slot] = false;
}

// Limited to calls that POSIX allows in a signal handler, hence no Qt and no allocation. Names
// that do not exist, such as unused side files or a temporary already renamed, just make unlink
// fail.
extern "C" void removeAndEnd(int signal)
{
    for (int slot = 0; slot < Slots; ++slot)
        if (slotReady[slot])
            for (const char* name : slotNames[slot])
                ::unlink(name);
    // The signal ends the process as it would have without this handler.
    std::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so this one stays pending and ends the process
    // on return.
    std::raise(signal);
}

std::function<void(const QString&)>& notices()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool processIsRunning(qint64 pid)
{
    // Signal 0 is not delivered, it only tests the number; EPERM means the process exists but
    // belongs to another account.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

void refuseUnsafeDestination(const QString& destination, bool mayExist)
{
    const QByteArray name = QFile::encodeName(destination);
    struct stat info
    {
    };
    // lstat describes a link itself, not its target. A missing destination passes whatever
    // mayExist says; any other failure is refused, as nothing is known about the file.
    if (::lstat(name.constData(), &info) != 0) {
        if (errno == ENOENT)
            return;
        throw ToolError(QStringLiteral("cannot look at '%1': %2")
                            .arg(shownPath(destination), systemError(errno)));
    }
    if (S_ISLNK(info.st_mode))
        throw ToolError(QStringLiteral("'%1' is a symbolic link; the tool never writes through one "
                                       "(remove it, or name another file)")
                            .arg(shownPath(destination)));
    if (!mayExist)
        throw ToolError(QStringLiteral("'%1' already exists; it is never overwritten")
                            .arg(shownPath(destination)));
    if (!S_ISREG(info.st_mode))
        throw ToolError(
            QStringLiteral("'%1' is not a regular file; the tool replaces only regular files")
                .arg(shownPath(destination)));
    struct stat folder
    {
    };
    const QByteArray folderName = QFile::encodeName(QFileInfo(destination).absolutePath());
    // For example, uid 1000 may not replace a file of uid 1001 in a folder of mode 1777. Without
    // the sticky bit, ownership is not considered here.
    if (info.st_uid != ::geteuid() && ::stat(folderName.constData(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX))
        throw ToolError(QStringLiteral("'%1' belongs to another account (uid %2) in a folder that "
                                       "every account may write to; the tool does not replace it")
                            .arg(shownPath(destination))
                            .arg(info.st_uid));
}

PendingFile::PendingFile(const QString& destination, Existing existing)
    : destination_(QFileInfo(destination).absoluteFilePath())
{
    // Comes before anything is removed or created, so a refused destination leaves the folder
    // untouched.
    refuseUnsafeDestination(destination_, existing == Existing::Replaced);
    const QString folder = QFileInfo(destination_).absolutePath();
    for (const QString& removed : removeStale(folder))
        if (notices())
            notices()(QStringLiteral("removed '%1', left by an interrupted run").arg(removed));

    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // With process 1234, "/srv/a.db" gives "/srv/a.db.partial-1234-" and six random characters.
    // The pattern in removeStale reads the number back, so both must change together.
    const QByteArray stem = QFile::encodeName(destination_) + ".partial-" +
                            QByteArray::number(qint64(::getpid())) + '-';
    // Only a name already in use (EEXIST) leads to another try; other errors throw at once.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        QByteArray name = stem;
        for (int i = 0; i < 6; ++i)
            name += Letters[QRandomGenerator::system()->bounded(int(sizeof Letters - 1))];
        // The file and its slot for the signal handler come together: a signal in
        // between would leave the file behind.
        sigset_t interrupting, previous;
        sigemptyset(&interrupting);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&interrupting, signal);
        ::pthread_sigmask(SIG_BLOCK, &interrupting, &previous);
        // Never an existing file, never through a link, owner-only whatever the umask.
        fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Kept at once, before later calls can change errno.
        const int error = errno;
        if (fd_ >= 0)
            slot_ = takeSlot(name);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (fd_ < 0 && error != EEXIST)
            throw ToolError(QStringLiteral("cannot create a file in '%1': %2")
                                .arg(shownPath(folder), folderProblem(folder, error)));
        if (fd_ >= 0)
            path_ = QFile::decodeName(name);
    }
    // Reached only when all 100 names were in use.
    if (fd_ < 0)
        throw ToolError(QStringLiteral("cannot create a file in '%1'").arg(shownPath(folder)));
    ::fchmod(fd_, 0600);
}

PendingFile::~PendingFile()
{
    // The files go before the slot is freed, so a signal arriving in between still finds their
    // names.
    closeDescriptor();
    if (!placed_)
        removeAll();
    if (slot_ >= 0)
        freeSlot(slot_);
}

void PendingFile::removeAll() noexcept
{
    const QByteArray name = QFile::encodeName(path_);
    ::unlink(name.constData());
    // Results are ignored, since the side files need not exist.
    for (const char* side : SideFiles)
        ::unlink((name + side).constData());
}

void PendingFile::write(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take only part: of 1000 bytes it may accept 600, and the loop goes on with the
        // other 400. A call interrupted by a signal is repeated.
        const ssize_t done = ::write(fd_, data, size_t(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            throw ToolError(QStringLiteral("cannot write '%1': %2")
                                .arg(shownPath(destination_), writeProblem(path_, errno)));
        data += done;
        left -= done;
    }
}

void PendingFile::closeDescriptor() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second call harmless: the destructor closes again after placeNew or replace, when
    // the number might already belong to another open file.
    fd_ = -1;
}

void PendingFile::placeNew()
{
    closeDescriptor();
    // Flushed before the rename, or a power cut could leave the final name on a file whose
    // contents never reached the disk.
    syncFile(path_);
    if (!moveWithoutOverwriting(path_, destination_))
        throw ToolError(QStringLiteral("'%1' already exists; it is never overwritten")
                            .arg(shownPath(destination_)));
    // Set as soon as the rename is done, so the destructor leaves the file alone even if flushing
    // the folder fails. Until then any exception makes it remove the temporary.
    placed_ = true;
    syncFolder(QFileInfo(destination_).absolutePath());
}

void PendingFile::replace()
{
    closeDescriptor();
    syncFile(path_);
    // Whatever came to that name meanwhile is looked at again; rename() itself
    // replaces a link that appears after this, never what the link points to.
    refuseUnsafeDestination(destination_, true);
    if (std::rename(QFile::encodeName(path_).constData(),
                    QFile::encodeName(destination_).constData()) != 0)
        throw ToolError(
            QStringLiteral("cannot put the new file at '%1': %2")
                .arg(shownPath(destination_), QString::fromLocal8Bit(std::strerror(errno))));
    placed_ = true;
    syncFolder(QFileInfo(destination_).absolutePath());
}

void PendingFile::setNotices(std::function<void(const QString&)> sink)
{
    notices() = std::move(sink);
}

QStringList PendingFile::removeStale(const QString& folder)
{
    // "a.db.partial-1234-aB3xY9-wal" matches and yields 1234; the optional last group covers the
    // side files.
    static const QRegularExpression pattern(
        QStringLiteral("^.+\\.partial-(\\d+)-[A-Za-z0-9]{6}(-wal|-shm|-journal)?$"));
    QStringList removed;
    const QDir dir(folder);
    // Hidden entries are included because a destination starting with a dot has temporaries that
    // do too.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : names) {
        const QRegularExpressionMatch match = pattern.match(entry);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        const QString path = dir.filePath(entry);
        if (pid == qint64(::getpid())) {
            // Ours only when a live PendingFile holds it; else a run that had our number.
            bool live = false;
            const QByteArray name = QFile::encodeName(path);
            for (int slot = 0; slot < Slots && !live; ++slot)
                for (const char* own : slotNames[slot])
                    live = live || (slotReady[slot] && name == own);
            if (live)
                continue;
        } else if (processIsRunning(pid)) {
            // The number may since have passed to an unrelated process; the file then stays until
            // a later run.
            continue;
        }
        struct stat info
        {
        };
        const QByteArray name = QFile::encodeName(path);
        // Only this account's own regular files: never another's, never a link.
        if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        // Only files really deleted are reported.
        if (::unlink(name.constData()) == 0)
            removed << shownPath(path);
    }
    return removed;
}

void PendingFile::removeOnSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current
        {
        };
        // A signal the caller ignores (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction handler
        {
        };
        handler.sa_handler = removeAndEnd;
        sigemptyset(&handler.sa_mask);
        // Holds back the other two signals while the handler runs, so it is not interrupted by
        // itself.
        for (const int other : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&handler.sa_mask, other);
        ::sigaction(signal, &handler, nullptr);
    }
}

} // namespace tool
