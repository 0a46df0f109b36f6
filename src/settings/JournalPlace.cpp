/*
 * Loads both groups of settings from one path and hands a connection what it needs to reach the
 * journal. A problem noted in the server settings does not stop the loading; it is thrown only by
 * configure().
 */
#include "settings/JournalPlace.h"

#include "db/Connection.h"
#include "db/Error.h"
#include "settings/Paths.h"

namespace app {

JournalPlace JournalPlace::of(const QString& settingsPath, const QString& databasePath)
{
    JournalPlace place;
    place.settingsPath = settingsPath;
    place.databasePath = databasePath;
    place.settings = Settings::load(settingsPath);
    place.server = ServerSettings::load(settingsPath);
    return place;
}

JournalPlace JournalPlace::ofProgram()
{
    return of(app::settingsPath(), app::databasePath());
}

QStringList JournalPlace::tables()
{
    return {QStringLiteral("users"), QStringLiteral("zurnal")};
}

void JournalPlace::configure(db::Connection& connection) const
{
    // The file's inputs are set in both cases; a journal on a server then adds its address and
    // tables.
    connection.setFile();
    connection.setDatabase(databasePath);
    connection.setUser(QStringLiteral("Admin"));
    // On a server it is the role's password.
    connection.setPassword(settings.databasePassword);
    if (onServer()) {
        connection.setServer(server.address, tables());
        if (!server.problem.isEmpty())
            throw db::Error(server.problem.toStdString());
    }
}

} // namespace app
