/*
 * Copies the journal's users and entries, with their history where possible, between the encrypted
 * file and the database server. Both directions need an installation set up for a server, read the
 * source under one snapshot and make the result visible in a single last step: a commit on the
 * server, or the placing of a finished pending file. Toward the server, the tables are locked and
 * found empty first, and the history is carried whole only by the tables' owner. Toward the file,
 * an existing target ends the command before anything is created.
 */
#include "CopyCommand.h"

#include "DatabaseFile.h"
#include "JournalCopy.h"
#include "PendingFile.h"
#include "Progress.h"
#include "SecretInput.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/ServerConnection.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"
#include "history/History.h"

#include <QFileInfo>

namespace tool {

namespace {

// Rows from which a copy shows its progress.
constexpr int ProgressFrom = 4096;

// An extended result code keeps the primary code in its low byte, so the mask also recognises
// variants: 282 & 0xff is 26 as well.
bool isWrongKey(const db::Error& e)
{
    return (e.engineCode() & 0xff) == 26; // SQLITE_NOTADB: page 1 does not decrypt
}

// The file keyed with the site's own key, where DatabasePassword is the role's
// password: the key comes from standard input then, never from the command line.
std::unique_ptr<db::Connection> openSourceFile(const Installation& installation, std::FILE* input,
                                               QTextStream& err)
{
    const QString file = installation.databasePath();
    const QString password = installation.place().settings.databasePassword;
    if (!password.isEmpty()) {
        try {
            return openDatabase(file, password);
        } catch (const db::Error& e) {
            // Only a wrong key leads on to asking for another. A missing or locked file, for
            // example, is reported as it is, since a new key would not help.
            if (!isWrongKey(e))
                throw;
        }
    }
    SecretInput secrets(input);
    const std::optional<QString> key =
        secrets.readLine(QStringLiteral("Key of %1").arg(shownPath(file)), err);
    // No line at all and an empty line end the same way, before a second attempt to open the file.
    if (!key || key->isEmpty())
        throw ToolError(QStringLiteral("'%1' does not open with DatabasePassword; give its key on "
                                       "standard input")
                            .arg(shownPath(file)));
    try {
        return openDatabase(file, *key);
    } catch (const db::Error& e) {
        // The key typed gets one attempt. Failures other than a wrong key keep the engine's own
        // message here too.
        if (!isWrongKey(e))
            throw;
        throw ToolError(
            QStringLiteral("'%1' opens neither with DatabasePassword nor with the key given")
                .arg(shownPath(file)));
    }
}

// The copy's history: the seal that check on either journal prints for it.
void report(const CopiedRows& copied, QTextStream& out)
{
    // Called only when copied.history is set, since the count and seal describe the records that
    // came along.
    out << "With its history: " << copied.seal.count << " records; its seal: " << copied.seal.text()
        << '\n';
}

} // namespace

// input is the stream the file's key is read from when DatabasePassword does not open the file; it
// is only stored here and used by --to-server.
CopyCommand::CopyCommand(QString toolDir, std::FILE* input)
    : JournalCommand(
          QStringLiteral("copy"),
          QStringLiteral(
              "Move the journal between the file and the database server.\n"
              "\n"
              "--to-server copies the users and entries of FOLDER/data/loventar.mdb into\n"
              "the server that the [Server] group of FOLDER/loventar.ini names, in one\n"
              "transaction; the server's tables must be empty. The file opens with\n"
              "DatabasePassword when that is its key; otherwise its key is read from\n"
              "standard input (asked without echo on a terminal), never from the command\n"
              "line. --owner connects as ROLE, whose password libpq takes from PGPASSWORD\n"
              "or ~/.pgpass, instead of the program's role: as the tables' owner the copy\n"
              "carries the history whole (rows keep their numbers, every record its hash,\n"
              "and check on the server prints the file's seal); the program's role can\n"
              "only copy the rows, which the server's history records as new.\n"
              "--to-file makes a new FOLDER/data/loventar.mdb, keyed with DatabasePassword,\n"
              "from the server's rows read in one snapshot: 4096-byte pages, owner-only\n"
              "(0600, data/ 0700) unless FileGroup names a group, with the server's history\n"
              "whole. An existing file is never overwritten. Rows keep their order; a\n"
              "failure changes nothing."),
          std::move(toolDir)),
      input_(input)
{
    takes({QStringLiteral("[FOLDER]")});
    // The shared group name makes the parser demand exactly one of the two flags, so execute() can
    // take the absence of --to-server to mean --to-file.
    accepts({QStringLiteral("--to-server"), QString(), Option::Once, QStringLiteral("direction")});
    accepts({QStringLiteral("--to-file"), QString(), Option::Once, QStringLiteral("direction")});
    accepts({QStringLiteral("--owner"), QStringLiteral("ROLE")});
}

// The new file is filled over the journal connection that is already open, so a role to connect as
// has no use in that direction.
QString CopyCommand::checkArguments(const Arguments& arguments) const
{
    if (arguments.has(QStringLiteral("--to-file")) && arguments.has(QStringLiteral("--owner")))
        return QStringLiteral("--owner goes with --to-server");
    return QString();
}

// The --to-server branch opens its own two connections and returns early; what follows it is the
// --to-file direction, which reads from the connection of the journal passed in.
void CopyCommand::execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                          QTextStream& err)
{
    const Installation& installation = journal.installation();
    if (!installation.onServer())
        throw ToolError(QStringLiteral("'%1' names no server: its [Server] group gives no Database")
                            .arg(shownPath(installation.settingsPath())));
    const QString shownFile = shownPath(installation.databasePath());
    Progress progress(err, errorIsTerminal(), QStringLiteral("Copying"), ProgressFrom);
    const auto showProgress = [&](qint64 done, qint64 total) {
        progress.update(int(done), int(total));
    };

    if (arguments.has(QStringLiteral("--to-server"))) {
        // The file is opened before the server, so a wrong key ends the command before a
        // connection or a lock is taken there.
        auto file = openSourceFile(installation, input_, err);
        auto server = installation.openJournal(arguments.value(QStringLiteral("--owner")));
        // The transaction has to begin before the lock, because LOCK TABLE holds only until the
        // end of the transaction it runs in. The lock keeps other writers out while still letting
        // them read.
        db::Transaction transaction(*server);
        // No program may post between the check for empty tables and the commit.
        server->execute("LOCK TABLE users, zurnal IN SHARE ROW EXCLUSIVE MODE");
        // Counted under the lock, so a zero stays true until the rows are in. One row in either
        // table is enough to refuse the copy.
        const qint64 users = countRows(*server, QStringLiteral("users"));
        const qint64 entries = countRows(*server, QStringLiteral("zurnal"));
        if (users != 0 || entries != 0)
            throw ToolError(
                QStringLiteral("the server's tables already hold %1 users and %2 entries; the "
                               "copy goes only into empty tables")
                    .arg(users)
                    .arg(entries));
        // Only the tables' owner can load records into the history and keep its
        // triggers from recording the copy as new rows.
        const bool carried = history::present(*file) && ownsServerTables(*server);
        // Declared outside the block because the totals are printed after the snapshot has ended.
        CopiedRows copied;
        {
            // One reading of the file, so users, entries and records are of the same moment.
            db::Snapshot snapshot(*file);
            // carryJournal() is chosen only when the file has a history and the connected role
            // owns the server's tables. If either is missing, copyJournal() is used.
            copied = carried ? carryJournal(*file, *server, showProgress)
                             : copyJournal(*file, *server, showProgress);
        }
        // The success message comes after the commit, so a commit that throws never reports rows
        // as copied.
        transaction.commit();
        progress.finish();
        out << "Copied " << copied.users << " users and " << copied.entries << " entries from "
            << shownFile << " to " << server->server()->address().describe() << ".\n";
        // There are three outcomes when the file has a history: it was carried and its seal is
        // printed, the server recorded the rows as new, or the server has no history. A file
        // without one adds no line.
        if (copied.history)
            report(copied, out);
        else if (history::present(*file))
            out << (history::present(*server)
                        ? "The file's history stayed behind: the program's role cannot write the "
                          "server's, which records the copied rows as new; copy with --owner to "
                          "carry it\n"
                        : "The file's history stayed behind: the server's journal has none "
                          "(upgrade --owner adds it)\n");
        return;
    }

    // exists() follows symbolic links and is false for one whose target is gone, so links are
    // tested separately; otherwise a dangling link would pass as a free name.
    const QString target = installation.databasePath();
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        throw ToolError(
            QStringLiteral("'%1' already exists; the copy makes a new file").arg(shownFile));
    // The password and the access rules are settled before the first change on disk, so a failure
    // in either leaves no folder or file behind.
    const QString password = installation.databasePassword();
    const FileAccess access = installation.fileAccess(QString());
    db::Connection& server = journal.connection();
    access.makeFolder(QFileInfo(target).absolutePath());
    PendingFile pending(target);
    // The mode is set before any row is written, so the journal's data does not sit in the file
    // under other permissions, even during a long copy.
    access.applyToFile(pending.path(), access.databaseMode());
    CopiedRows copied;
    {
        // One snapshot of the server, so users and entries are of the same moment.
        db::Snapshot snapshot(server);
        // The rows go to the pending path, not to the target, so a copy that breaks off never
        // shows up under the journal's name.
        copied = copyJournalIntoFile(server, pending.path(), password, showProgress);
    }
    progress.finish();
    // Reached only when the whole copy has succeeded and the snapshot is released. This is the
    // step that gives the file its final name.
    pending.placeNew();
    out << "Copied " << copied.users << " users and " << copied.entries << " entries from "
        << server.server()->address().describe() << " to " << shownFile << ".\n";
    // When no history came along, the count of users and entries is the whole report.
    if (copied.history)
        report(copied, out);
}

} // namespace tool
