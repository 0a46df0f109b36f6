#include "JournalCheck.h"

#include "CipherFile.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Statement.h"

namespace tool {
namespace {

QStringList column(db::Connection& connection, const QString& sql, int index)
{
    QStringList values;
    db::Statement statement(connection, sql);
    while (statement.step())
        values << statement.textAt(index);
    return values;
}

qint64 count(db::Connection& connection, const char* sql)
{
    db::Statement statement(connection, QString::fromLatin1(sql));
    return statement.step() ? statement.int64At(0) : 0;
}

QString quoted(const QString& name)
{
    QString text = name;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

struct Index
{
    bool unique = false;
    QStringList columns;
};

QList<Index> indexesOf(db::Connection& connection, const QString& table)
{
    QList<Index> indexes;
    db::Statement list(connection, QStringLiteral("PRAGMA index_list(%1)").arg(quoted(table)));
    while (list.step()) {
        Index index;
        index.unique = list.int64At(2) != 0;
        index.columns = column(
            connection, QStringLiteral("PRAGMA index_info(%1)").arg(quoted(list.textAt(1))), 2);
        indexes.append(index);
    }
    return indexes;
}

bool hasIndexStartingWith(const QList<Index>& indexes, const QStringList& leading, bool unique)
{
    for (const Index& index : indexes) {
        if (unique && (!index.unique || index.columns != leading))
            continue;
        if (index.columns.mid(0, leading.size()) == leading)
            return true;
    }
    return false;
}

} // namespace

QString JournalCheck::firstProblems(int count) const
{
    return (damage + schemaProblems).mid(0, count).join(QStringLiteral("; "));
}

QStringList JournalCheck::schemaProblemsOf(db::Connection& connection)
{
    QStringList problems;
    const QStringList tables = column(
        connection, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), 0);
    const struct
    {
        const char* table;
        QStringList columns;
    } expected[] = {
        {"users", {QStringLiteral("fam"), QStringLiteral("pass"), QStringLiteral("login")}},
        {"zurnal",
         {QStringLiteral("data"), QStringLiteral("vremdezur"), QStringLiteral("sobyt"),
          QStringLiteral("users_login")}},
    };
    for (const auto& table : expected) {
        const QString name = QString::fromLatin1(table.table);
        if (!tables.contains(name)) {
            problems << QStringLiteral("the table %1 is missing").arg(name);
            continue;
        }
        const QStringList present =
            column(connection, QStringLiteral("PRAGMA table_info(%1)").arg(name), 1);
        for (const QString& wanted : table.columns)
            if (!present.contains(wanted))
                problems << QStringLiteral("the table %1 has no column %2").arg(name, wanted);
    }
    if (tables.contains(QLatin1String("users")) &&
        !hasIndexStartingWith(indexesOf(connection, QStringLiteral("users")),
                              {QStringLiteral("login")}, true))
        problems << QStringLiteral("users has no unique index on login");
    if (tables.contains(QLatin1String("zurnal"))) {
        const QList<Index> indexes = indexesOf(connection, QStringLiteral("zurnal"));
        if (!hasIndexStartingWith(indexes, {QStringLiteral("users_login"), QStringLiteral("data")},
                                  false))
            problems << QStringLiteral("zurnal has no index on (users_login, data)");
        if (!hasIndexStartingWith(indexes, {QStringLiteral("data")}, false))
            problems << QStringLiteral("zurnal has no index on (data)");
    }
    return problems;
}

JournalCheck JournalCheck::of(db::Connection& connection)
{
    JournalCheck check;
    check.damage = integrityProblems(connection, 10);
    try {
        check.schemaProblems = schemaProblemsOf(connection);
    } catch (const db::Error& e) {
        check.damage << QString::fromUtf8(e.what());
    }
    if (!check.sound())
        return check;
    try {
        check.users = count(connection, "SELECT count(*) FROM users");
        check.entries = count(connection, "SELECT count(*) FROM zurnal");
        check.entriesWithoutUser =
            count(connection,
                  "SELECT count(*) FROM zurnal WHERE users_login IS NOT NULL AND users_login <> ''"
                  " AND users_login NOT IN (SELECT login FROM users WHERE login IS NOT NULL)");
        check.entriesWithoutDate =
            count(connection, "SELECT count(*) FROM zurnal WHERE data IS NULL OR data = ''");
        check.entriesWithoutOwner =
            count(connection,
                  "SELECT count(*) FROM zurnal WHERE users_login IS NULL OR users_login = ''");
    } catch (const db::Error& e) {
        check.damage << QString::fromUtf8(e.what());
    }
    return check;
}

} // namespace tool
