/*
 * Finds the settings file and the database, beside the executable or in the system directories, by
 * looking at the disk on each call; nothing is cached. Overrides live in function-local statics
 * that the setters assign through references. An overridden install directory skips the search
 * altogether.
 */
#include "settings/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace app {
namespace {

QString& overriddenDir()
{
    static QString dir;
    return dir;
}

QString& overriddenSettingsDir()
{
    static QString dir;
    return dir;
}

QString& overriddenDataDir()
{
    static QString dir;
    return dir;
}

bool isFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

} // namespace

QString installDir()
{
    if (!overriddenDir().isEmpty())
        return overriddenDir();
    return QCoreApplication::applicationDirPath();
}

void setInstallDir(const QString& dir)
{
    // Made absolute now, so a later change of working directory does not move it. Empty must stay
    // empty: QDir would turn it into the current directory, and the override could not be lifted.
    overriddenDir() = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

QString systemSettingsDir()
{
    return overriddenSettingsDir().isEmpty() ? QStringLiteral("/etc/loventar")
                                             : overriddenSettingsDir();
}

QString systemDataDir()
{
    return overriddenDataDir().isEmpty() ? QStringLiteral("/var/lib/loventar")
                                         : overriddenDataDir();
}

void setSystemDirs(const QString& settingsDir, const QString& dataDir)
{
    overriddenSettingsDir() = settingsDir;
    overriddenDataDir() = dataDir;
}

Locations locate(const QString& executableDir)
{
    const QDir beside(executableDir);
    const QString besideSettings = beside.filePath(QStringLiteral("loventar.ini"));
    const QString besideDatabase = beside.filePath(QStringLiteral("data/loventar.mdb"));
    const QString systemSettings =
        QDir(systemSettingsDir()).filePath(QStringLiteral("loventar.ini"));
    const QString systemDatabase = QDir(systemDataDir()).filePath(QStringLiteral("loventar.mdb"));

    Locations result;
    // With no settings file in either place the path beside the executable is given, so systemWide
    // means that only the system one exists.
    if (isFile(besideSettings) || !isFile(systemSettings)) {
        result.settingsPath = besideSettings;
    } else {
        result.settingsPath = systemSettings;
        result.systemWide = true;
    }
    // An existing database wins wherever the settings were found; systemWide decides only when
    // there is none. With just /etc/loventar/loventar.ini present, the result is
    // /var/lib/loventar/loventar.mdb.
    if (isFile(besideDatabase))
        result.databasePath = besideDatabase;
    else if (isFile(systemDatabase))
        result.databasePath = systemDatabase;
    else
        result.databasePath = result.systemWide ? systemDatabase : besideDatabase;
    return result;
}

QString databasePath()
{
    if (!overriddenDir().isEmpty())
        return QDir(overriddenDir()).filePath(QStringLiteral("data/loventar.mdb"));
    return locate(installDir()).databasePath;
}

QString settingsPath()
{
    if (!overriddenDir().isEmpty())
        return QDir(overriddenDir()).filePath(QStringLiteral("loventar.ini"));
    return locate(installDir()).settingsPath;
}

} // namespace app
