#include "Schema.h"

#include "db/Connection.h"
#include "db/SqlStatement.h"
#include "history/History.h"

namespace tool::schema {

namespace {

// Dates are timestamps (ISO text in the file, which sorts as dates do); texts are
// counted in characters on both engines. The per-user index carries the journal's
// other columns: the administrator re-opens one user's journal on every keystroke,
// and reading the rows straight out of the index touches a few hundred consecutive
// pages instead of one scattered table page per row (see the benchmark
// figures in docs/performance.md).
const QList<Table> Tables = {
    {QStringLiteral("users"),
     {{QStringLiteral("fam"), false, 50},
      {QStringLiteral("pass"), false, 50},
      {QStringLiteral("login"), false, 50}},
     {{QStringLiteral("users_login"), true, {QStringLiteral("login")}, {}}}},
    {QStringLiteral("zurnal"),
     {{QStringLiteral("data"), true, 0},
      {QStringLiteral("vremdezur"), false, 50},
      {QStringLiteral("sobyt"), false, 255},
      {QStringLiteral("users_login"), false, 50}},
     {{QStringLiteral("zurnal_users_login_data"),
       false,
       {QStringLiteral("users_login"), QStringLiteral("data")},
       {QStringLiteral("vremdezur"), QStringLiteral("sobyt")}},
      {QStringLiteral("zurnal_data"), false, {QStringLiteral("data")}, {}}}},
};

enum class Engine
{
    File,
    Server
};

QString typeOf(const Column& column, Engine engine)
{
    if (column.dateTime)
        return engine == Engine::File ? QStringLiteral("DATETIME")
                                      : QStringLiteral("timestamp without time zone");
    return (engine == Engine::File ? QStringLiteral("VARCHAR(%1)") : QStringLiteral("varchar(%1)"))
        .arg(column.size);
}

QString ddl(Engine engine)
{
    QString sql;
    for (const Table& table : Tables) {
        QStringList columns;
        int width = 0;
        for (const Column& column : table.columns)
            width = std::max(width, int(column.name.size()));
        for (const Column& column : table.columns)
            columns << QStringLiteral("    %1 %2")
                           .arg(column.name.leftJustified(width), typeOf(column, engine));
        // The identity column names the rows for updates and deletes; nobody writes
        // it. It comes last, so the columns read in the file's order.
        if (engine == Engine::Server)
            columns << QStringLiteral("    %1 bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY")
                           .arg(QStringLiteral("id").leftJustified(width));
        sql += QStringLiteral("CREATE TABLE %1 (\n%2\n);\n")
                   .arg(table.name, columns.join(QStringLiteral(",\n")));
        for (const Index& index : table.indexes) {
            QString columnsSql = index.keys.join(QStringLiteral(", "));
            if (!index.carried.isEmpty()) {
                if (engine == Engine::File)
                    columnsSql += QStringLiteral(", ") + index.carried.join(QStringLiteral(", "));
                else
                    columnsSql +=
                        QStringLiteral(") INCLUDE (") + index.carried.join(QStringLiteral(", "));
            }
            sql += QStringLiteral("CREATE %1INDEX %2 ON %3 (%4);\n")
                       .arg(index.unique ? QStringLiteral("UNIQUE ") : QString(), index.name,
                            table.name, columnsSql);
        }
    }
    return sql;
}

QString quoted(const QString& name)
{
    QString text = name;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The first column of every row; the value goes into the first placeholder if any.
QStringList strings(db::Connection& connection, const QString& sql, const QString& value = {},
                    int column = 0)
{
    QStringList result;
    db::SqlStatement statement(connection, sql);
    if (!value.isNull())
        statement.bind(1, value);
    while (statement.step())
        result << statement.textAt(column);
    return result;
}

// An index as the engine keeps it: unique or not, its key columns in order.
struct Kept
{
    bool unique = false;
    QStringList keys;
};

QList<Kept> indexesOf(db::Connection& connection, const QString& table)
{
    QList<Kept> kept;
    if (connection.isServer()) {
        db::SqlStatement list(
            connection,
            QStringLiteral(
                "SELECT i.indisunique, "
                "pg_catalog.array_to_string(ARRAY(SELECT a.attname FROM "
                "pg_catalog.generate_series(0, i.indnkeyatts - 1) AS k JOIN "
                "pg_catalog.pg_attribute "
                "a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[k] ORDER BY k), ',') "
                "FROM pg_catalog.pg_index i WHERE i.indrelid = pg_catalog.to_regclass(?) "
                "AND i.indpred IS NULL AND i.indexprs IS NULL"));
        list.bind(1, table);
        while (list.step())
            kept.append({list.textAt(0) == QLatin1String("t"),
                         list.textAt(1).split(QLatin1Char(','), Qt::SkipEmptyParts)});
        return kept;
    }
    // The engine (SQLite 3.15) has no table-valued pragmas yet: the names go into
    // the text, quoted.
    QList<std::pair<QString, bool>> names;
    {
        db::SqlStatement list(connection,
                              QStringLiteral("PRAGMA index_list(%1)").arg(quoted(table)));
        while (list.step())
            names.append({list.textAt(1), list.int64At(2) != 0});
    }
    for (const auto& [name, unique] : names) {
        QStringList keys;
        db::SqlStatement info(connection,
                              QStringLiteral("PRAGMA index_info(%1)").arg(quoted(name)));
        while (info.step())
            keys << info.textAt(2);
        kept.append({unique, keys});
    }
    return kept;
}

// An index of the engine serves the described one when its keys begin with the
// described keys (a unique one: are exactly them, or the uniqueness means another
// thing).
bool served(const QList<Kept>& kept, const Index& wanted)
{
    for (const Kept& index : kept) {
        if (wanted.unique && (!index.unique || index.keys != wanted.keys))
            continue;
        if (index.keys.mid(0, wanted.keys.size()) == wanted.keys)
            return true;
    }
    return false;
}

} // namespace

QStringList Table::columnNames() const
{
    QStringList names;
    for (const Column& column : columns)
        names << column.name;
    return names;
}

const QList<Table>& tables()
{
    return Tables;
}

const Table& table(const QString& name)
{
    for (const Table& table : Tables)
        if (table.name == name)
            return table;
    Q_UNREACHABLE();
}

QString fileSql()
{
    return ddl(Engine::File) + history::fileSql();
}

QString serverSql()
{
    return ddl(Engine::Server) + history::serverSql();
}

QStringList problems(db::Connection& connection)
{
    connection.open();
    const bool server = connection.isServer();
    QStringList found;
    for (const Table& table : Tables) {
        const QStringList present =
            server ? strings(connection,
                             QStringLiteral("SELECT a.attname FROM pg_catalog.pg_attribute a "
                                            "WHERE a.attrelid = pg_catalog.to_regclass(?) "
                                            "AND a.attnum > 0 AND NOT a.attisdropped"),
                             table.name)
                   : strings(connection,
                             QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table.name)),
                             QString(), 1);
        if (present.isEmpty()) {
            found << QStringLiteral("the table %1 is missing").arg(table.name);
            continue;
        }
        for (const Column& column : table.columns)
            if (!present.contains(column.name))
                found
                    << QStringLiteral("the table %1 has no column %2").arg(table.name, column.name);
        const QList<Kept> kept = indexesOf(connection, table.name);
        for (const Index& index : table.indexes)
            if (!served(kept, index))
                found << (index.unique
                              ? QStringLiteral("%1 has no unique index on %2")
                                    .arg(table.name, index.keys.join(QStringLiteral(", ")))
                              : QStringLiteral("%1 has no index on (%2)")
                                    .arg(table.name, index.keys.join(QStringLiteral(", "))));
    }
    return found;
}

} // namespace tool::schema
