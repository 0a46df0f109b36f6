#pragma once

#include <QString>
#include <QStringList>

namespace db {
class ServerConnection;
}

namespace tool {

// The program's tables on a PostgreSQL server: the file's schema with an identity
// column in each table in the part the file's rowid plays. Kept here, in one place,
// beside the file's (DatabaseFile.h).
extern const char* const ServerSchemaSql;
// The tables the program needs, for a connection's check at open.
QStringList serverTables();

// Builds the schema in one transaction on a database that holds neither table yet.
// Throws db::Error.
void createServerSchema(db::ServerConnection& connection);

// The rights the program's role needs on a database made by createServerSchema,
// and no others, as SQL to run as the tables' owner.
QString serverGrantsSql(db::ServerConnection& connection, const QString& role);

// An identifier quoted for the server's SQL ("a""b").
QString quoteServerIdentifier(const QString& name);

} // namespace tool
