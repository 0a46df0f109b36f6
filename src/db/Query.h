#pragma once

#include "db/Dataset.h"
#include "db/Params.h"

#include <QStringList>

namespace db {

// A dataset over an SQL text whose ":name" placeholders are bound as values.
class Query : public Dataset
{
    Q_OBJECT

public:
    explicit Query(QObject* parent = nullptr) : Dataset(parent) {}

    // The SQL text as lines. Changing it closes the query and rebuilds the
    // parameter collection from the placeholders of the new text.
    const QStringList& sql() const { return sql_; }
    void clearSql();
    void addSql(const QString& line);
    void setSql(const QString& text);

    Params& params() { return params_; }
    const Params& params() const { return params_; }

protected:
    QString selectSql() const override;
    QString selectSqlWithRowid(const QString& identity) const override;
    void bindSelectParameters(Cursor& statement) const override;
    QString updateTable() const override;

private:
    void sqlChanged();
    QStringList sql_;
    Params params_;
};

} // namespace db
