/*
 * Copies a journal into a temporary file beside DEST and gives it that name as the last step, so a
 * failure on the way leaves no half-made DEST. execute() refuses an unusable destination first,
 * then fills the file either by the engine's page copy or by reading a server's rows in one
 * snapshot. The source is closed once the copying is done, before a file copy is checked. The seal
 * printed at the end describes the copy, not the journal as it may have become meanwhile.
 */
#include "BackupCommand.h"

#include "DatabaseFile.h"
#include "JournalCheck.h"
#include "JournalCopy.h"
#include "PendingFile.h"
#include "Progress.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"
#include "history/History.h"

#include <QFileInfo>
#include <optional>

namespace tool {

BackupCommand::BackupCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("backup"),
          QStringLiteral(
              "Copy the journal to DEST while the program may be in use.\n"
              "\n"
              "From a file, the engine's online backup takes a consistent copy page by page\n"
              "(copies of the program go on reading and writing); from a server, its rows\n"
              "are read in one snapshot into a new journal file with 4096-byte pages. Either\n"
              "way DEST is a journal file encrypted with DatabasePassword, written under a\n"
              "temporary name beside DEST, flushed to the disk, passed through the integrity\n"
              "check and only then given the name DEST. An existing DEST is never\n"
              "overwritten. DEST is owner-only (0600), or 0660 for GROUP (--group, or\n"
              "FileGroup in loventar.ini). Long copies show their progress on standard error.\n"
              "\"restore DEST\" puts such a file back, into the file or into the server."),
          std::move(toolDir))
{
    // execute() asks for DEST and --group by these same names, so the two places must change
    // together. The brackets mark FOLDER as optional.
    takes({QStringLiteral("[FOLDER]"), QStringLiteral("DEST")});
    accepts({QStringLiteral("--group"), QStringLiteral("GROUP")});
}

void BackupCommand::execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                            QTextStream& err)
{
    const Installation& installation = journal.installation();
    const QString destination =
        QFileInfo(arguments.positional(QStringLiteral("DEST"))).absoluteFilePath();
    // exists() follows links and is false for one whose target is gone; the second test catches
    // such a link, so that it counts as an existing DEST too.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        throw ToolError(QStringLiteral("'%1' already exists; a backup never overwrites a file")
                            .arg(shownPath(destination)));
    // The temporary file is created in this folder, so it has to be there before copying starts.
    if (!QFileInfo(QFileInfo(destination).absolutePath()).isDir())
        throw ToolError(
            QStringLiteral("the folder of '%1' does not exist").arg(shownPath(destination)));
    const QString password = installation.databasePassword();
    const FileAccess access = installation.fileAccess(arguments.value(QStringLiteral("--group")));
    db::Connection& source = journal.connection();

    PendingFile pending(destination);
    // The access rights are set before copying starts, so the journal's contents do not lie there
    // under wider ones in the meantime.
    access.applyToFile(pending.path(), access.databaseMode());
    QString copied;
    std::optional<history::Seal> seal;
    {
        // The block ends the progress display, and on a server the snapshot, before the journal is
        // closed and the result is printed.
        Progress progress(err, errorIsTerminal(), QStringLiteral("Copying"), progressFrom_);
        if (!source.isServer()) {
            int pages = 0;
            source.backupInto(pending.path(), [&](int done, int total) {
                progress.update(done, total);
                // Keeps the total of the latest call, since a file that is in use may grow during
                // the copy.
                pages = total;
            });
            copied = QStringLiteral("%1 pages").arg(pages);
        } else {
            // One snapshot of the server, so users and entries are of the same moment.
            db::Snapshot snapshot(source);
            const CopiedRows rows = copyJournalIntoFile(
                source, pending.path(), password,
                [&](qint64 done, qint64 total) { progress.update(int(done), int(total)); });
            copied = QStringLiteral("%1 users, %2 entries").arg(rows.users).arg(rows.entries);
            // This seal was read along with the rows, so it belongs to exactly the entries that
            // were copied. Without a history it stays unset.
            if (rows.history)
                seal = rows.seal;
        }
    }
    journal.close();

    // The copy must open with the key and pass the check before it gets its name.
    if (!journal.onServer())
        checkFileCopy(pending.path(), password);
    // From here on the backup exists under its name; a failure while reading the seal below no
    // longer takes it back.
    pending.placeNew();
    out << "Backed up " << installation.journalName() << " to " << shownPath(destination) << " ("
        << copied << ", integrity ok)\n";
    // The copy carries the history whole; its seal is the one a restore of it will name.
    if (!journal.onServer()) {
        // Read from the copy because the program may have added records to the source since. The
        // snapshot keeps the reads behind the seal at one moment.
        auto copy = openDatabase(destination, password);
        if (history::present(*copy)) {
            db::Snapshot snapshot(*copy);
            seal = history::current(*copy);
        }
    }
    // A journal without a history has no seal, and the line is left out.
    if (seal)
        out << "Its seal: " << seal->text() << '\n';
}

} // namespace tool
