#include "PendingFile.h"

#include "FileAccess.h"
#include "Installation.h"
#include "ToolError.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tool {

namespace {

const char* const SideFiles[] = {"-wal", "-shm", "-journal"};

} // namespace

PendingFile::PendingFile(const QString& destination)
    : destination_(QFileInfo(destination).absoluteFilePath())
{
    QByteArray name = QFile::encodeName(destination_) + ".partial-" +
                      QByteArray::number(qint64(::getpid())) + "-XXXXXX";
    // mkostemp creates the file exclusively (a link or a file of that name makes it
    // try another name) with mode 0600.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw ToolError(QStringLiteral("cannot create a file in '%1': %2")
                            .arg(shownPath(QFileInfo(destination_).absolutePath()),
                                 QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fd);
    path_ = QFile::decodeName(name);
}

PendingFile::~PendingFile()
{
    if (!placed_)
        removeAll();
}

void PendingFile::removeAll() noexcept
{
    const QByteArray name = QFile::encodeName(path_);
    ::unlink(name.constData());
    for (const char* side : SideFiles)
        ::unlink((name + side).constData());
}

void PendingFile::placeNew()
{
    syncFile(path_);
    if (!moveWithoutOverwriting(path_, destination_))
        throw ToolError(QStringLiteral("'%1' already exists; it is never overwritten")
                            .arg(shownPath(destination_)));
    placed_ = true;
    syncFolder(QFileInfo(destination_).absolutePath());
}

void PendingFile::replace()
{
    syncFile(path_);
    if (std::rename(QFile::encodeName(path_).constData(),
                    QFile::encodeName(destination_).constData()) != 0)
        throw ToolError(
            QStringLiteral("cannot put the new file at '%1': %2")
                .arg(shownPath(destination_), QString::fromLocal8Bit(std::strerror(errno))));
    placed_ = true;
    syncFolder(QFileInfo(destination_).absolutePath());
}

} // namespace tool
