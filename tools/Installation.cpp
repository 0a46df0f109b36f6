#include "Installation.h"

#include "ToolError.h"
#include "app/Paths.h"
#include "app/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace tool {

QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

Installation Installation::at(const QString& folderArgument, const QString& toolDir)
{
    Installation installation;
    if (folderArgument.isEmpty()) {
        const app::Locations found = app::locate(toolDir);
        installation.settingsPath_ = found.settingsPath;
        installation.databasePath_ = found.databasePath;
        return installation;
    }
    const QString folder = QDir(folderArgument).absolutePath();
    if (!QFileInfo(folder).isDir())
        throw ToolError(
            QStringLiteral("'%1' is not a folder").arg(QDir::toNativeSeparators(folder)));
    installation.settingsPath_ = QDir(folder).filePath(QStringLiteral("loventar.ini"));
    installation.databasePath_ = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
    return installation;
}

QString Installation::databasePassword() const
{
    if (!QFileInfo(settingsPath_).isFile())
        throw ToolError(QStringLiteral("'%1' does not exist; it gives the database password")
                            .arg(shownPath(settingsPath_)));
    const QString password = app::Settings::load(settingsPath_).databasePassword;
    if (password.isEmpty())
        throw ToolError(
            QStringLiteral("'%1' gives no DatabasePassword").arg(shownPath(settingsPath_)));
    return password;
}

FileAccess Installation::fileAccess(const QString& groupOption) const
{
    if (!groupOption.isEmpty())
        return FileAccess::forGroup(groupOption);
    // The program never reads this value; only the files the tool makes follow it.
    const QString group = QSettings(settingsPath_, QSettings::IniFormat)
                              .value(QStringLiteral("FileGroup"))
                              .toString();
    return FileAccess::forGroup(group.trimmed());
}

} // namespace tool
