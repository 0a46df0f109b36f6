#pragma once

#include <QString>
#include <sys/types.h>

namespace tool {

// Who may read and write the files the tool makes. Owner-only by default: the journal
// and the settings (which hold its key) are nobody else's business. With a group, the
// database is group-readable and -writable and the settings group-readable, so every
// watch keeper's account in that group can run the program, and no other account can.
class FileAccess
{
public:
    FileAccess() = default;
    // A group by name; an empty name is owner-only. Throws ToolError for an unknown group.
    static FileAccess forGroup(const QString& groupName);

    bool shared() const { return shared_; }
    const QString& groupName() const { return groupName_; }
    mode_t databaseMode() const { return shared_ ? 0660 : 0600; }
    // setgid, so the engine's side files made later by any member get the group too.
    mode_t folderMode() const { return shared_ ? 02770 : 0700; }

    // Gives a file the tool has just made its group and mode. Throws ToolError.
    void applyToFile(const QString& path, mode_t mode) const;
    // Makes a folder (and its missing parents) with folderMode() for the folders made.
    void makeFolder(const QString& path) const;

private:
    bool shared_ = false;
    QString groupName_;
    gid_t gid_ = 0;
};

// Gives `to` the mode (and, as far as allowed, the owner and group) of `from`, so a
// file replaced by the tool is never more open than the one it replaces.
void copyAccess(const QString& from, const QString& to);

// The file's own mode bits (permissions, setgid...), or -1 when it cannot be read.
int fileMode(const QString& path);

// Flushes a file's or a folder's contents to the disk. Throws ToolError.
void syncFile(const QString& path);
void syncFolder(const QString& path);

// Why a new file cannot be made in a folder, for the errno of the attempt: the
// permission it lacks and whose folder it is, a read-only file system, the space
// left on a full disk, else the system's reason.
QString folderProblem(const QString& folder, int error);
// Why a file cannot be written, for the errno of the attempt: the space left on a
// full disk, else the system's reason.
QString writeProblem(const QString& path, int error);

// Puts `from` at `to` only when nothing is at `to` (hard link, then the old name goes):
// false when `to` already exists. Throws ToolError on other failures.
bool moveWithoutOverwriting(const QString& from, const QString& to);

} // namespace tool
