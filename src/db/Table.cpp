/*
 * Builds the SELECT statements that read one whole table, quoting its name as an identifier.
 */
#include "db/Table.h"

#include "db/SqlText.h"

namespace db {

void Table::setTableName(const QString& name)
{
    requireInactive();
    tableName_ = name;
}

QString Table::selectSql() const
{
    if (tableName_.isEmpty())
        fail(QStringLiteral("No table name is given"));
    return QStringLiteral("SELECT * FROM %1").arg(sqltext::quoteIdentifier(tableName_));
}

QString Table::selectSqlWithRowid(const QString& identity) const
{
    // Unlike selectSql(), which calls fail() here, an empty name yields an empty string.
    if (tableName_.isEmpty())
        return QString();
    return QStringLiteral("SELECT %1, * FROM %2")
        .arg(identity, sqltext::quoteIdentifier(tableName_));
}

} // namespace db
