#include "RestoreCommand.h"

#include "DatabaseFile.h"
#include "FileAccess.h"
#include "JournalCheck.h"
#include "JournalCopy.h"
#include "OpenFiles.h"
#include "PendingFile.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/ServerConnection.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"
#include "history/History.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace tool {
namespace {

QString stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

// prefix + stamp + suffix, with -2, -3... before the suffix if that is taken.
QString freeName(const QString& prefix, const QString& suffix)
{
    const QString now = stamp();
    QString name = prefix + now + suffix;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = prefix + QStringLiteral("%1-%2").arg(now).arg(n) + suffix;
    return name;
}

void refuseWhileInUse(const QString& target)
{
    const QList<FileHolder> holders = processesUsing(target);
    if (!holders.isEmpty())
        throw ToolError(
            QStringLiteral("the journal '%1' is open in %2; close the program there first")
                .arg(shownPath(target), describe(holders)));
}

// The other sessions of the program's role on the journal's database, as the server
// lists them.
void refuseWhileConnected(db::Connection& server, const QString& programRole)
{
    db::SqlStatement sessions(
        server, QStringLiteral("SELECT pid, coalesce(application_name, ''), "
                               "coalesce(host(client_addr), 'this machine') "
                               "FROM pg_catalog.pg_stat_activity WHERE usename = "
                               "coalesce(nullif(?, ''), current_user) "
                               "AND datname = current_database() AND pid <> pg_backend_pid() "
                               "ORDER BY pid"));
    sessions.bind(1, programRole);
    QStringList found;
    while (sessions.step())
        found << QStringLiteral("session pid %1 (%2, from %3)")
                     .arg(sessions.int64At(0))
                     .arg(sessions.textAt(1).isEmpty() ? QStringLiteral("?") : sessions.textAt(1),
                          sessions.textAt(2));
    if (!found.isEmpty())
        throw ToolError(
            QStringLiteral("the journal (%1) is open in %2; close the program there "
                           "first")
                .arg(server.server()->address().describe(), found.join(QStringLiteral(", "))));
}

// Opens the backup with the installation's key and checks it whole.
std::unique_ptr<db::Connection> openBackup(const QString& backupFile, const QString& password,
                                           JournalCheck& check)
{
    std::unique_ptr<db::Connection> backup;
    try {
        backup = openDatabase(backupFile, password);
    } catch (const std::exception& e) {
        throw ToolError(QStringLiteral("the backup does not open with the installation's key: %1")
                            .arg(QString::fromUtf8(e.what())));
    }
    check = JournalCheck::of(*backup);
    if (!check.damage.isEmpty())
        throw ToolError(QStringLiteral("the backup '%1' is damaged: %2")
                            .arg(shownPath(backupFile), check.firstProblems()));
    if (!check.schemaProblems.isEmpty())
        throw ToolError(QStringLiteral("the backup '%1' is not a journal: %2")
                            .arg(shownPath(backupFile), check.firstProblems()));
    return backup;
}

// The file's way: the backup's pages into a new file beside the journal, which then
// takes the journal's name; the old file keeps a dated name beside it.
QString restoreFile(const Installation& installation, db::Connection& backup,
                    const FileAccess& access)
{
    const QString target = installation.databasePath();
    const QString password = installation.databasePassword();
    refuseWhileInUse(target);

    const bool replacing = QFileInfo::exists(target);
    bool writeAheadLog = false;
    if (replacing) {
        // Whatever the last copy left in the write-ahead log belongs to the old file:
        // move it in, so the kept file is complete and no log is left to be applied
        // to the restored one. A damaged old file cannot take it; its log is kept
        // beside it below.
        try {
            auto old = openDatabase(target, password);
            writeAheadLog = journalMode(*old) == QLatin1String("wal");
            checkpoint(*old);
        } catch (const std::exception&) {
        }
    } else {
        access.makeFolder(QFileInfo(target).absolutePath());
    }

    PendingFile pending(target, replacing ? PendingFile::Existing::Replaced
                                          : PendingFile::Existing::Refused);
    if (replacing)
        copyAccess(target, pending.path());
    else
        access.applyToFile(pending.path(), access.databaseMode());
    backup.backupInto(pending.path());
    backup.close();
    checkFileCopy(pending.path(), password);
    if (writeAheadLog) {
        auto copy = openDatabase(pending.path(), password);
        db::Statement mode(*copy, QStringLiteral("PRAGMA journal_mode = WAL"));
        mode.step();
    }

    // A copy of the program that started meanwhile would lose its view of the file.
    refuseWhileInUse(target);
    QString kept;
    if (replacing) {
        kept = freeName(target + QStringLiteral(".replaced-"), QString());
        if (::link(QFile::encodeName(target).constData(), QFile::encodeName(kept).constData()) != 0)
            throw ToolError(
                QStringLiteral("cannot keep the replaced file as '%1'").arg(shownPath(kept)));
        for (const QString& side : {QStringLiteral("-wal"), QStringLiteral("-journal")})
            if (QFileInfo::exists(target + side))
                std::rename(QFile::encodeName(target + side).constData(),
                            QFile::encodeName(kept + side).constData());
        QFile::remove(target + QStringLiteral("-shm"));
    }
    pending.replace();
    return kept.isEmpty()
               ? QString()
               : QStringLiteral("The replaced file is kept as %1\n").arg(shownPath(kept));
}

// What a restore into the server did.
struct ServerRestore
{
    QString kept;
    CopiedRows restored;
};

// The server's way: in one transaction that no program's post can enter, the rows
// there go into a backup file of their own, and the backup's rows take their place.
// As the tables' owner the backup's history takes the place of the server's, record
// for record; the program's role can only replace the rows, which the server's
// history then records as deleted and inserted.
ServerRestore restoreServer(const Installation& installation, db::Connection& server,
                            db::Connection& backup, const FileAccess& access)
{
    const QString password = installation.databasePassword();
    const bool carried =
        history::present(backup) && history::present(server) && ownsServerTables(server);
    const QString programRole = installation.place().server.address.role;
    db::Transaction transaction(server);
    // Writers wait from here to the commit; readers go on.
    server.execute(carried ? "LOCK TABLE users, zurnal, history IN EXCLUSIVE MODE"
                           : "LOCK TABLE users, zurnal IN EXCLUSIVE MODE");
    refuseWhileConnected(server, programRole);

    const QString folder = QFileInfo(installation.databasePath()).absolutePath();
    access.makeFolder(folder);
    const QString kept =
        freeName(QDir(folder).filePath(QStringLiteral("server.replaced-")), QStringLiteral(".mdb"));
    PendingFile keeping(kept);
    access.applyToFile(keeping.path(), access.databaseMode());
    const CopiedRows replaced = copyJournalIntoFile(server, keeping.path(), password);

    ServerRestore done;
    if (carried)
        history::suspendRecording(server);
    server.execute("DELETE FROM zurnal");
    server.execute("DELETE FROM users");
    if (carried) {
        server.execute("DELETE FROM history");
        history::resumeRecording(server);
    }
    {
        db::Snapshot snapshot(backup);
        done.restored = carried ? carryJournal(backup, server) : copyJournal(backup, server);
    }
    // A copy of the program that connected meanwhile would post onto rows that are gone.
    refuseWhileConnected(server, programRole);
    keeping.placeNew();
    transaction.commit();
    done.kept =
        QStringLiteral("The replaced rows (%1 users, %2 entries%3) are kept in %4; "
                       "restore it to put them back\n")
            .arg(replaced.users)
            .arg(replaced.entries)
            .arg(replaced.history ? QStringLiteral(", %1 history records").arg(replaced.seal.count)
                                  : QString())
            .arg(shownPath(kept));
    return done;
}

} // namespace

RestoreCommand::RestoreCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("restore"),
          QStringLiteral(
              "Put the backup file BACKUP in place of the journal.\n"
              "\n"
              "BACKUP must open with DatabasePassword from the installation's loventar.ini\n"
              "and pass the integrity and schema check. Refuses while another process has\n"
              "the journal file open, or another session of the program's role is connected\n"
              "to the server, and names them.\n"
              "\n"
              "Into a file: the replaced file is kept beside the new one as\n"
              "loventar.mdb.replaced-<date>-<time>; the new file takes its place in one\n"
              "atomic rename and gets the replaced file's permissions (owner-only 0600, or\n"
              "0660 for GROUP, when there was none).\n"
              "Into a server: in one transaction, the rows there are first kept in a backup\n"
              "file data/server.replaced-<date>-<time>.mdb, then replaced by the backup's.\n"
              "--owner connects as ROLE (password from PGPASSWORD or ~/.pgpass), the\n"
              "tables' owner, who puts the backup's history in place of the server's, so\n"
              "the journal's chain goes back to the backup's seal; the program's role can\n"
              "only replace the rows, which the server's history records as new."),
          std::move(toolDir))
{
    takes({QStringLiteral("BACKUP"), QStringLiteral("[FOLDER]")});
    accepts({QStringLiteral("--group"), QStringLiteral("GROUP")});
    accepts({QStringLiteral("--owner"), QStringLiteral("ROLE")});
}

void RestoreCommand::execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                             QTextStream&)
{
    const Installation& installation = journal.installation();
    const QString backupFile =
        QFileInfo(arguments.positional(QStringLiteral("BACKUP"))).absoluteFilePath();
    const QString password = installation.databasePassword();
    const FileAccess access = installation.fileAccess(arguments.value(QStringLiteral("--group")));

    const QString owner = arguments.value(QStringLiteral("--owner"));
    if (!owner.isEmpty() && !journal.onServer())
        throw ToolError(QStringLiteral("--owner goes with a journal on a database server"));

    JournalCheck check;
    auto backup = openBackup(backupFile, password, check);
    // The backup's history is the journal's from now on: its chain ends where the
    // backup was made.
    history::Seal seal;
    QString kept;
    if (journal.onServer()) {
        std::unique_ptr<db::Connection> asOwner;
        if (!owner.isEmpty())
            asOwner = installation.openJournal(owner);
        const ServerRestore restored =
            restoreServer(installation, asOwner ? *asOwner : journal.connection(), *backup, access);
        kept = restored.kept;
        if (restored.restored.history)
            seal = restored.restored.seal;
        else if (history::present(*backup))
            kept += QStringLiteral("The server's history records the restored rows as new: "
                                   "restore with --owner to put the backup's history in its "
                                   "place\n");
    } else {
        if (history::present(*backup)) {
            db::Snapshot snapshot(*backup);
            seal = history::current(*backup);
        }
        kept = restoreFile(installation, *backup, access);
    }
    out << "Restored " << shownPath(backupFile) << " to " << installation.journalName() << " ("
        << check.users << " users, " << check.entries << " entries)\n"
        << kept;
    if (seal.count > 0)
        out << "The journal's history now goes back to the backup's seal " << seal.text()
            << ": what was recorded after the backup was made is not in it (the replaced file "
               "keeps it)\n";
}

} // namespace tool
