#pragma once

#include "db/Field.h"
#include "db/engine/Internal.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

namespace db {

class RowStore;
struct StoredCell;

// Private to src/db: one statement as the datasets use it, on either engine.
class Cursor
{
public:
    virtual ~Cursor() = default;

    // 1-based; ":name" or "name". Values as Statement::bind takes them.
    virtual void bind(int index, const QVariant& value) = 0;
    virtual bool bind(const QString& name, const QVariant& value) = 0;
    // A cell as it was read, byte for byte (the optimistic checks bind these).
    virtual void bindCell(int index, const StoredCell& cell) = 0;
    // The first call runs it; true while a row is ready. Throws db::Error.
    virtual bool step() = 0;
    // Runs it to the end; the rows it changed.
    virtual int exec() = 0;

    virtual int columnCount() = 0;
    virtual QString columnName(int column) = 0;
    virtual bool isDateTimeColumn(int column) = 0;
    // The declared type for messages; empty for an expression.
    virtual QString columnTypeName(int column) = 0;
    virtual int columnSize(int column) = 0; // characters of a sized text type, else 0
    // The table of the main database a column is read from, and its name there;
    // empty for an expression or another database's table.
    virtual QString originTable(int column) = 0;
    virtual QString originColumn(int column) = 0;
    // Whether the column is its table's row identity (the file's rowid, the server's
    // identity column).
    virtual bool isRowIdentity(int column) = 0;

    virtual bool isNull(int column) const = 0;
    virtual qint64 int64At(int column) const = 0;
    virtual QString textAt(int column) const = 0;
    // The bytes of a column, valid until the next step; null for NULL.
    virtual const char* utf8At(int column, int& length) const = 0;

    // Why readInto stopped.
    enum class ReadEnd
    {
        Done,   // no row is left
        Limit,  // maxRows rows were read; more may follow
        NotText // a value of textOnlyColumn is neither text nor NULL (its row is not stored)
    };
    // The remaining rows, or at most maxRows of them (-1: no limit), into the store
    // (see ServerStatement::readInto).
    virtual ReadEnd readInto(RowStore& store, const std::vector<int>& columnOf,
                             const std::vector<FieldKind>& kinds, int rowidColumn,
                             int textOnlyColumn = -1, int maxRows = -1) = 0;
    // Where the engine reads one statement at a time (a server session), the rows of
    // the batch under way, so that another cursor of the session may read next.
    virtual void finishBatch(RowStore&, const std::vector<int>&, const std::vector<FieldKind>&, int)
    {
    }
};

// Private to src/db: what the datasets need of a connection's engine, the file's or
// the server's. The forms and the data module never see it.
class Session
{
public:
    virtual ~Session() = default;

    virtual std::unique_ptr<Cursor> prepare(const QString& sql) = 0;
    // A SELECT whose rows are read a few at a time over a long while, inside a
    // snapshot (beginSnapshot() comes before its first step): between two readings
    // the session does not hold the engine's whole result, and a reading stopped
    // half-way ends without disturbing the session's next statement.
    virtual std::unique_ptr<Cursor> prepareLongRead(const QString& sql) { return prepare(sql); }

    // A write transaction.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // A read transaction: until rollback(), every statement reads the data as they
    // were at one moment, and no writer waits for it.
    virtual void beginSnapshot() = 0;
    // Whether another statement may run while a long read is paused between two
    // readings (a server session streams one result at a time).
    virtual bool readsBesideLongRead() const { return true; }

    // Whether the engine orders a table column's texts byte for byte, as the rows
    // sorted in memory are ordered. False when it cannot tell.
    virtual bool ordersBytewise(const QString& table, const QString& column) = 0;
    // Whether the engine would run this SELECT as a walk over the whole table through
    // an index that does not cover it, looking up every row on a page of its own
    // (then reading the table in its stored order and sorting in memory costs a
    // fraction). bind gives the statement's parameters. False when it cannot tell.
    virtual bool looksUpEveryRow(const QString& select,
                                 const std::function<void(Cursor&)>& bind) = 0;

    // The name the row identity is selected and addressed by.
    virtual QString identityColumn() const = 0;
    // "<column> matches the bound value, NULL matching NULL", with one "?".
    virtual QString sameValue(const QString& quotedColumn) const = 0;
    // Added to an INSERT so that insertedIdentity() can read the new row's identity.
    virtual QString returningIdentity() const = 0;
    // The identity of the row the INSERT just wrote (run by this call when the
    // INSERT returns it).
    virtual qint64 insertedIdentity(Cursor& insert) = 0;
};

// Rolls back unless committed; never throws from the destructor.
class SessionTransaction
{
public:
    explicit SessionTransaction(Session& session) : session_(session) { session_.begin(); }
    ~SessionTransaction()
    {
        if (open_)
            session_.rollback();
    }
    SessionTransaction(const SessionTransaction&) = delete;
    SessionTransaction& operator=(const SessionTransaction&) = delete;
    void commit()
    {
        session_.commit();
        open_ = false;
    }

private:
    Session& session_;
    bool open_ = true;
};

} // namespace db
