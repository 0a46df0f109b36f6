#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace tool {

// A file the tool is making, under a temporary name beside its destination
// ("<destination>.partial-<pid>-XXXXXX": same folder, so the final rename is atomic).
// It is created new (O_EXCL | O_NOFOLLOW: never an existing file, never through a
// link) and owner-only; the caller fills it, then puts it in place. Until then the
// destructor removes it with the engine's side files (-wal, -shm, -journal), and so
// does SIGINT, SIGTERM or SIGHUP. Temporaries of this form that an earlier run left
// in the folder (killed outright, or on a machine that went down) are removed when
// the next one is made there, and the notice sink says so.
class PendingFile
{
public:
    enum class Existing
    {
        Refused, // the destination must not exist (placeNew)
        Replaced // an existing regular file of the caller's own is replaced (replace)
    };
    // Throws ToolError when the destination is unsafe to write (a symbolic link, no
    // regular file, another account's file in a folder everyone may write to, or
    // with Existing::Refused any file at all) or the folder does not take a new file.
    explicit PendingFile(const QString& destination, Existing existing = Existing::Refused);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const QString& path() const { return path_; }
    const QString& destination() const { return destination_; }

    // Appends bytes through the file's own descriptor. Throws ToolError naming the
    // file and the reason (the space left on a full disk).
    void write(const QByteArray& bytes);

    // Flushes the file to the disk and gives it the destination's name when nothing
    // has that name; throws ToolError saying so when something has. The folder is
    // flushed too.
    void placeNew();
    // Flushes it and gives it the destination's name in one rename, replacing what
    // is there after the destination is checked once more.
    void replace();

    // Where the notices about removed stale temporaries go (one line each); the
    // commands point it at standard error while they run. Empty: not shown.
    static void setNotices(std::function<void(const QString&)> notices);

    // Removes the temporaries that processes no longer running left in folder
    // (of this account, of the form above, with their side files). Returns the
    // files removed.
    static QStringList removeStale(const QString& folder);

    // Puts the removal of the pending temporaries on SIGINT, SIGTERM and SIGHUP;
    // the signal then ends the process as it would have. Called once by main().
    static void removeOnSignals();

private:
    void removeAll() noexcept;
    void closeDescriptor() noexcept;

    QString destination_;
    QString path_;
    int fd_ = -1;
    int slot_ = -1;
    bool placed_ = false;
};

// Refuses a destination the tool must not write to: a symbolic link, anything but
// a regular file, a file of another account in a sticky folder (the system's
// temporary folder), or, with mayExist false, anything at all. Throws ToolError.
void refuseUnsafeDestination(const QString& destination, bool mayExist);

} // namespace tool
