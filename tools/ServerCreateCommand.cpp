#include "ServerCreateCommand.h"

#include "ServerDatabase.h"
#include "SiteSettings.h"
#include "db/Error.h"
#include "db/ServerConnection.h"

namespace tool {

ServerCreateCommand::ServerCreateCommand(QString defaultFolder)
    : Command(QStringLiteral("create"), QStringLiteral("--server [--owner ROLE] [FOLDER]"),
              QStringLiteral("Create the tables users and zurnal on the database server.\n"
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
    QString owner;
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--server"))
            continue;
        if (argument == QLatin1String("--owner")) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                return usageError(err, QStringLiteral("--owner needs a role"));
            owner = arguments[++i];
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            return usageError(err, QStringLiteral("unknown option '%1'").arg(argument));
        } else {
            positional << argument;
        }
    }
    if (positional.size() > 1)
        return usageError(err, QStringLiteral("too many arguments"));

    try {
        const SiteSettings site = SiteSettings::read(positional.isEmpty() ? defaultFolder_ : positional.first());
        db::ServerConnection connection;
        site.configure(connection, owner, false);
        createServerSchema(connection);
        out << "Created the tables users and zurnal in " << connection.address().describe() << ".\n";
        const QString role = site.server.address.role;
        if (!role.isEmpty() && role != owner) {
            out << "The program's role needs these rights and no others; run them as the tables' owner:\n\n"
                << serverGrantsSql(connection, role);
        }
        out.flush();
    } catch (const db::Error& e) {
        return failure(err, QString::fromUtf8(e.what()));
    }
    return Success;
}

} // namespace tool
