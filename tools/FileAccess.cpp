/*
 * Sets the group, mode and on-disk state of files through POSIX calls, and words their errno
 * values for messages. A FileAccess is either owner-only or bound to one group, whose number is
 * looked up once and then used for each file and folder it is applied to. The free functions keep
 * no state: they copy access from one file to another, flush to the disk, explain failures and
 * move a file without replacing another.
 */
#include "FileAccess.h"

#include "ToolError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace tool {
namespace {

// Messages show the absolute path, so they can be understood without knowing the working folder.
QString shown(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// An empty name returns the default, owner-only object before any lookup.
FileAccess FileAccess::forGroup(const QString& groupName)
{
    FileAccess access;
    if (groupName.isEmpty())
        return access;
    const QByteArray name = groupName.toLocal8Bit();
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown group is not an error for getgrnam_r: it returns 0 and leaves `found` null, so
    // both have to be tested. The entry's strings lie in `buffer`, which is why only the number is
    // taken from it.
    const int rc = ::getgrnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || !found)
        throw ToolError(QStringLiteral("there is no group '%1' on this machine").arg(groupName));
    access.shared_ = true;
    access.groupName_ = groupName;
    access.gid_ = found->gr_gid;
    return access;
}

// The group is set before the mode. The other way round, a mode of 0660 would for a moment open
// the file to the group it had before. The uid of -1 leaves the owner unchanged.
void FileAccess::applyToFile(const QString& path, mode_t mode) const
{
    const QByteArray name = QFile::encodeName(path);
    if (shared_ && ::chown(name.constData(), static_cast<uid_t>(-1), gid_) != 0)
        throw ToolError(QStringLiteral("cannot give '%1' to the group '%2': %3")
                            .arg(shown(path), groupName_, systemError(errno)));
    if (::chmod(name.constData(), mode) != 0)
        throw ToolError(QStringLiteral("cannot set the permissions of '%1': %2")
                            .arg(shown(path), systemError(errno)));
}

// Works from the top down by calling itself for the parent: with only /a present, /a/b/c makes
// /a/b first and then /a/b/c. A folder that exists already keeps its group and mode.
void FileAccess::makeFolder(const QString& path) const
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (QFileInfo(absolute).isDir())
        return;
    const QString parent = QFileInfo(absolute).absolutePath();
    // The root is its own parent; this test ends the recursion there.
    if (parent != absolute)
        makeFolder(parent);
    const QByteArray name = QFile::encodeName(absolute);
    // Created for the owner alone, so no other account can enter before the group is set. The
    // final chmod then gives the full mode, which the umask does not cut.
    if (::mkdir(name.constData(), 0700) != 0) {
        if (errno == EEXIST && QFileInfo(absolute).isDir())
            return; // made by someone else meanwhile: theirs to set
        throw ToolError(QStringLiteral("cannot create the folder '%1': %2")
                            .arg(shown(absolute), systemError(errno)));
    }
    if (shared_ && ::chown(name.constData(), static_cast<uid_t>(-1), gid_) != 0)
        throw ToolError(QStringLiteral("cannot give '%1' to the group '%2': %3")
                            .arg(shown(absolute), groupName_, systemError(errno)));
    ::chmod(name.constData(), folderMode());
}

void copyAccess(const QString& from, const QString& to)
{
    struct stat original
    {
    };
    // stat follows a symbolic link, so the access copied is that of the file it points to.
    if (::stat(QFile::encodeName(from).constData(), &original) != 0)
        throw ToolError(QStringLiteral("cannot read the permissions of '%1': %2")
                            .arg(shown(from), systemError(errno)));
    const QByteArray name = QFile::encodeName(to);
    // Owner and group first: chown may clear setuid/setgid bits that chmod then restores.
    // Only the superuser may give a file away; anyone may keep their own group.
    if (::chown(name.constData(), original.st_uid, original.st_gid) != 0 &&
        ::chown(name.constData(), static_cast<uid_t>(-1), original.st_gid) != 0) {
        // A group we are not in: the copy stays in ours, and only the owner may read it.
        ::chmod(name.constData(), original.st_mode & 0700);
        // Not an error: the copy is kept with narrower access. An original mode of 0660 is masked
        // to 0600, so our own group gains nothing it was not meant to have.
        return;
    }
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100640 becomes 0640.
    if (::chmod(name.constData(), original.st_mode & 07777) != 0)
        throw ToolError(QStringLiteral("cannot set the permissions of '%1': %2")
                            .arg(shown(to), systemError(errno)));
}

// A masked mode is never negative, so -1 cannot be mistaken for one.
int fileMode(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

namespace {

// fsync works on a descriptor, so the path is opened just for the flush; read access is enough, as
// nothing is written through it.
void syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        throw ToolError(
            QStringLiteral("cannot open '%1': %2").arg(shown(path), systemError(errno)));
    const int rc = ::fsync(fd);
    // Saved before close(), which may set errno itself.
    const int error = errno;
    ::close(fd);
    if (rc != 0)
        throw ToolError(QStringLiteral("cannot write '%1' to the disk: %2")
                            .arg(shown(path), systemError(error)));
}

} // namespace

void syncFile(const QString& path)
{
    syncPath(path, O_RDONLY);
}

// A new or renamed file's name is part of its folder, so syncing the file alone does not secure
// the name. O_DIRECTORY makes the open fail for anything but a folder.
void syncFolder(const QString& path)
{
    syncPath(path, O_RDONLY | O_DIRECTORY);
}

namespace {

// A uid without an account entry is shown as a number, so the message still names an owner.
QString accountName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

QString spaceLeft(const QString& path)
{
    struct statvfs disk
    {
    };
    if (::statvfs(QFile::encodeName(path).constData(), &disk) != 0)
        return QStringLiteral("no space left on the disk");
    // f_bavail counts the blocks open to ordinary accounts, in units of f_frsize: 2560 blocks of
    // 4096 bytes give 10.0 MiB. Multiplying as double avoids integer overflow on large disks.
    const double mib = double(disk.f_bavail) * double(disk.f_frsize) / (1024.0 * 1024.0);
    return QStringLiteral("no space left on the disk that holds it (%1 MiB free for this account)")
        .arg(mib, 0, 'f', 1);
}

} // namespace

QString folderProblem(const QString& folder, int error)
{
    struct stat info
    {
    };
    // If the folder cannot even be examined, a permission error falls through to the system's own
    // wording. The mode is printed in octal with four digits, such as 0755.
    if ((error == EACCES || error == EPERM) &&
        ::stat(QFile::encodeName(folder).constData(), &info) == 0)
        return QStringLiteral("the account %1 has no permission to write in that folder (mode "
                              "%2, owner %3)")
            .arg(accountName(::geteuid()))
            .arg(int(info.st_mode & 07777), 4, 8, QLatin1Char('0'))
            .arg(accountName(info.st_uid));
    if (error == EROFS)
        return QStringLiteral("the folder is on a file system mounted read-only");
    if (error == ENOSPC || error == EDQUOT)
        return spaceLeft(folder);
    return systemError(error);
}

QString writeProblem(const QString& path, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return spaceLeft(QFileInfo(path).absolutePath());
    return systemError(error);
}

bool moveWithoutOverwriting(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // link() tests for the target and creates it in one step, so a file that appears at the last
    // moment is not overwritten, as it would be by rename(). Hard links need both names on one
    // file system; across two, this throws.
    if (::link(source.constData(), target.constData()) != 0) {
        if (errno == EEXIST)
            return false;
        throw ToolError(
            QStringLiteral("cannot put the file at '%1': %2").arg(shown(to), systemError(errno)));
    }
    ::unlink(source.constData());
    return true;
}

} // namespace tool
