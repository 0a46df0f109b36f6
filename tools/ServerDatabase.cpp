/*
 * Creates the journal's tables on a PostgreSQL server and builds the SQL that gives the program's
 * role its rights on them. createServerSchema checks the encoding and the absence of the tables
 * before it runs the schema, then looks the role up and runs the text made by serverGrantsSql,
 * which itself only asks the server for the current schema and changes nothing. Both take their
 * table names from schema::tables(), so a table added there is checked for and granted too.
 */
#include "ServerDatabase.h"

#include "Schema.h"
#include "ToolError.h"
#include "db/Error.h"
#include "db/ServerConnection.h"
#include "db/ServerStatement.h"
#include "history/History.h"

#include <QStringList>

namespace tool {

namespace {

QString tableList()
{
    QStringList names;
    for (const schema::Table& table : schema::tables())
        names << table.name;
    return names.join(QStringLiteral(", "));
}

} // namespace

QString quoteServerIdentifier(const QString& name)
{
    QString quoted = name;
    // Inner quotes are doubled before the outer pair is added; in the other order the outer pair
    // would be doubled as well. The name my"role becomes "my""role".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void createServerSchema(db::ServerConnection& connection, const QString& grantTo)
{
    connection.open();
    // Texts are limited in characters; a database in another encoding would count
    // bytes or refuse Cyrillic letters.
    db::ServerStatement encoding(
        connection, QStringLiteral("SELECT pg_catalog.pg_encoding_to_char(encoding) FROM "
                                   "pg_catalog.pg_database WHERE datname = current_database()"));
    // No row leaves the name empty, which fails the comparison below and is reported as unknown.
    const QString name = encoding.step() ? encoding.textAt(0) : QString();
    encoding.exec();
    if (name != QLatin1String("UTF8"))
        throw ToolError(QStringLiteral("The database's encoding is %1; the journal needs UTF8 "
                                       "(createdb -E UTF8 -T template0)")
                            .arg(name.isEmpty() ? QStringLiteral("unknown") : name));
    db::ServerTransaction transaction(connection);
    for (const schema::Table& table : schema::tables()) {
        // to_regclass gives null for a missing relation, where a cast to regclass would raise an
        // error. quote_ident keeps capitals in the name from being folded to lower case.
        db::ServerStatement exists(
            connection,
            QStringLiteral("SELECT pg_catalog.to_regclass(pg_catalog.quote_ident(?)) IS NOT NULL"));
        exists.bind(1, table.name);
        if (exists.step() && exists.textAt(0) == QLatin1String("t"))
            throw ToolError(
                QStringLiteral("The database already holds a table '%1'; the schema is built only "
                               "on a database without the program's tables")
                    .arg(table.name));
        exists.exec();
    }
    connection.execute(schema::serverSql().toUtf8().constData());
    if (!grantTo.isEmpty()) {
        db::ServerStatement role(
            connection, QStringLiteral("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = ?"));
        // pg_roles holds the bare name, so the role is bound unquoted. serverGrantsSql adds the
        // quotes itself; a name quoted beforehand would not match here.
        role.bind(1, grantTo);
        const bool exists = role.step();
        role.exec();
        if (!exists)
            throw ToolError(QStringLiteral("The program's role '%1' does not exist on the server; "
                                           "make it first (createuser --pwprompt %1)")
                                .arg(grantTo));
        connection.execute(serverGrantsSql(connection, grantTo).toUtf8().constData());
    }
    transaction.commit();
}

QString serverGrantsSql(db::ServerConnection& connection, const QString& role)
{
    connection.open();
    db::ServerStatement schemaName(connection, QStringLiteral("SELECT current_schema()"));
    QString current;
    if (schemaName.step())
        current = schemaName.textAt(0);
    schemaName.exec();
    const QString who = quoteServerIdentifier(role);
    QString sql;
    // The public schema is open to every role; another one must be opened to ours.
    if (!current.isEmpty() && current != QLatin1String("public"))
        sql += QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2;\n")
                   .arg(quoteServerIdentifier(current), who);
    // Both values go in through one arg() call, so a percent sign followed by a digit inside a
    // name is not taken for a placeholder.
    sql +=
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO %2;\n").arg(tableList(), who);
    // The history only to read, and its records' hashes through the owner's function:
    // the role can neither change nor delete a record.
    sql += history::serverGrantsSql(who);
    return sql;
}

} // namespace tool
