#pragma once

#include "app/ServerSettings.h"

#include <QString>

namespace db {
class Connection;
class ServerConnection;
} // namespace db

namespace tool {

// An installation folder as the commands that reach its database see it: its
// loventar.ini with the database password and, when given, the [Server] group.
struct SiteSettings
{
    QString folder;     // absolute
    QString iniPath;
    QString filePath;   // <folder>/data/loventar.mdb
    QString password;   // DatabasePassword: used, never shown
    app::ServerSettings server;

    // Reads FOLDER/loventar.ini. Throws db::Error naming what is missing.
    static SiteSettings read(const QString& folder);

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
