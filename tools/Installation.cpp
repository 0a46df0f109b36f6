/*
 * Finds an installation's settings and journal, and opens that journal as a file or a server
 * session. Installation::at settles the two paths, checks the settings file and stores the
 * resulting place; the other methods only read that place, so an object from at() is ready for
 * them. Opening is left to openJournal, which returns a new connection owned by the caller.
 */
#include "Installation.h"

#include "DatabaseFile.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/ServerConnection.h"
#include "history/History.h"
#include "settings/Paths.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFileInfo>

namespace tool {

// Makes the path absolute without resolving symbolic links, so the message shows the name the user
// knows. The path need not exist.
QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

Installation Installation::at(const QString& folderArgument, const QString& toolDir)
{
    QString settingsPath;
    QString databasePath;
    if (folderArgument.isEmpty()) {
        const app::Locations found = app::locate(toolDir);
        settingsPath = found.settingsPath;
        databasePath = found.databasePath;
    } else {
        const QString folder = QDir(folderArgument).absolutePath();
        if (!QFileInfo(folder).isDir())
            throw ToolError(QStringLiteral("'%1' is not a folder").arg(shownPath(folder)));
        settingsPath = QDir(folder).filePath(QStringLiteral("loventar.ini"));
        databasePath = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
    }
    const QFileInfo settings(settingsPath);
    // exists() follows links and is false for a link whose target is gone. Such a link goes on to
    // the regular-file test below instead of being called missing.
    if (!settings.exists() && !settings.isSymLink())
        throw ToolError(QStringLiteral("'%1' does not exist; it gives the journal's key and place")
                            .arg(shownPath(settingsPath)));
    // Looked at, never opened first: a FIFO would keep the tool waiting for a writer.
    QString what;
    if (!app::isRegularSettingsFile(settingsPath, &what))
        throw ToolError(
            QStringLiteral("'%1' is not a regular file (%2); the settings must be a file")
                .arg(shownPath(settingsPath), what));
    Installation installation;
    installation.place_ = app::JournalPlace::of(settingsPath, databasePath);
    return installation;
}

QString Installation::journalName() const
{
    return onServer() ? place_.server.address.describe() : shownPath(databasePath());
}

QString Installation::databasePassword() const
{
    const QString password = place_.settings.databasePassword;
    if (password.isEmpty())
        throw ToolError(
            QStringLiteral("'%1' gives no DatabasePassword").arg(shownPath(settingsPath())));
    return password;
}

FileAccess Installation::fileAccess(const QString& groupOption) const
{
    // An option wins over the settings and is passed on untrimmed; the settings value loses its
    // outer blanks. With neither, forGroup gets an empty name.
    if (!groupOption.isEmpty())
        return FileAccess::forGroup(groupOption);
    // The program never reads this value; only the files the tool makes follow it.
    const QString group = app::settingsGroup(settingsPath(), QStringLiteral("General"))
                              .value(QStringLiteral("FileGroup"));
    return FileAccess::forGroup(group.trimmed());
}

std::unique_ptr<db::Connection> Installation::openJournal(const QString& ownerRole,
                                                          bool requireTables) const
{
    // A file journal ignores both parameters; they matter to a server session only.
    if (!onServer())
        return openDatabase(databasePath(), databasePassword());
    auto connection = std::make_unique<db::Connection>();
    place_.configure(*connection);
    // A copy, so that the owner's role stays out of place_ and later calls still see the program's
    // own.
    db::ServerAddress address = place_.server.address;
    if (!ownerRole.isEmpty()) {
        address.role = ownerRole;
        connection->setPassword(QString());
    }
    // The address, the table list and the history hook are all set before open().
    connection->setServer(address, requireTables ? app::JournalPlace::tables() : QStringList());
    history::attach(*connection, [] { return QStringLiteral("loventar-db"); });
    connection->open();
    return connection;
}

} // namespace tool
