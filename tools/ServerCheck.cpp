/*
 * Tells whether an installation's settings name a server, and counts the rows of the two journal
 * tables over a connection of its own, so a table that cannot be read ends the check with an
 * exception.
 */
#include "ServerCheck.h"

#include "Command.h"
#include "Installation.h"
#include "SiteSettings.h"
#include "app/ServerSettings.h"
#include "db/ServerConnection.h"
#include "db/ServerStatement.h"

#include <QFileInfo>

namespace tool {

bool namesServer(const Installation& installation)
{
    return QFileInfo(installation.settingsPath()).isFile() &&
           app::ServerSettings::load(installation.settingsPath()).configured;
}

int checkServer(const Installation& installation, QTextStream& out)
{
    const SiteSettings site = SiteSettings::of(installation);
    db::ServerConnection connection;
    site.configure(connection);
    connection.open();
    out << "Server: " << connection.address().describe() << '\n';
    for (const char* table : {"users", "zurnal"}) {
        // SQL takes no bound parameter for a table name, so it goes into the text; it comes from
        // the fixed list above.
        db::ServerStatement count(
            connection, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
        const qint64 rows = count.step() ? count.int64At(0) : 0;
        count.exec();
        out << (qstrcmp(table, "users") == 0 ? "Users: " : "Entries: ") << rows << '\n';
    }
    out.flush();
    return Success;
}

} // namespace tool
