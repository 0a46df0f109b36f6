/*
 * A dataset defined by a table name alone: both SELECT texts and the update target derive from
 * that single string.
 */
#pragma once

#include "db/Dataset.h"

namespace db {

// Every row of one table.
class Table : public Dataset
{
    Q_OBJECT

public:
    explicit Table(QObject* parent = nullptr) : Dataset(parent) {}
    void setTableName(const QString& name); // refused while open
    const QString& tableName() const { return tableName_; }

protected:
    QString selectSql() const override;
    QString selectSqlWithRowid(const QString& identity) const override;
    QString updateTable() const override { return tableName_; }

private:
    // Empty until setTableName() is called.
    QString tableName_;
};

} // namespace db
