#pragma once

#include <QString>

namespace db {
class ServerConnection;
}

namespace tool {

// Builds the journal's tables (Schema.h) in one transaction on a server database
// that holds neither table yet, and, given the program's role, grants it the rights
// it needs and no others (serverGrantsSql) in the same transaction. Throws ToolError
// or the data layer's db::Error.
void createServerSchema(db::ServerConnection& connection, const QString& grantTo = QString());

// The rights the program's role needs on the journal's tables, and no others, as
// SQL to run as the tables' owner.
QString serverGrantsSql(db::ServerConnection& connection, const QString& role);

// An identifier quoted for the server's SQL ("a""b").
QString quoteServerIdentifier(const QString& name);

} // namespace tool
