#pragma once

#include <QString>
#include <QVariant>
#include <memory>

namespace db {

class Connection;
class ServerStatement;
class Session;
class Statement;

// One statement on a connection, whichever engine is behind it: the path the
// datasets take, for callers that read or write rows without a dataset (copies,
// reports, imports). Values are always bound ("?" or ":name"), never spliced into
// the text. Rows come one at a time as the engine gives them.
class SqlStatement
{
public:
    SqlStatement(Connection& connection, const QString& sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // 1-based; values as Statement::bind takes them.
    void bind(int index, const QVariant& value);
    // The first call runs it: true while a row is ready. Throws db::Error.
    bool step();
    // Runs it to the end; the rows it changed.
    int exec();
    // Ready to run again (with other values bound).
    void reset();

    int columnCount();
    bool isNull(int column) const;
    qint64 int64At(int column) const;
    QString textAt(int column) const; // NULL reads as an empty text
    // The UTF-8 bytes of a column, valid until the next step; null for NULL.
    const char* utf8At(int column, int& length) const;

private:
    std::unique_ptr<Statement> file_;
    std::unique_ptr<ServerStatement> server_;
};

// A read transaction on either engine: until it ends, every statement on the
// connection reads the data as they were at one moment, and no writer waits for
// it. Ended (nothing was written) by the destructor.
class Snapshot
{
public:
    explicit Snapshot(Connection& connection);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

private:
    Session& session_;
};

} // namespace db
