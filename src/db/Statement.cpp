/*
 * Runs SQL on a SQLite handle. A statement is taken from the connection's cache or prepared anew,
 * gets its values bound, is stepped row by row while the column readers look at the current row,
 * and goes back to the cache when destroyed. Failed prepares, binds and steps throw. Transaction
 * brackets such work through the connection's session and rolls back whatever was not committed.
 */
#include "db/Statement.h"

#include "db/Connection.h"
#include "db/Field.h"
#include "db/engine/Engine.h"
#include "db/engine/Session.h"

#include <QDateTime>

namespace db {

Statement::Statement(Connection& connection, const QString& sql)
    : connection_(connection), cache_(connection.statementCache()), sql_(sql.toUtf8())
{
    sqlite3* h = connection.handle();
    stmt_ = cache_->take(sql_);
    if (stmt_)
        return;
    // The length includes the zero byte QByteArray keeps after its data, which spares SQLite a
    // copy of the text.
    const int rc = sqlite3_prepare_v2(h, sql_.constData(), sql_.size() + 1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // The destructor does not run when a constructor throws, so the handle is released here.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throwEngineError(h, rc, QString());
    }
    if (!stmt_) // only blanks or comments
        throwError(QStringLiteral("The SQL text is empty"));
}

Statement::~Statement()
{
    // The cache takes over the handle, with the text as the key for its next take(). It decides
    // whether to keep or finalise it, so stmt_ must not be finalised here as well.
    cache_->giveBack(std::move(sql_), stmt_);
}

void Statement::bind(int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(stmt_, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(stmt_, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt_, index, value.toDouble());
            break;
        case QMetaType::QDateTime:
        case QMetaType::QDate: {
            // Through the wall-clock date and time: a QDate never passes through a local
            // QDateTime, which a midnight skipped by daylight saving makes invalid.
            const QByteArray text =
                (value.typeId() == QMetaType::QDate ? toIsoText(naiveDateTime(value.toDate()))
                                                    : toIsoText(value.toDateTime()))
                    .toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; text is gone at the
            // end of this block, long before the statement is stepped.
            rc = sqlite3_bind_text(stmt_, index, text.constData(), text.size(), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QByteArray: {
            // Bound as a blob, which SQLite does not hold equal to text of the same bytes;
            // bindText is the way to pass bytes as text.
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob(stmt_, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text(stmt_, index, text.constData(), text.size(), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    // An index outside the parameters ends up here, and so does binding after a step() without a
    // reset() in between.
    if (rc != SQLITE_OK)
        throwEngineError(sqlite3_db_handle(stmt_), rc, QStringLiteral("Cannot bind a value"));
}

void Statement::bindText(int index, const QByteArray& utf8)
{
    const int rc = sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()),
                                     SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throwEngineError(sqlite3_db_handle(stmt_), rc, QStringLiteral("Cannot bind a value"));
}

void Statement::bindNull(int index)
{
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK)
        throwEngineError(sqlite3_db_handle(stmt_), rc, QStringLiteral("Cannot bind a value"));
}

int Statement::parameterIndex(const QString& name) const
{
    // SQLite keeps the colon as part of a parameter's name, so "id" is looked up as ":id". Upper
    // and lower case must match.
    const QByteArray key =
        (name.startsWith(QLatin1Char(':')) ? name : QLatin1Char(':') + name).toUtf8();
    return sqlite3_bind_parameter_index(stmt_, key.constData());
}

bool Statement::bind(const QString& name, const QVariant& value)
{
    const int index = parameterIndex(name);
    // Indexes start at 1, so 0 can only mean that the name was not found.
    if (index == 0)
        return false;
    bind(index, value);
    return true;
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3* h = sqlite3_db_handle(stmt_);
    // With prepare_v2 the step's own code is the real one; reset so the statement
    // can be used again and the message stays readable.
    const QString message = QString::fromUtf8(sqlite3_errmsg(h));
    const int code = sqlite3_extended_errcode(h);
    sqlite3_reset(stmt_);
    throwError(message, code);
}

int Statement::exec()
{
    while (step()) {
    }
    // The count belongs to the handle, not to this statement, so it is read before anything else
    // can write. Rows changed by triggers are not in it.
    return sqlite3_changes(sqlite3_db_handle(stmt_));
}

void Statement::reset()
{
    // Bound values stay. The code sqlite3_reset returns only repeats the last step's failure,
    // which step() has already thrown.
    sqlite3_reset(stmt_);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(stmt_);
}

static QString utf8OrEmpty(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QString Statement::columnName(int column) const
{
    return utf8OrEmpty(sqlite3_column_name(stmt_, column));
}

QString Statement::columnDeclType(int column) const
{
    return utf8OrEmpty(sqlite3_column_decltype(stmt_, column));
}

QString Statement::columnTableName(int column) const
{
    return utf8OrEmpty(sqlite3_column_table_name(stmt_, column));
}

QString Statement::columnOriginName(int column) const
{
    return utf8OrEmpty(sqlite3_column_origin_name(stmt_, column));
}

QString Statement::columnDatabaseName(int column) const
{
    return utf8OrEmpty(sqlite3_column_database_name(stmt_, column));
}

bool Statement::isNull(int column) const
{
    // Ask this before reading the column as text: once SQLite has converted a value, its reported
    // type is no longer defined.
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

qint64 Statement::int64At(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

const char* Statement::utf8At(int column, int& length) const
{
    // The text must be fetched before its length, because this call may convert the value: an
    // integer 42 becomes "42", and only then is the length 2. NULL gives a null pointer and length
    // 0.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    length = sqlite3_column_bytes(stmt_, column);
    return text;
}

QString Statement::textAt(int column) const
{
    int length = 0;
    const char* text = utf8At(column, length);
    return text ? QString::fromUtf8(text, length) : QString();
}

QVariant Statement::valueAt(int column) const
{
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(stmt_, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, column);
    // Text and blobs both come here, so a blob's bytes are read as UTF-8.
    default:
        return textAt(column);
    }
}

// Through the connection's session, so that it is the server's transaction when
// the connection is on one.
Transaction::Transaction(Connection& connection) : connection_(connection)
{
    connection_.session().begin();
    // If begin() throws, the destructor never runs and nothing is rolled back.
    open_ = true;
}

Transaction::~Transaction()
{
    if (open_)
        connection_.session().rollback();
}

void Transaction::commit()
{
    connection_.session().commit();
    // Cleared only after the commit went through; if it throws, open_ stays true and the
    // destructor rolls back.
    open_ = false;
}

} // namespace db
