/*
 * Brings an existing journal up to date, by one of two separate paths chosen from where the
 * journal lives. On a server, upgradeServer installs the history through the connection opened for
 * the given owner; for a file, upgradeDatabase does the rewriting and its result is only reported
 * here. Either path finds out first whether there is anything to do, and a journal already up to
 * date gets a message and a normal return, so the command can be repeated.
 */
#include "UpgradeCommand.h"

#include "DatabaseUpgrade.h"
#include "JournalCopy.h"
#include "ServerDatabase.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/ServerConnection.h"
#include "db/SqlStatement.h"
#include "history/History.h"

namespace tool {

namespace {

// A server journal made before the history gets it from its tables' owner: the table,
// the owner's functions and triggers, the program role's rights on them, and a first
// record that seals the journal as it stands, as the file gets at its next opening.
void upgradeServer(const Installation& installation, const QString& owner, QTextStream& out)
{
    auto server = installation.openJournal(owner);
    const QString journal = server->server()->address().describe();
    // Asked before ownership, so a journal that has its history gets this answer whether or not
    // the session's role owns the tables.
    if (history::present(*server)) {
        out << "The journal (" << journal << ") has its history already\n";
        return;
    }
    // The test is on the session's ownership of the tables, not on whether --owner was typed: a
    // session that owns them passes without the option.
    if (!ownsServerTables(*server))
        throw ToolError(QStringLiteral("the journal (%1) has no history yet, and only its tables' "
                                       "owner can add it: give --owner ROLE")
                            .arg(journal));
    // This is the role named in the settings, not the one given as --owner: the owner installs,
    // the program's role receives the rights. It is quoted for the SQL but printed bare below, and
    // an empty one is passed on as an empty string, not as a pair of quotes.
    const QString role = installation.place().server.address.role;
    history::install(*server, role.isEmpty() ? QString() : quoteServerIdentifier(role));
    // Taken after the installation and held to the end of the function, so the seal printed last
    // is read within it.
    db::Snapshot snapshot(*server);
    out << "Added the history to the journal (" << journal
        << "): its first record seals the rows as they stand";
    if (!role.isEmpty())
        out << "; the role " << role << " may read it";
    out << "\nSeal: " << history::current(*server).text() << '\n';
}

} // namespace

UpgradeCommand::UpgradeCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("upgrade"),
          QStringLiteral(
              "Bring a journal of an earlier version up to date.\n"
              "\n"
              "A file: rewrite FOLDER/data/loventar.mdb with 4 KiB cipher pages. Files made\n"
              "by earlier versions have 1 KiB pages, which read several times slower. The\n"
              "file is copied into a new one, the copy is compared with the original row by\n"
              "row, and then takes its name; the original is kept beside it as\n"
              "loventar.mdb.1k. Run it while the program is closed everywhere. Without\n"
              "FOLDER the tool uses the program's own places, as create does. A file that\n"
              "has 4 KiB pages already is left alone.\n"
              "A journal on a database server made before the history: --owner ROLE, the\n"
              "tables' owner (password from PGPASSWORD or ~/.pgpass), adds the history's\n"
              "table, functions and triggers, grants the program's role what it needs of\n"
              "them, and starts the chain with a record that seals the journal as it\n"
              "stands. A server journal with its history is left alone."),
          std::move(toolDir))
{
    takes({QStringLiteral("[FOLDER]")});
    accepts({QStringLiteral("--owner"), QStringLiteral("ROLE")});
}

void UpgradeCommand::execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                             QTextStream&)
{
    const Installation& installation = journal.installation();
    const QString owner = arguments.value(QStringLiteral("--owner"));
    if (installation.onServer()) {
        upgradeServer(installation, owner, out);
        return;
    }
    // Refused before the file is touched, so an owner given for the wrong kind of journal is not
    // silently ignored.
    if (!owner.isEmpty())
        throw ToolError(QStringLiteral("--owner goes with a journal on a database server"));
    const QString file = installation.databasePath();
    const UpgradeResult result = upgradeDatabase(file, installation.databasePassword());
    if (!result.upgraded) {
        out << shownPath(file) << " has " << result.oldPageSize << "-byte pages already\n";
    } else {
        // The old size comes from the result and the new one from the connection's constant for
        // new files. A file that had 1 KiB pages is reported as upgraded from 1024-byte pages.
        out << "Upgraded " << shownPath(file) << " from " << result.oldPageSize << "-byte to "
            << db::Connection::NewFileCipherPageSize << "-byte pages (" << result.rows
            << " rows compared); the old file is kept as " << shownPath(result.keptFile) << '\n';
    }
}

} // namespace tool
