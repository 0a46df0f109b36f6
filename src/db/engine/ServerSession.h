#pragma once

#include "db/engine/Internal.h"
#include "db/engine/Session.h"

#include <QHash>
#include <QString>

namespace db {

class ServerConnection;

// Private to src/db: the datasets' view of a server session. Rows are named by the
// tables' identity column; where a result's columns come from is looked up in the
// server's catalogue once per table and session.
class ServerSession : public Session
{
public:
    explicit ServerSession(ServerConnection& connection) : connection_(connection) {}

    std::unique_ptr<Cursor> prepare(const QString& sql) override;
    std::unique_ptr<Cursor> prepareLongRead(const QString& sql) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    bool readsBesideLongRead() const override { return false; }
    void beginSnapshot() override;
    bool ordersBytewise(const QString& table, const QString& column) override;
    bool looksUpEveryRow(const QString& select, const std::function<void(Cursor&)>& bind) override;
    QString identityColumn() const override { return QStringLiteral("id"); }
    QString sameValue(const QString& quotedColumn) const override;
    QString returningIdentity() const override;
    qint64 insertedIdentity(Cursor& insert) override;

    struct TableColumns
    {
        QString table;             // empty: not a table of the search path
        QHash<int, QString> names; // column number -> name
        QHash<int, bool> identity; // column number -> is an identity column
    };
    // A table by its number in the catalogue. Throws db::Error.
    const TableColumns& table(unsigned oid);
    // Forgets what was looked up (a new session may see other tables).
    void forget() { tables_.clear(); }

private:
    ServerConnection& connection_;
    QHash<unsigned, TableColumns> tables_;
    int longReads_ = 0; // cursors declared so far: each has a name of its own
};

} // namespace db
