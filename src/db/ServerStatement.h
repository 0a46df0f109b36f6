#pragma once

#include "db/Field.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

struct pg_result;

namespace db {

class RowStore;
class ServerConnection;

// One statement on a server session, shaped like the file's Statement: values are
// always bound (":name" and "?" placeholders, sent apart from the text), never
// spliced in. Rows come one at a time as the server sends them, so a million-row
// result never sits twice in memory. A session reads one statement at a time: the
// next one waits until this one has read its last row or was reset.
class ServerStatement
{
public:
    ServerStatement(ServerConnection& connection, const QString& sql);
    ~ServerStatement();
    ServerStatement(const ServerStatement&) = delete;
    ServerStatement& operator=(const ServerStatement&) = delete;

    // Binding: index is 1-based in order of the placeholders (a name used twice is
    // one parameter). A null or invalid QVariant binds NULL, a QDateTime its ISO
    // text "YYYY-MM-DD HH:MM:SS", numbers as numbers, anything else as text; the
    // server gives each value the type its place in the SQL asks for.
    void bind(int index, const QVariant& value);
    // ":name" (or "name"); returns false when the text has no such placeholder.
    bool bind(const QString& name, const QVariant& value);
    // Text given as bytes, sent as they are.
    void bindText(int index, const QByteArray& utf8);
    int parameterIndex(const QString& name) const; // 0 when absent
    int parameterCount() const { return static_cast<int>(names_.size()); }

    // The first call runs the statement. True when a row is ready, false when done.
    // Throws db::Error.
    bool step();
    // Runs it to the end; returns the rows it changed (or returned).
    int exec();
    // Stops a reading half-way (the server is asked to cancel it); bindings stay.
    void reset() noexcept;
    // Takes in and drops whatever the server still sends for this statement, without
    // a cancel request (which travels apart and may reach the session's next
    // statement instead): for a result known to be short. Bindings stay.
    void drain() noexcept;

    // The result's columns. Asked before the first step, the server describes the
    // statement without running it, so that other statements may still run on the
    // session before this one reads its rows.
    int columnCount();
    QString columnName(int column);
    bool isDateTimeColumn(int column);
    int columnSize(int column);          // characters of varchar(n)/char(n), else 0
    unsigned columnTableOid(int column); // 0 for expressions
    int columnTableColumn(int column);   // the table's column number, 0 for expressions

    bool isNull(int column) const;
    qint64 int64At(int column) const;
    QString textAt(int column) const;                  // NULL reads as an empty text
    const char* utf8At(int column, int& length) const; // valid until the next step
    QVariant valueAt(int column) const;                // NULL, qint64, double or QString

    // Reads the remaining rows, or at most maxRows of them (-1: no limit), into the
    // store: the row's identity from rowidColumn (-1: none) and one cell per entry of
    // columnOf, kept as kinds says. True when no row is left. Throws db::Error.
    bool readInto(RowStore& store, const std::vector<int>& columnOf,
                  const std::vector<FieldKind>& kinds, int rowidColumn, int maxRows = -1);

    ServerConnection& connection() const { return connection_; }

private:
    struct ResultFree
    {
        void operator()(pg_result* result) const noexcept;
    };
    using Result = std::unique_ptr<pg_result, ResultFree>;
    void start();
    void describe();
    bool fetch();
    void finish() noexcept;
    [[noreturn]] void failWith(pg_result* result);
    pg_result* meta();
    pg_result* row() const { return row_ ? row_.get() : first_.get(); }

    ServerConnection& connection_;
    QByteArray sql_;
    std::vector<QString> names_; // per parameter: its name, empty for "?"
    std::vector<QByteArray> values_;
    std::vector<char> nulls_;
    std::vector<int> formats_; // 1: binary (bytes), 0: text
    enum class Phase
    {
        Idle,
        Reading,
        Done
    } phase_ = Phase::Idle;
    bool firstPending_ = false;            // the first row is fetched but not yet stepped to
    std::shared_ptr<pg_result> described_; // the columns, described before running
    Result first_;                         // the first result: the columns, and the first row
    Result row_;                           // later rows
    int affected_ = 0;
};

// A transaction on a server session; rolls back unless committed. The destructor
// never throws.
class ServerTransaction
{
public:
    explicit ServerTransaction(ServerConnection& connection);
    ~ServerTransaction();
    ServerTransaction(const ServerTransaction&) = delete;
    ServerTransaction& operator=(const ServerTransaction&) = delete;
    void commit();

private:
    ServerConnection& connection_;
    bool open_ = false;
};

} // namespace db
