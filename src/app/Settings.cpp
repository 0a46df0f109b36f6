#include "app/Settings.h"

#include "app/Paths.h"

#include <QSettings>

namespace app {

Settings Settings::load(const QString& iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    Settings s;
    s.databasePassword = ini.value(QStringLiteral("DatabasePassword")).toString();
    s.adminLogin = ini.value(QStringLiteral("AdminLogin")).toString();
    s.adminPassword = ini.value(QStringLiteral("AdminPassword")).toString();
    return s;
}

Settings Settings::load()
{
    return load(settingsPath());
}

} // namespace app
