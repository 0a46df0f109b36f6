#include "ServerDatabase.h"

#include "db/Error.h"
#include "db/ServerConnection.h"
#include "db/ServerStatement.h"

namespace tool {

// Dates are timestamps without a zone (the program's dates have none); texts are
// counted in characters, as in the file. The identity columns are the rows' names
// for updates and deletes; nobody writes them. They come last, so that a table's
// columns read in the file's order. The journal's indexes are the
// file's: the per-user one carries the other columns, so one user's rows are read
// from the index alone.
const char* const ServerSchemaSql = R"sql(
CREATE TABLE users (
    fam   varchar(50),
    pass  varchar(50),
    login varchar(50),
    id    bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY
);
CREATE UNIQUE INDEX users_login ON users (login);
CREATE TABLE zurnal (
    data        timestamp without time zone,
    vremdezur   varchar(50),
    sobyt       varchar(255),
    users_login varchar(50),
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY
);
CREATE INDEX zurnal_users_login_data ON zurnal (users_login, data) INCLUDE (vremdezur, sobyt);
CREATE INDEX zurnal_data ON zurnal (data);
)sql";

QStringList serverTables()
{
    return {QStringLiteral("users"), QStringLiteral("zurnal")};
}

QString quoteServerIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void createServerSchema(db::ServerConnection& connection)
{
    connection.open();
    // Texts are limited in characters; a database in another encoding would count
    // bytes or refuse Cyrillic letters.
    db::ServerStatement encoding(
        connection, QStringLiteral("SELECT pg_catalog.pg_encoding_to_char(encoding) FROM "
                                   "pg_catalog.pg_database WHERE datname = current_database()"));
    const QString name = encoding.step() ? encoding.textAt(0) : QString();
    encoding.exec();
    if (name != QLatin1String("UTF8"))
        throw db::Error(QStringLiteral("The database's encoding is %1; the journal needs UTF8 "
                                       "(createdb -E UTF8 -T template0)")
                            .arg(name.isEmpty() ? QStringLiteral("unknown") : name)
                            .toStdString());
    db::ServerTransaction transaction(connection);
    for (const QString& table : serverTables()) {
        db::ServerStatement exists(
            connection,
            QStringLiteral("SELECT pg_catalog.to_regclass(pg_catalog.quote_ident(?)) IS NOT NULL"));
        exists.bind(1, table);
        if (exists.step() && exists.textAt(0) == QLatin1String("t"))
            throw db::Error(
                QStringLiteral("The database already holds a table '%1'; the schema is built only "
                               "on a database without the program's tables")
                    .arg(table)
                    .toStdString());
        exists.exec();
    }
    connection.execute(ServerSchemaSql);
    transaction.commit();
}

QString serverGrantsSql(db::ServerConnection& connection, const QString& role)
{
    connection.open();
    db::ServerStatement schema(connection, QStringLiteral("SELECT current_schema()"));
    QString schemaName;
    if (schema.step())
        schemaName = schema.textAt(0);
    schema.exec();
    const QString who = quoteServerIdentifier(role);
    QString sql;
    // The public schema is open to every role; another one must be opened to ours.
    if (!schemaName.isEmpty() && schemaName != QLatin1String("public"))
        sql += QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2;\n")
                   .arg(quoteServerIdentifier(schemaName), who);
    sql +=
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON users, zurnal TO %1;\n").arg(who);
    return sql;
}

} // namespace tool
