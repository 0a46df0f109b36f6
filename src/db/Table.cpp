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

QString Table::selectSqlWithRowid() const
{
    if (tableName_.isEmpty())
        return QString();
    return QStringLiteral("SELECT rowid, * FROM %1").arg(sqltext::quoteIdentifier(tableName_));
}

} // namespace db
