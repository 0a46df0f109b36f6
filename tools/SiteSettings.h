#pragma once

#include "Installation.h"
#include "app/ServerSettings.h"

#include <QString>

namespace db {
class Connection;
class ServerConnection;
} // namespace db

namespace tool {

// An installation as the commands that reach its journal see it: its loventar.ini
// with the database password and, when given, the [Server] group.
struct SiteSettings
{
    Installation installation;
    QString iniPath;
    QString filePath; // the database file's place
    QString password; // DatabasePassword: used, never shown; may be empty
    app::ServerSettings server;

    // FOLDER given: FOLDER/loventar.ini; else the program's own places (Installation).
    // Throws when the settings file is missing.
    static SiteSettings read(const QString& folderArgument, const QString& toolDir);
    static SiteSettings of(const Installation& installation);

    // The server connection the program would make (its role, DatabasePassword and
    // a check for the program's tables), or, with an owner role, that role's
    // session with libpq's own password sources (PGPASSWORD, ~/.pgpass) and no
    // table check. Throws db::Error when the folder gives no server.
    void configure(db::ServerConnection& connection, const QString& ownerRole = QString(),
                   bool requireTables = true) const;
    // The file connection the program would make.
    void configure(db::Connection& connection) const;
};

} // namespace tool
