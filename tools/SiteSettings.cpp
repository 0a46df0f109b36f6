/*
 * Gathers what an installation's settings say about its journal and hands it to a server or a file
 * connection. read() finds the installation and leaves the loading to of(); the configure()
 * overloads then pass the loaded values on, and the server one first refuses settings that cannot
 * serve.
 */
#include "SiteSettings.h"

#include "ServerDatabase.h"
#include "app/Settings.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/ServerConnection.h"

#include <QDir>
#include <QFileInfo>

namespace tool {

namespace {
[[noreturn]] void fail(const QString& message)
{
    throw db::Error(message.toStdString());
}
} // namespace

SiteSettings SiteSettings::read(const QString& folderArgument, const QString& toolDir)
{
    return of(Installation::at(folderArgument, toolDir));
}

SiteSettings SiteSettings::of(const Installation& installation)
{
    SiteSettings s;
    s.installation = installation;
    s.iniPath = s.installation.settingsPath();
    if (!QFileInfo(s.iniPath).isFile())
        fail(QStringLiteral("'%1' does not exist; it names the journal's database")
                 .arg(shownPath(s.iniPath)));
    s.filePath = s.installation.databasePath();
    s.password = app::Settings::load(s.iniPath).databasePassword;
    s.server = app::ServerSettings::load(s.iniPath);
    return s;
}

void SiteSettings::configure(db::ServerConnection& connection, const QString& ownerRole,
                             bool requireTables) const
{
    if (!server.configured)
        fail(QStringLiteral("'%1' names no server: its [Server] group gives no Database")
                 .arg(QDir::toNativeSeparators(iniPath)));
    // of() keeps a problem in the server settings without throwing, so it surfaces only when a
    // server connection is wanted.
    if (!server.problem.isEmpty())
        fail(QStringLiteral("'%1': %2").arg(QDir::toNativeSeparators(iniPath), server.problem));
    // Changed as a copy: the stored settings keep the program's own role.
    db::ServerAddress address = server.address;
    if (!ownerRole.isEmpty())
        address.role = ownerRole;
    connection.setAddress(address);
    connection.setPassword(ownerRole.isEmpty() ? password : QString());
    // requireTables alone decides this; giving an owner role does not switch the check off by
    // itself.
    connection.setRequiredTables(requireTables ? serverTables() : QStringList());
}

void SiteSettings::configure(db::Connection& connection) const
{
    connection.setDatabase(filePath);
    connection.setUser(QStringLiteral("Admin"));
    connection.setPassword(password);
}

} // namespace tool
