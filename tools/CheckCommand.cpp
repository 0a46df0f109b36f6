#include "CheckCommand.h"

#include "SiteSettings.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/ServerConnection.h"

#include <QDir>

namespace tool {

CheckCommand::CheckCommand(QString defaultFolder)
    : Command(QStringLiteral("check"), QStringLiteral("[FOLDER]"),
              QStringLiteral("Open the database as the program in FOLDER would, and say why not.\n"
                             "\n"
                             "That is the server the [Server] group of FOLDER/loventar.ini names, or\n"
                             "else FOLDER/data/loventar.mdb. Where the program only warns that the\n"
                             "database was not found, this prints the reason: a missing file, a wrong\n"
                             "password, a server out of reach, a missing table.")),
      defaultFolder_(std::move(defaultFolder))
{
}

int CheckCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
            return usageError(err, QStringLiteral("unknown option '%1'").arg(argument));
    if (arguments.size() > 1)
        return usageError(err, QStringLiteral("too many arguments"));
    try {
        const SiteSettings site = SiteSettings::read(arguments.isEmpty() ? defaultFolder_ : arguments.first());
        if (site.server.configured) {
            db::ServerConnection connection;
            site.configure(connection);
            connection.open();
            out << "The journal opens: " << connection.address().describe() << ".\n";
        } else {
            db::Connection connection;
            site.configure(connection);
            connection.open();
            out << "The journal opens: " << QDir::toNativeSeparators(site.filePath) << ".\n";
        }
        out.flush();
    } catch (const db::Error& e) {
        return failure(err, QString::fromUtf8(e.what()));
    }
    return Success;
}

} // namespace tool
