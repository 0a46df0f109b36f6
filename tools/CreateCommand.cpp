/*
 * Builds a new journal, either as an encrypted file or as tables on a database server. The
 * constructor declares the options, checkArguments turns down combinations that contradict each
 * other, and execute does the work against the installation it gets from the journal. The
 * installation's settings must agree with the choice of --server, and a mismatch ends in a
 * ToolError before anything is created.
 */
#include "CreateCommand.h"

#include "DatabaseFile.h"
#include "ServerDatabase.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "history/History.h"

namespace tool {

CreateCommand::CreateCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("create"),
          QStringLiteral(
              "Create the journal: the file FOLDER/data/loventar.mdb, or its tables on the "
              "server.\n"
              "\n"
              "The new file holds the tables users and zurnal with their indexes and is\n"
              "encrypted with DatabasePassword from FOLDER/loventar.ini. Without FOLDER\n"
              "the tool uses the program's own places: loventar.ini beside this tool, else\n"
              "/etc/loventar/loventar.ini (and then /var/lib/loventar/loventar.mdb).\n"
              "data/ is created when missing; an existing file is never overwritten.\n"
              "The file is readable and writable by its owner only (0600), or also by\n"
              "GROUP (0660) when --group or FileGroup in loventar.ini names one.\n"
              "\n"
              "--server builds the tables on the server that the [Server] group of\n"
              "loventar.ini names; its database must exist and hold neither table. The tool\n"
              "connects as the program's role (Role, with DatabasePassword) or, with\n"
              "--owner, as ROLE, whose password libpq takes from PGPASSWORD or ~/.pgpass;\n"
              "then it grants the program's role the rights it needs and no others\n"
              "(SELECT, INSERT, UPDATE, DELETE on both tables), all in one transaction.\n"
              "On an installation whose journal is on a server, only --server applies.\n"
              "A warning follows when loventar.ini, which holds the key, is readable by\n"
              "every account."),
          std::move(toolDir))
{
    takes({QStringLiteral("[FOLDER]")});
    accepts({QStringLiteral("--group"), QStringLiteral("GROUP")});
    // The empty value name makes this a plain switch; the code asks only whether it is present.
    accepts({QStringLiteral("--server"), QString()});
    accepts({QStringLiteral("--owner"), QStringLiteral("ROLE")});
}

// Looks at the arguments alone and returns the first objection, or an empty string when there is
// none. "--owner x" without --server gets the first message, "--server --group g" the second.
// Whether the installation has a server at all is left to execute.
QString CreateCommand::checkArguments(const Arguments& arguments) const
{
    const bool server = arguments.has(QStringLiteral("--server"));
    if (!server && arguments.has(QStringLiteral("--owner")))
        return QStringLiteral("--owner goes with --server");
    if (server && arguments.has(QStringLiteral("--group")))
        return QStringLiteral("--group goes with a file, not with --server");
    return QString();
}

void CreateCommand::execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                            QTextStream& err)
{
    const Installation& installation = journal.installation();
    // Comes before the branches, so both kinds of journal get the warning, even when creation then
    // fails. It goes to err and leaves out to the results.
    warnIfKeyIsExposed(installation, err);
    if (arguments.has(QStringLiteral("--server"))) {
        // Must precede the use of the server address and of connection->server() below, which is
        // dereferenced unchecked.
        if (!installation.onServer())
            throw ToolError(
                QStringLiteral("'%1' names no server: its [Server] group gives no Database")
                    .arg(shownPath(installation.settingsPath())));
        const QString owner = arguments.value(QStringLiteral("--owner"));
        const QString role = installation.place().server.address.role;
        auto connection = installation.openJournal(owner, false);
        // A role is passed only when someone else connects: owner "admin" with role "app" passes
        // "app", while no owner, or owner "app", passes an empty string, since the role then
        // creates the tables itself.
        createServerSchema(*connection->server(),
                           !owner.isEmpty() && owner != role ? role : QString());
        out << "Created the tables users and zurnal in "
            << connection->server()->address().describe() << ".\n";
        if (!owner.isEmpty() && !role.isEmpty() && owner != role) {
            out << "Granted the program's role \"" << role
                << "\" SELECT, INSERT, UPDATE and DELETE on them, and nothing else.\n";
            // These statements are only printed here. The role's name becomes part of SQL text, so
            // it is quoted as an identifier.
            out << "The history (docs/history.md) is written by the owner's triggers; the "
                   "role may only read it and chain its records:\n"
                << history::serverGrantsSql(quoteServerIdentifier(role));
        }
        return;
    }
    if (installation.onServer())
        throw ToolError(
            QStringLiteral("the journal of this installation is on a database server (%1, named "
                           "by the [Server] group of '%2'); a file there would never be used: "
                           "\"create --server\" builds the tables on the server")
                .arg(installation.journalName(), shownPath(installation.settingsPath())));
    // Throws when the password is empty or the file exists, so the line below is reached only once
    // the finished file has its name.
    createDatabase(installation.databasePath(), installation.databasePassword(),
                   db::Connection::NewFileCipherPageSize,
                   installation.fileAccess(arguments.value(QStringLiteral("--group"))));
    out << "Created " << shownPath(installation.databasePath()) << '\n';
}

} // namespace tool
