#include "settings/ServerSettings.h"

#include "settings/Paths.h"
#include "settings/Settings.h"

namespace app {

ServerSettings ServerSettings::load(const QString& iniPath)
{
    // Whole values: a comma in a host list or a database name is part of it.
    const QHash<QString, QString> ini = settingsGroup(iniPath, QStringLiteral("Server"));
    auto text = [&](const char* key) { return ini.value(QLatin1String(key)).trimmed(); };
    ServerSettings s;
    s.address.database = text("Database");
    s.configured = !s.address.database.isEmpty();
    s.address.host = text("Host");
    s.address.role = text("Role");
    s.address.caFile = text("CAFile");
    s.address.sslMode = text("SSLMode");
    const QString port = text("Port");
    if (!port.isEmpty()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (ok && number > 0 && number < 65536)
            s.address.port = number;
        else {
            s.problem = QStringLiteral("the port '%1' in [Server] is not a port number").arg(port);
            s.address.port = -1; // never the default port in its place
        }
    }
    return s;
}

ServerSettings ServerSettings::load()
{
    return load(settingsPath());
}

} // namespace app
