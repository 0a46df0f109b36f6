#include "db/engine/ServerSession.h"

#include "db/Error.h"
#include "db/RowStore.h"
#include "db/ServerConnection.h"
#include "db/ServerStatement.h"

namespace db {

namespace {

class ServerCursor : public Cursor
{
public:
    ServerCursor(ServerSession& session, ServerConnection& connection, const QString& sql)
        : session_(session), statement_(connection, sql)
    {
    }

    void bind(int index, const QVariant& value) override { statement_.bind(index, value); }
    bool bind(const QString& name, const QVariant& value) override
    {
        return statement_.bind(name, value);
    }
    void bindCell(int index, const StoredCell& cell) override
    {
        if (cell.null)
            statement_.bind(index, QVariant());
        else
            statement_.bindText(index, cell.bytes);
    }
    bool step() override { return statement_.step(); }
    int exec() override { return statement_.exec(); }
    int columnCount() override { return statement_.columnCount(); }
    QString columnName(int column) override { return statement_.columnName(column); }
    bool isDateTimeColumn(int column) override { return statement_.isDateTimeColumn(column); }
    QString columnTypeName(int column) override
    {
        // Spelt as the file's schema spells its types, so messages read alike.
        return statement_.isDateTimeColumn(column) ? QStringLiteral("TIMESTAMP")
               : statement_.columnSize(column) > 0
                   ? QStringLiteral("VARCHAR(%1)").arg(statement_.columnSize(column))
                   : QString();
    }
    int columnSize(int column) override { return statement_.columnSize(column); }
    QString originTable(int column) override
    {
        const unsigned oid = statement_.columnTableOid(column);
        return oid ? session_.table(oid).table : QString();
    }
    QString originColumn(int column) override
    {
        const unsigned oid = statement_.columnTableOid(column);
        return oid ? session_.table(oid).names.value(statement_.columnTableColumn(column))
                   : QString();
    }
    bool isRowIdentity(int column) override
    {
        const unsigned oid = statement_.columnTableOid(column);
        return oid && session_.table(oid).identity.value(statement_.columnTableColumn(column));
    }
    bool isNull(int column) const override { return statement_.isNull(column); }
    qint64 int64At(int column) const override { return statement_.int64At(column); }
    QString textAt(int column) const override { return statement_.textAt(column); }
    const char* utf8At(int column, int& length) const override
    {
        return statement_.utf8At(column, length);
    }
    ReadEnd readInto(RowStore& store, const std::vector<int>& columnOf,
                     const std::vector<FieldKind>& kinds, int rowidColumn, int,
                     int maxRows) override
    {
        // The server sends every value of a column as its one type: no NotText here.
        return statement_.readInto(store, columnOf, kinds, rowidColumn, maxRows) ? ReadEnd::Done
                                                                                 : ReadEnd::Limit;
    }

protected:
    ServerSession& session_;
    ServerStatement statement_;
};

// A SELECT read through a cursor of the server's, a batch of rows per FETCH: the
// server plans it for its first rows (the first screen comes at once, not after the
// whole result is sorted), holds the rest, and the session is free again between
// two batches. The cursor lives in the session's snapshot and goes with it. The
// columns are those of the SELECT itself, described without running it.
class LongReadCursor : public ServerCursor
{
public:
    // `name`: the cursor's, unique among those of the session's snapshot.
    LongReadCursor(ServerSession& session, ServerConnection& connection, const QString& sql,
                   const QString& name)
        : ServerCursor(session, connection, sql),
          declare_(connection, QStringLiteral("DECLARE %1 NO SCROLL CURSOR FOR ").arg(name) + sql),
          fetch_(connection, QStringLiteral("FETCH FORWARD %1 FROM %2").arg(BatchRows).arg(name))
    {
    }
    ~LongReadCursor() override
    {
        // A batch stopped half-way is read to its end (a few thousand rows at most),
        // so the session is ready for the rollback that ends the snapshot.
        fetch_.drain();
    }
    LongReadCursor(const LongReadCursor&) = delete;
    LongReadCursor& operator=(const LongReadCursor&) = delete;

    void bind(int index, const QVariant& value) override
    {
        ServerCursor::bind(index, value);
        declare_.bind(index, value);
    }
    bool bind(const QString& name, const QVariant& value) override
    {
        declare_.bind(name, value);
        return ServerCursor::bind(name, value);
    }
    void bindCell(int index, const StoredCell& cell) override
    {
        ServerCursor::bindCell(index, cell);
        if (cell.null)
            declare_.bind(index, QVariant());
        else
            declare_.bindText(index, cell.bytes);
    }
    bool step() override
    {
        while (next()) {
            if (fetch_.step()) {
                ++inBatch_;
                return true;
            }
            endBatch();
        }
        return false;
    }
    int exec() override
    {
        int rows = 0;
        while (step())
            ++rows;
        return rows;
    }
    bool isNull(int column) const override { return fetch_.isNull(column); }
    qint64 int64At(int column) const override { return fetch_.int64At(column); }
    QString textAt(int column) const override { return fetch_.textAt(column); }
    const char* utf8At(int column, int& length) const override
    {
        return fetch_.utf8At(column, length);
    }
    ReadEnd readInto(RowStore& store, const std::vector<int>& columnOf,
                     const std::vector<FieldKind>& kinds, int rowidColumn, int,
                     int maxRows) override
    {
        int read = 0;
        while ((maxRows < 0 || read < maxRows) && next()) {
            const int before = store.count();
            const bool ended = fetch_.readInto(store, columnOf, kinds, rowidColumn,
                                               maxRows < 0 ? -1 : maxRows - read);
            const int got = store.count() - before;
            read += got;
            inBatch_ += got;
            if (ended)
                endBatch();
        }
        return done_ ? ReadEnd::Done : ReadEnd::Limit;
    }

    // The session reads one statement at a time: another cursor of the snapshot can
    // read only once this one's batch is in.
    void finishBatch(RowStore& store, const std::vector<int>& columnOf,
                     const std::vector<FieldKind>& kinds, int rowidColumn) override
    {
        if (done_ || inBatch_ == 0)
            return; // no batch under way
        const int before = store.count();
        const bool ended = fetch_.readInto(store, columnOf, kinds, rowidColumn, -1);
        inBatch_ += store.count() - before;
        if (ended)
            endBatch();
    }

private:
    static constexpr int BatchRows = 4096;

    // Declares the cursor on the first call; false once every row was read.
    bool next()
    {
        if (done_)
            return false;
        if (!declared_) {
            // Planned for the whole table, the read would be compiled to machine
            // code first: 30-50 ms before the first row for a plain scan that
            // gains little by it. For this transaction only.
            declare_.connection().execute("SET LOCAL jit = off");
            declare_.exec();
            declared_ = true;
        }
        return true;
    }
    // A batch shorter than asked for was the last one.
    void endBatch()
    {
        if (inBatch_ < BatchRows)
            done_ = true;
        fetch_.reset();
        inBatch_ = 0;
    }

    ServerStatement declare_;
    ServerStatement fetch_;
    int inBatch_ = 0;
    bool declared_ = false;
    bool done_ = false;
};

} // namespace

std::unique_ptr<Cursor> ServerSession::prepare(const QString& sql)
{
    return std::make_unique<ServerCursor>(*this, connection_, sql);
}

std::unique_ptr<Cursor> ServerSession::prepareLongRead(const QString& sql)
{
    return std::make_unique<LongReadCursor>(
        *this, connection_, sql, QStringLiteral("loventar_long_read_%1").arg(++longReads_));
}

void ServerSession::begin()
{
    connection_.execute("BEGIN");
}

void ServerSession::commit()
{
    connection_.execute("COMMIT");
}

void ServerSession::rollback() noexcept
{
    if (!connection_.isConnected())
        return;
    try {
        connection_.execute("ROLLBACK");
    } catch (...) {
        // A session the server dropped has rolled back on its own.
    }
}

void ServerSession::beginSnapshot()
{
    // The server's own snapshot: one for the whole transaction, not one per statement.
    connection_.execute("BEGIN ISOLATION LEVEL REPEATABLE READ");
}

bool ServerSession::ordersBytewise(const QString&, const QString&)
{
    // Collations are the server's to choose; the server plans its own reading and
    // nothing is sorted in memory in its place.
    return false;
}

bool ServerSession::looksUpEveryRow(const QString&, const std::function<void(Cursor&)>&)
{
    // The server plans its own reading (see ordersBytewise).
    return false;
}

QString ServerSession::sameValue(const QString& quotedColumn) const
{
    // Equality of texts under a deterministic collation is byte for byte here.
    return quotedColumn + QStringLiteral(" IS NOT DISTINCT FROM ?");
}

QString ServerSession::returningIdentity() const
{
    return QStringLiteral(" RETURNING ") + identityColumn();
}

qint64 ServerSession::insertedIdentity(Cursor& insert)
{
    if (!insert.step())
        throw Error("The server gave no identity for the new row");
    const qint64 id = insert.int64At(0);
    insert.exec();
    return id;
}

const ServerSession::TableColumns& ServerSession::table(unsigned oid)
{
    const auto found = tables_.constFind(oid);
    if (found != tables_.constEnd())
        return found.value();
    TableColumns columns;
    // Only plain tables that the search path shows by their bare name are written
    // to by name; anything else reads as an expression.
    ServerStatement lookup(
        connection_,
        QStringLiteral(
            "SELECT c.relname, a.attnum, a.attname, a.attidentity <> '' "
            "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
            "WHERE c.oid = ? AND c.relkind IN ('r', 'p') AND pg_catalog.pg_table_is_visible(c.oid) "
            "AND a.attnum > 0 AND NOT a.attisdropped"));
    lookup.bind(1, static_cast<qint64>(oid));
    while (lookup.step()) {
        columns.table = lookup.textAt(0);
        const int number = static_cast<int>(lookup.int64At(1));
        columns.names.insert(number, lookup.textAt(2));
        columns.identity.insert(number, lookup.textAt(3) == QLatin1String("t"));
    }
    return tables_.insert(oid, columns).value();
}

} // namespace db
