/*
 * Streams rows to the server over a single COPY command: the constructor starts it, add() builds
 * rows in a buffer that leaves in chunks of whole rows, and finish() ends it and reads the count.
 * open_ records that the session is in copy mode, in which it takes no ordinary statement. An
 * object destroyed while open_ is still set makes the copy fail on purpose, so rows count only
 * once finish() has returned.
 */
#include "db/ServerCopy.h"

#include "db/ServerConnection.h"
#include "db/SqlText.h"
#include "db/engine/ServerEngine.h"

namespace db {

namespace {

// Large enough that the round trips vanish, small enough to stay in the cache.
constexpr qsizetype SendAt = 256 * 1024;

// One value in COPY's text form: the backslash and the characters that separate
// values and rows escaped.
void appendValue(QByteArray& out, const QVariant& value)
{
    // NULL is a bare \N. Text that holds those same two characters leaves as \\N through the
    // escaping below, so the two stay distinct.
    if (value.isNull()) {
        out += "\\N";
        return;
    }
    const QByteArray text = value.toString().toUtf8();
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

ServerCopy::ServerCopy(ServerConnection& server, const QString& table, const QStringList& columns)
    : server_(server), columns_(int(columns.size()))
{
    QStringList quoted;
    for (const QString& column : columns)
        quoted << sqltext::quoteIdentifier(column);
    const QByteArray sql =
        QStringLiteral("COPY %1 (%2) FROM STDIN")
            .arg(sqltext::quoteIdentifier(table), quoted.join(QLatin1String(", ")))
            .toUtf8();
    PGconn* connection = server_.handle();
    ServerResult result(PQexec(connection, sql.constData()));
    if (PQresultStatus(result.get()) != PGRES_COPY_IN)
        throwServerError(connection, result.get(),
                         QStringLiteral("cannot copy into %1").arg(table));
    open_ = true;
    buffer_.reserve(SendAt + 4096);
}

ServerCopy::~ServerCopy()
{
    if (open_)
        abandon();
}

void ServerCopy::add(const QVariant& value)
{
    if (column_ > 0)
        buffer_ += '\t';
    appendValue(buffer_, value);
    // With columns_ at 3, the third value takes column_ from 2 to 3 and ends the row. The size is
    // tested only here, so a chunk never stops inside a row.
    if (++column_ < columns_)
        return;
    buffer_ += '\n';
    column_ = 0;
    if (buffer_.size() >= SendAt)
        send();
}

void ServerCopy::send()
{
    if (buffer_.isEmpty())
        return;
    PGconn* connection = server_.handle();
    if (PQputCopyData(connection, buffer_.constData(), int(buffer_.size())) != 1)
        throwServerError(connection, nullptr, QStringLiteral("cannot send rows to the server"));
    buffer_.clear();
}

qint64 ServerCopy::finish()
{
    // Thrown while open_ is still set, so the destructor abandons the copy.
    if (column_ != 0)
        throw Error("a copied row is missing values");
    send();
    PGconn* connection = server_.handle();
    // Cleared before the calls that can throw, or the destructor would try to end the same copy a
    // second time.
    open_ = false;
    if (PQputCopyEnd(connection, nullptr) != 1)
        throwServerError(connection, nullptr, QStringLiteral("cannot end the copy"));
    ServerResult result(PQgetResult(connection));
    const bool ok = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    // The copy is over once libpq has handed over every result of it.
    while (ServerResult more{PQgetResult(connection)}) {
    }
    if (!ok)
        throwServerError(connection, result.get(), QStringLiteral("the server refused the rows"));
    return QByteArray(PQcmdTuples(result.get())).toLongLong();
}

// Ending with a message makes the server fail the copy. The results must then be read up to the
// null one before the session takes another statement.
void ServerCopy::abandon() noexcept
{
    open_ = false;
    if (!server_.isConnected())
        return;
    PGconn* connection = server_.handle();
    PQputCopyEnd(connection, "abandoned by the client");
    while (ServerResult more{PQgetResult(connection)}) {
    }
}

} // namespace db
