#pragma once

#include "db/Field.h" // toIsoText: the text dates are bound as

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

struct sqlite3_stmt;

namespace db {

class Connection;
class StatementCache;

// One prepared statement (RAII over sqlite3_stmt). Values are always bound, never
// spliced into the text. Not copyable; finalised by the destructor.
class Statement
{
public:
    Statement(Connection& connection, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binding: index is 1-based; a null or invalid QVariant binds NULL, QDateTime and
    // QDate bind the ISO text "YYYY-MM-DD HH:MM:SS" of their own date and time,
    // integers bind as integers, anything else as text.
    void bind(int index, const QVariant& value);
    // Text given as bytes, bound as they are (no conversion, valid UTF-8 or not).
    void bindText(int index, const QByteArray& utf8);
    void bindNull(int index);
    // ":name" (or "name") placeholders; returns false when the text has no such one.
    bool bind(const QString& name, const QVariant& value);
    int parameterIndex(const QString& name) const;

    // Steps once: true when a row is ready, false when done. Throws db::Error.
    bool step();
    // Steps until done; returns the rows changed by the statement.
    int exec();
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    QString columnDeclType(int column) const;  // empty for expressions
    QString columnTableName(int column) const; // empty for expressions
    QString columnOriginName(int column) const;
    QString columnDatabaseName(int column) const;

    bool isNull(int column) const;
    qint64 int64At(int column) const;
    QString textAt(int column) const; // NULL reads as an empty text
    // The UTF-8 bytes of a column, valid until the next step (no copy).
    const char* utf8At(int column, int& length) const;
    QVariant valueAt(int column) const; // NULL, qint64, double or QString

    sqlite3_stmt* handle() const { return stmt_; }
    Connection& connection() const { return connection_; }

private:
    Connection& connection_;
    std::shared_ptr<StatementCache> cache_;
    QByteArray sql_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction, on the file (BEGIN IMMEDIATE, so the busy timeout applies to
// getting the write lock up front) or on the server the connection is on. Rolls back
// unless committed; the destructor never throws.
class Transaction
{
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool open_ = false;
};

} // namespace db
