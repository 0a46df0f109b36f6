/*
 * Turns the command line into a connection, builds the tables over it and prints the grants the
 * program's role needs. A usage error returns before the settings are read or the server is
 * contacted. The grants come last, over the same connection, once the schema has been created.
 */
#include "ServerCreateCommand.h"

#include "ServerDatabase.h"
#include "SiteSettings.h"
#include "db/Error.h"
#include "db/ServerConnection.h"

namespace tool {

ServerCreateCommand::ServerCreateCommand(QString defaultFolder)
    : Command(QStringLiteral("create"), QStringLiteral("--server [--owner ROLE] [FOLDER]"), 1,
              QStringLiteral(
                  "Create the tables users and zurnal on the database server.\n"
                  "\n"
                  "The server is the one the [Server] group of FOLDER/loventar.ini names; its\n"
                  "database must exist and hold neither table. The tool connects as the\n"
                  "program's role (Role, with DatabasePassword) or, with --owner, as ROLE,\n"
                  "whose password libpq takes from PGPASSWORD or ~/.pgpass. It then prints\n"
                  "the rights the program's role needs: run them as the tables' owner.")),
      defaultFolder_(std::move(defaultFolder))
{
}

int ServerCreateCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Arguments parsed;
    const QString problem =
        parse(arguments, {QStringLiteral("--owner")}, {QStringLiteral("--server")}, parsed);
    if (!problem.isEmpty())
        return usageError(err, problem);
    const QString owner = parsed.value(QStringLiteral("--owner"));

    // Only db::Error becomes a failure message and exit code here; any other exception passes on
    // to the caller.
    try {
        const SiteSettings site = SiteSettings::read(parsed.positional.value(0), defaultFolder_);
        db::ServerConnection connection;
        site.configure(connection, owner, false);
        createServerSchema(connection);
        out << "Created the tables users and zurnal in " << connection.address().describe()
            << ".\n";
        const QString role = site.server.address.role;
        // The comparison is with the --owner option: with Role "app", --owner admin prints the
        // grants and --owner app skips them. Without the option owner is empty, so they are
        // printed for any role that is set.
        if (!role.isEmpty() && role != owner) {
            out << "The program's role needs these rights and no others; run them as the tables' "
                   "owner:\n\n"
                << serverGrantsSql(connection, role);
        }
        out.flush();
    } catch (const db::Error& e) {
        return failure(err, QString::fromUtf8(e.what()));
    }
    return Success;
}

} // namespace tool
