#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace db {
class Connection;
}

namespace tool {

// The journal's tables, columns and indexes, described once. The file's DDL, the
// server's DDL, the columns the copies, backups and imports move and what "check"
// expects all come from here, so a table or an index added here is added
// everywhere at once.
namespace schema {

struct Column
{
    QString name;
    bool dateTime = false; // else text of at most `size` characters
    int size = 0;
};

struct Index
{
    QString name;
    bool unique = false;
    QStringList keys;
    // Carried in the index for reading one user's rows from the index alone; the
    // server keeps them as INCLUDE columns, the file as further keys.
    QStringList carried;
};

struct Table
{
    QString name;
    QList<Column> columns;
    QList<Index> indexes;

    QStringList columnNames() const;
};

// The program's tables, in the order they are made and copied: users, zurnal.
const QList<Table>& tables();
const Table& table(const QString& name);

// The DDL of a new file (SQLite) and of a new server database (PostgreSQL). On the
// server each table has an identity column `id` last, in the part the file's rowid
// plays.
QString fileSql();
QString serverSql();

// What a journal lacks of the schema on either engine: missing tables, columns and
// indexes, one line each; empty when it has everything. Throws db::Error when the
// engine cannot be asked.
QStringList problems(db::Connection& connection);

} // namespace schema

} // namespace tool
