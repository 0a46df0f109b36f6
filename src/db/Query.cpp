#include "db/Query.h"

#include "db/SqlText.h"
#include "db/engine/Session.h"

namespace db {

void Query::clearSql()
{
    sql_.clear();
    sqlChanged();
}

void Query::addSql(const QString& line)
{
    sql_.append(line);
    sqlChanged();
}

void Query::setSql(const QString& text)
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    sql_ = normalised.isEmpty() ? QStringList() : normalised.split(QLatin1Char('\n'));
    sqlChanged();
}

void Query::sqlChanged()
{
    // As the classic components do: a new text closes the query and gives it a new
    // parameter collection, every parameter without a value.
    close();
    params_.clear();
    for (const QString& name : Params::parsePlaceholders(selectSql()))
        params_.add(name);
}

QString Query::selectSql() const
{
    return sql_.join(QLatin1Char('\n'));
}

QString Query::selectSqlWithRowid(const QString& identity) const
{
    return sqltext::withRowid(selectSql(), identity);
}

void Query::bindSelectParameters(Cursor& statement) const
{
    // Values are always bound by name; a parameter the text does not use is ignored,
    // a placeholder without a parameter stays NULL.
    for (int i = 0; i < params_.count(); ++i)
        statement.bind(params_.at(i).name, params_.at(i).value);
}

QString Query::updateTable() const
{
    return QString();
}

} // namespace db
