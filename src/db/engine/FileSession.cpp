/*
 * Gives the datasets an SQLite database to read and write, through cursors that each own a
 * prepared statement. Questions about a column, such as its size or source table, are answered
 * from SQLite's metadata and declared types. Rows are taken singly with step() or copied in bulk
 * by readInto(), which drives the SQLite handle directly. Transactions are plain SQL on the shared
 * connection, so they cover every cursor prepared on it.
 */
#include "db/engine/FileSession.h"

#include "db/Connection.h"
#include "db/RowStore.h"
#include "db/Statement.h"
#include "db/engine/Engine.h"

#include <QRegularExpression>

namespace db {

namespace {

// Matches by substring in either case, so DATE, datetime and TIMESTAMP all count; an empty type
// does not.
bool isDateTimeType(const QString& declared)
{
    return declared.contains(QLatin1String("DATE"), Qt::CaseInsensitive) ||
           declared.contains(QLatin1String("TIME"), Qt::CaseInsensitive);
}

int declaredSize(const QString& declared)
{
    // Takes a lone number in parentheses: VARCHAR(40) gives 40, while DECIMAL(10,2) and TEXT give
    // 0.
    static const QRegularExpression size(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
    const auto match = size.match(declared);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

class FileCursor : public Cursor
{
public:
    FileCursor(Connection& connection, const QString& sql) : statement_(connection, sql) {}

    void bind(int index, const QVariant& value) override { statement_.bind(index, value); }
    bool bind(const QString& name, const QVariant& value) override
    {
        return statement_.bind(name, value);
    }
    void bindCell(int index, const StoredCell& cell) override
    {
        if (cell.null)
            statement_.bindNull(index);
        else
            statement_.bindText(index, cell.bytes);
    }
    bool step() override { return statement_.step(); }
    int exec() override { return statement_.exec(); }
    int columnCount() override { return statement_.columnCount(); }
    QString columnName(int column) override { return statement_.columnName(column); }
    bool isDateTimeColumn(int column) override
    {
        return isDateTimeType(statement_.columnDeclType(column));
    }
    QString columnTypeName(int column) override { return statement_.columnDeclType(column); }
    int columnSize(int column) override { return declaredSize(statement_.columnDeclType(column)); }
    QString originTable(int column) override
    {
        // A table of an attached or temporary database is reported as empty, like an expression,
        // so its name can't be mistaken for one in main.
        return statement_.columnDatabaseName(column) == QLatin1String("main")
                   ? statement_.columnTableName(column)
                   : QString();
    }
    QString originColumn(int column) override { return statement_.columnOriginName(column); }
    bool isRowIdentity(int column) override
    {
        // The rowid reads as the table's INTEGER PRIMARY KEY column when it has one.
        const QByteArray table = originTable(column).toUtf8();
        const QByteArray origin = originColumn(column).toUtf8();
        if (table.isEmpty() || origin.isEmpty())
            return false;
        const char* declared = nullptr;
        int primaryKey = 0;
        const int rc = sqlite3_table_column_metadata(
            statement_.connection().handle(), "main", table.constData(), origin.constData(),
            &declared, nullptr, nullptr, &primaryKey, nullptr);
        // INT PRIMARY KEY is an ordinary column, so the type must be INTEGER in full. For a table
        // without such a key SQLite describes rowid itself as an INTEGER primary key, so the test
        // passes there too.
        return rc == SQLITE_OK && primaryKey &&
               QString::fromUtf8(declared).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) ==
                   0;
    }
    bool isNull(int column) const override { return statement_.isNull(column); }
    qint64 int64At(int column) const override { return statement_.int64At(column); }
    QString textAt(int column) const override { return statement_.textAt(column); }
    const char* utf8At(int column, int& length) const override
    {
        return statement_.utf8At(column, length);
    }

    ReadEnd readInto(RowStore& store, const std::vector<int>& columnOf,
                     const std::vector<FieldKind>& kinds, int rowidColumn, int textOnlyColumn,
                     int maxRows) override
    {
        sqlite3_stmt* stmt = statement_.handle();
        const size_t cells = columnOf.size();
        // The limit is tested before stepping, so no row is fetched and lost: with maxRows 100 and
        // exactly 100 rows left the result is Limit, and the next call returns Done without adding
        // a row.
        for (int n = 0; maxRows < 0 || n < maxRows; ++n) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                return ReadEnd::Done;
            if (rc != SQLITE_ROW)
                throwEngineError(statement_.connection().handle(), rc, QString());
            // Tested before sqlite3_column_text, which may convert the value and so change its
            // reported type, and before beginRow, so a rejected row leaves nothing in the store.
            // Rows stored earlier stay.
            if (textOnlyColumn >= 0) {
                const int type = sqlite3_column_type(stmt, textOnlyColumn);
                if (type != SQLITE_TEXT && type != SQLITE_NULL)
                    return ReadEnd::NotText;
            }
            store.beginRow(rowidColumn >= 0 ? sqlite3_column_int64(stmt, rowidColumn)
                                            : RowStore::NoRowid);
            for (size_t i = 0; i < cells; ++i) {
                // Cells follow the order of columnOf, not of the SELECT: {2, 0} stores column 2
                // first. kinds is indexed by cell too.
                const int c = columnOf[i];
                // NULL reads as a null pointer; an empty text as an empty one.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                if (!text) {
                    // A null pointer also comes back when SQLite runs out of memory; without this
                    // test such a value would be stored as NULL.
                    if (sqlite3_errcode(statement_.connection().handle()) == SQLITE_NOMEM)
                        throw std::bad_alloc();
                    store.addNull();
                    continue;
                }
                // Asked after the text call, so it counts the UTF-8 bytes of that text.
                const int length = sqlite3_column_bytes(stmt, c);
                if (kinds[i] == FieldKind::DateTime)
                    store.addDateText(text, length);
                else
                    store.addText(text, length);
            }
            store.endRow();
        }
        return ReadEnd::Limit;
    }

private:
    Statement statement_;
};

} // namespace

std::unique_ptr<Cursor> FileSession::prepare(const QString& sql)
{
    return std::make_unique<FileCursor>(connection_, sql);
}

void FileSession::begin()
{
    // IMMEDIATE: the busy timeout applies to getting the write lock up front.
    connection_.execute("BEGIN IMMEDIATE");
}

void FileSession::commit()
{
    connection_.execute("COMMIT");
}

void FileSession::rollback() noexcept
{
    // The result code is dropped and nothing is thrown, as noexcept demands; with no transaction
    // open SQLite merely reports an error.
    if (connection_.isConnected())
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void FileSession::beginSnapshot()
{
    // Deferred: the snapshot is taken by the first read, and in write-ahead-log mode
    // it holds up no other copy's writes.
    connection_.execute("BEGIN");
}

bool FileSession::ordersBytewise(const QString& table, const QString& column)
{
    const QByteArray tableUtf8 = table.toUtf8();
    const QByteArray columnUtf8 = column.toUtf8();
    const char* collation = nullptr;
    return sqlite3_table_column_metadata(connection_.handle(), "main", tableUtf8.constData(),
                                         columnUtf8.constData(), nullptr, &collation, nullptr,
                                         nullptr, nullptr) == SQLITE_OK &&
           collation && QByteArray(collation).compare("BINARY", Qt::CaseInsensitive) == 0;
}

bool FileSession::looksUpEveryRow(const QString& select, const std::function<void(Cursor&)>& bind)
{
    // SQLite's query plan, one line a step: "SCAN TABLE t USING INDEX i" walks the
    // whole index and looks each row up; "... USING COVERING INDEX" and "SEARCH ..."
    // do not.
    const auto plan = prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + select);
    // The prefix leaves the placeholders as they were, so the SELECT's own binder fits; the SELECT
    // itself is not run.
    bind(*plan);
    bool walks = false;
    while (plan->step()) {
        const QString detail = plan->textAt(3);
        if (detail.startsWith(QLatin1String("SCAN TABLE")) &&
            detail.contains(QLatin1String(" USING INDEX ")) &&
            !detail.contains(QLatin1String("COVERING")))
            walks = true;
    }
    return walks;
}

QString FileSession::sameValue(const QString& quotedColumn) const
{
    // IS instead of =, because = with NULL on either side is never true and would match no row.
    return quotedColumn + QStringLiteral(" IS ?");
}

qint64 FileSession::insertedIdentity(Cursor& insert)
{
    // The insert must run first: the connection remembers just its latest rowid, so another insert
    // in between would replace it.
    insert.exec();
    return connection_.lastInsertRowid();
}

} // namespace db
