/*
 * Runs a command against one installation's journal and explains terse file errors.
 * JournalCommand::execute finds the installation, refuses a server where the command needs a file,
 * and hands a Journal to the derived class's execute. The Journal opens its connection on first
 * use, so a command can do other work beforehand. A database error from a file journal then passes
 * through causeOf, which asks the file system for a likely reason.
 */
#include "JournalCommand.h"

#include "DatabaseFile.h"
#include "FileAccess.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tool {

namespace {

// SQLite's primary result codes that say little of their cause.
constexpr int CannotOpen = 14;  // SQLITE_CANTOPEN
constexpr int ReadOnly = 8;     // SQLITE_READONLY
constexpr int InputOutput = 10; // SQLITE_IOERR
constexpr int Full = 13;        // SQLITE_FULL

// What an engine's terse error means for the file journal, when the file system
// tells: a folder or file the account may not write, a full disk. Empty when nothing
// more is known. (A log that is not the journal's is refused before any opening.)
QString causeOf(const db::Error& error, const Installation& installation)
{
    const QString file = installation.databasePath();
    const QString folder = QFileInfo(file).absolutePath();
    // Extended codes carry the primary code in their low byte: 778, a failed write, is 3 * 256 +
    // 10 and becomes InputOutput.
    const int code = error.engineCode() & 0xff;
    if (code != CannotOpen && code != ReadOnly && code != InputOutput && code != Full)
        return {};
    const QByteArray folderName = QFile::encodeName(folder);
    if (QFileInfo(folder).isDir() && ::access(folderName.constData(), W_OK) != 0)
        return QStringLiteral("the folder '%1': %2; the engine keeps its -wal and -shm files "
                              "beside the journal and must create them there")
            .arg(shownPath(folder), folderProblem(folder, errno));
    if (QFileInfo::exists(file) && ::access(QFile::encodeName(file).constData(), W_OK) != 0)
        return QStringLiteral("'%1': the account may not write to it (%2)")
            .arg(shownPath(file), writeProblem(file, errno));
    // Declares the variable disk, set to zeros by the empty braces. The word struct is needed
    // because a function has the same name.
    struct statvfs disk
    {
    };
    // Less than 1 MiB available counts as full: 200 blocks of 4096 bytes are 819200, below
    // 1048576. The product is taken in double so that it cannot overflow on a large disk. No call
    // has failed here, so ENOSPC is passed by hand.
    if (::statvfs(folderName.constData(), &disk) == 0 &&
        double(disk.f_bavail) * double(disk.f_frsize) < 1024.0 * 1024.0)
        return QStringLiteral("'%1': %2").arg(shownPath(folder), writeProblem(file, ENOSPC));
    return {};
}

} // namespace

Journal::Journal(Installation installation) : installation_(std::move(installation)) {}

Journal::~Journal() = default;

// Opens the journal on the first call and returns the same connection until close(), after which
// the next call opens it anew. The log check must come before the opening, which could already
// make use of the log.
db::Connection& Journal::connection()
{
    if (!connection_) {
        if (!installation_.onServer())
            refuseForeignLog(installation_.databasePath(),
                             installation_.place().settings.databasePassword);
        connection_ = installation_.openJournal();
    }
    return *connection_;
}

// References obtained from connection() are invalid after this.
void Journal::close()
{
    connection_.reset();
}

JournalCommand::JournalCommand(QString name, QString description, QString toolDir, Engines engines,
                               QString fileOnlyReason)
    : Command(std::move(name), std::move(description)), toolDir_(std::move(toolDir)),
      engines_(engines), fileOnlyReason_(std::move(fileOnlyReason))
{
}

void JournalCommand::execute(const Arguments& arguments, QTextStream& out, QTextStream& err)
{
    Journal journal(Installation::at(arguments.positional(QStringLiteral("FOLDER")), toolDir_));
    // Refused before anything is opened, so a file-only command never reaches the server.
    if (engines_ == Engines::FileOnly && journal.onServer())
        throw ToolError(
            QStringLiteral("the journal of this installation is on a database server (%1, named "
                           "by the [Server] group of '%2'): %3")
                .arg(journal.installation().journalName(),
                     shownPath(journal.installation().settingsPath()), fileOnlyReason_));
    try {
        execute(journal, arguments, out, err);
    } catch (const db::Error& e) {
        // causeOf looks at local files, which say nothing about a server's error. A bare throw
        // keeps the original exception.
        if (journal.onServer())
            throw;
        const QString cause = causeOf(e, journal.installation());
        if (cause.isEmpty())
            throw;
        throw ToolError(QString::fromUtf8(e.what()) + QStringLiteral(": ") + cause);
    }
}

void JournalCommand::warnIfKeyIsExposed(const Installation& installation, QTextStream& err) const
{
    // Tests the read bit for others only: mode 0644 gives a warning, 0640 does not. The command
    // goes on either way.
    if (fileMode(installation.settingsPath()) & 0004)
        err << "loventar-db " << name() << ": warning: " << shownPath(installation.settingsPath())
            << " is readable by every account, and it holds the journal's key; make it "
               "owner-only (chmod o-rwx "
            << shownPath(installation.settingsPath()) << ")\n";
}

} // namespace tool
