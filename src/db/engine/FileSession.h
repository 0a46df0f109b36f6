/*
 * Runs the datasets' statements and transactions on one SQLite connection, naming rows by rowid.
 * An INSERT gets no returning clause here, so the new row's identity is read from the connection
 * once the statement has run.
 */
#pragma once

#include "db/engine/Internal.h"
#include "db/engine/Session.h"

namespace db {

class Connection;

// Private to src/db: the datasets' view of an SQLCipher file.
class FileSession : public Session
{
public:
    explicit FileSession(Connection& connection) : connection_(connection) {}

    std::unique_ptr<Cursor> prepare(const QString& sql) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    void beginSnapshot() override;
    bool ordersBytewise(const QString& table, const QString& column) override;
    bool looksUpEveryRow(const QString& select, const std::function<void(Cursor&)>& bind) override;
    QString identityColumn() const override { return QStringLiteral("rowid"); }
    QString sameValue(const QString& quotedColumn) const override;
    QString returningIdentity() const override { return QString(); }
    qint64 insertedIdentity(Cursor& insert) override;

private:
    // Held by reference, so the connection must outlive this session.
    Connection& connection_;
};

} // namespace db
