/*
 * Runs SQL on a session and hands out its rows one at a time, as libpq receives them. The
 * constructor turns placeholders into numbered ones, bind() stores values, the first step() sends
 * the statement and later ones fetch. phase_ moves from Idle through Reading to Done, and reset()
 * brings it back with the bound values kept. While reading, the statement is registered as the
 * session's reader, which stops another from starting until the results are read out. Asking about
 * columns before a run prepares the text on the session, and later runs then use the prepared
 * form. A transaction guard rolls back unless committed.
 */
#include "db/ServerStatement.h"

#include "db/RowStore.h"
#include "db/ServerConnection.h"
#include "db/Statement.h"
#include "db/engine/ServerEngine.h"

#include <QDateTime>
#include <cstdlib>

namespace db {

namespace {

// Type numbers of the server's built-in types (fixed in its catalogue).
constexpr Oid BoolOid = 16, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, Float4Oid = 700,
              Float8Oid = 701, NumericOid = 1700, CharOid = 1042, VarcharOid = 1043, DateOid = 1082,
              TimestampOid = 1114, TimestampTzOid = 1184;

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The text with "$1", "$2"... in place of ":name" and "?" placeholders, outside
// literals, quoted identifiers, comments and dollar-quoted strings; "::" is a cast.
QString numberPlaceholders(const QString& sql, std::vector<QString>& names)
{
    // A name met again, in any case, shares its number, while each "?" takes a new one: "a = :id
    // OR b = :ID OR c = ?" becomes "a = $1 OR b = $1 OR c = $2" and leaves names as {"id", ""}.
    QString out;
    out.reserve(sql.size() + 8);
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto copyUntil = [&](qsizetype end) {
        out += QStringView(sql).sliced(i, end - i);
        i = end;
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    // A doubled quote stays inside the literal: 'it''s :x' is copied as one piece
                    // and its :x is not a parameter.
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                // E'...' strings escape with a backslash; skipping the next character is
                // harmless in the others, where a backslash before a quote cannot occur
                // at a literal's end without the doubled quote handled above.
                if (sql[j] == QLatin1Char('\\') && c == QLatin1Char('\'') && i > 0 &&
                    (sql[i - 1] == QLatin1Char('E') || sql[i - 1] == QLatin1Char('e')))
                    ++j;
                ++j;
            }
            // The backslash skip can carry j one past the end when an unfinished E'...' stops on a
            // backslash, hence the min().
            copyUntil(std::min(j, n));
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            qsizetype j = i;
            while (j < n && sql[j] != QLatin1Char('\n'))
                ++j;
            copyUntil(j);
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            int depth = 0; // the server's block comments nest
            qsizetype j = i;
            do {
                if (sql[j] == QLatin1Char('/') && j + 1 < n && sql[j + 1] == QLatin1Char('*')) {
                    ++depth;
                    j += 2;
                } else if (sql[j] == QLatin1Char('*') && j + 1 < n &&
                           sql[j + 1] == QLatin1Char('/')) {
                    --depth;
                    j += 2;
                } else {
                    ++j;
                }
            } while (j < n && depth > 0);
            copyUntil(j);
        } else if (c == QLatin1Char('$') && (i == 0 || !isWordChar(sql[i - 1]))) {
            // $tag$ ... $tag$ (a bare "$1" is already the server's own placeholder).
            qsizetype j = i + 1;
            while (j < n && isWordChar(sql[j]) && !sql[j].isDigit())
                ++j;
            if (j < n && sql[j] == QLatin1Char('$')) {
                // The tag includes both dollar signs, "$$" at its shortest. The body is copied up
                // to the next identical tag, or to the end of the text if there is none, so a
                // ":name" in a function body stays as written.
                const QString tag = sql.mid(i, j - i + 1);
                const qsizetype end = sql.indexOf(tag, j + 1);
                copyUntil(end < 0 ? n : end + tag.size());
            } else {
                copyUntil(i + 1);
            }
        } else if (c == QLatin1Char(':')) {
            // Both colons are taken at once; otherwise the second one in "x::text" would start a
            // parameter called text.
            if (i + 1 < n && sql[i + 1] == QLatin1Char(':')) {
                copyUntil(i + 2);
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && isWordChar(sql[j]))
                ++j;
            // A colon with no name after it, as in ":=", is ordinary text.
            if (j == i + 1) {
                copyUntil(i + 1);
                continue;
            }
            const QString name = sql.mid(i + 1, j - i - 1);
            size_t number = 0;
            for (size_t k = 0; k < names.size() && number == 0; ++k)
                if (names[k].compare(name, Qt::CaseInsensitive) == 0)
                    number = k + 1;
            if (number == 0) {
                names.push_back(name);
                number = names.size();
            }
            out += QLatin1Char('$') + QString::number(number);
            i = j;
        } else if (c == QLatin1Char('?')) {
            // The empty name holds the place, so that names stays in step with the numbers.
            // parameterIndex() passes over it, which leaves "?" parameters reachable by index
            // only.
            names.emplace_back();
            out += QLatin1Char('$') + QString::number(names.size());
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

qint64 parseInt64(const char* text)
{
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

} // namespace

void ServerStatement::ResultFree::operator()(pg_result* result) const noexcept
{
    PQclear(result);
}

ServerStatement::ServerStatement(ServerConnection& connection, const QString& sql)
    : connection_(connection)
{
    connection.handle(); // refuses a closed session now, as the file refuses to prepare
    const QString text = numberPlaceholders(sql, names_);
    if (text.trimmed().isEmpty())
        throw Error("The SQL text is empty");
    sql_ = text.toUtf8();
    // The three arrays run parallel to names_, parameter $n being at n - 1. Every parameter starts
    // as NULL, so one that is never bound is sent as NULL.
    values_.resize(names_.size());
    nulls_.assign(names_.size(), 1);
    formats_.assign(names_.size(), 0);
}

ServerStatement::~ServerStatement()
{
    reset();
}

void ServerStatement::bind(int index, const QVariant& value)
{
    if (index < 1 || index > parameterCount())
        throw Error(QStringLiteral("Cannot bind a value: there is no parameter %1")
                        .arg(index)
                        .toStdString());
    const auto i = static_cast<size_t>(index - 1);
    // Back to text form first, since an earlier byte array may have left this parameter marked as
    // binary.
    formats_[i] = 0;
    if (!value.isValid() || value.isNull()) {
        nulls_[i] = 1;
        values_[i].clear();
        return;
    }
    nulls_[i] = 0;
    switch (value.typeId()) {
    case QMetaType::Bool:
        values_[i] = value.toBool() ? "1" : "0";
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        values_[i] = QByteArray::number(value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits are enough for a double to come back as the same value; 0.1 goes
        // out as 0.10000000000000001.
        values_[i] = QByteArray::number(value.toDouble(), 'g', 17);
        break;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        values_[i] = toIsoText(value.toDateTime()).toUtf8();
        break;
    case QMetaType::QByteArray:
        values_[i] = value.toByteArray();
        // Format 1 is binary: the bytes go as they are, zero bytes included, and the server relies
        // on the length given in start().
        formats_[i] = 1;
        break;
    default:
        values_[i] = value.toString().toUtf8();
        break;
    }
}

void ServerStatement::bindText(int index, const QByteArray& utf8)
{
    // Binding a null first checks the index and puts the format back to text; the two lines after
    // it then turn the null into the given bytes.
    bind(index, QVariant());
    const auto i = static_cast<size_t>(index - 1);
    nulls_[i] = 0;
    values_[i] = utf8;
}

int ServerStatement::parameterIndex(const QString& name) const
{
    // ":id" and "id" find the same parameter. The result counts from 1, which leaves 0 free to
    // mean that the name is unknown.
    const QString bare = name.startsWith(QLatin1Char(':')) ? name.mid(1) : name;
    for (size_t k = 0; k < names_.size(); ++k)
        if (!names_[k].isEmpty() && names_[k].compare(bare, Qt::CaseInsensitive) == 0)
            return static_cast<int>(k) + 1;
    return 0;
}

bool ServerStatement::bind(const QString& name, const QVariant& value)
{
    const int index = parameterIndex(name);
    if (index == 0)
        return false;
    bind(index, value);
    return true;
}

void ServerStatement::start()
{
    // One session serves one result stream at a time, so a second statement is refused here before
    // anything is sent.
    PGconn* h = connection_.handle();
    if (connection_.reader())
        throw Error("Another statement is still reading rows on this connection");
    std::vector<const char*> values(values_.size());
    std::vector<int> lengths(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
        // These pointers borrow from values_, which must stay unchanged until the send call below
        // has returned. A null pointer is how libpq is told of SQL NULL.
        values[i] = nulls_[i] ? nullptr : values_[i].constData();
        lengths[i] = static_cast<int>(values_[i].size());
    }
    // A described statement runs as the session's prepared one (prepared again if
    // the session let it go); any other goes with its text, in one round trip too.
    const QByteArray name =
        described_ ? connection_.prepared(sql_, parameterCount()).name : QByteArray();
    const int sent =
        described_ ? PQsendQueryPrepared(h, name.constData(), static_cast<int>(values.size()),
                                         values.data(), lengths.data(), formats_.data(), 0)
                   : PQsendQueryParams(h, sql_.constData(), static_cast<int>(values.size()),
                                       nullptr, values.data(), lengths.data(), formats_.data(), 0);
    if (!sent)
        throwServerError(h, nullptr, QString());
    // libpq accepts this only between sending and the first PQgetResult(). Without it the whole
    // result would be collected in memory before the first row came out.
    PQsetSingleRowMode(h);
    // Registered before the first fetch(), because a statement without rows ends inside that call
    // and finish() has to find this reader to clear it.
    connection_.setReader(this);
    phase_ = Phase::Reading;
    affected_ = 0;
    first_.reset();
    row_.reset();
    // The first row is fetched here, so an error from running the statement surfaces at the first
    // step(). firstPending_ tells step() that this row has yet to be handed out.
    if (fetch())
        firstPending_ = true;
}

// Takes the next result: true with a row in hand, false at the end. The end's
// result (the columns of an empty result, the count of changed rows) is kept.
bool ServerStatement::fetch()
{
    PGconn* h = connection_.handle();
    Result next(PQgetResult(h));
    if (!next) {
        finish();
        return false;
    }
    const ExecStatusType status = PQresultStatus(next.get());
    // The first row's result is kept for the whole run because meta() reads the column
    // descriptions from it. Each later row replaces the one in row_, which frees the previous row
    // and the text pointers taken from it.
    if (status == PGRES_SINGLE_TUPLE) {
        if (!first_)
            first_ = std::move(next);
        else
            row_ = std::move(next);
        return true;
    }
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        // The count comes as text: "3" after an UPDATE of three rows, and empty for a command such
        // as BEGIN, which atoi() turns into 0.
        affected_ = std::atoi(PQcmdTuples(next.get()));
        // With no rows at all, this closing result is the only one that carries the columns, so
        // meta() still has an answer for an empty SELECT.
        if (!first_)
            first_ = std::move(next);
        row_.reset();
        // The end of one statement's results: nothing follows but the null result.
        Result rest(PQgetResult(h));
        while (rest)
            rest.reset(PQgetResult(h));
        finish();
        return false;
    }
    // Any other status counts as a failure. release() passes ownership on, and failWith() frees
    // the result.
    failWith(next.release());
}

void ServerStatement::failWith(pg_result* raw)
{
    Result result(raw);
    PGconn* h = connection_.handle();
    // Read what is left, so that the session can take the next statement.
    Result rest(PQgetResult(h));
    while (rest)
        rest.reset(PQgetResult(h));
    finish();
    // finish() has just set Done; Idle lets the next step() send the statement again. The kept
    // descriptions are dropped too, since the failure may come from a changed table.
    phase_ = Phase::Idle;
    connection_.forgetPrepared();
    throwServerError(h, result.get(), QString());
}

void ServerStatement::finish() noexcept
{
    // Only this statement's own registration is cleared, never that of another one reading on the
    // session.
    if (connection_.reader() == this)
        connection_.setReader(nullptr);
    phase_ = Phase::Done;
}

bool ServerStatement::step()
{
    if (phase_ == Phase::Idle) {
        start();
        if (firstPending_) {
            firstPending_ = false;
            return true;
        }
        return false;
    }
    // Done is final until reset(): further calls return false and do not run the SQL again.
    if (phase_ == Phase::Done)
        return false;
    if (firstPending_) {
        firstPending_ = false;
        return true;
    }
    return fetch();
}

int ServerStatement::exec()
{
    // Rows are fetched and dropped. On a statement already Done the loop ends at once and the
    // previous count is returned, so a second run needs reset() first.
    while (step()) {
    }
    return affected_;
}

void ServerStatement::reset() noexcept
{
    if (phase_ == Phase::Reading && connection_.isConnected()) {
        PGconn* h = connection_.handle();
        // Cancelling spares the transfer of rows nobody will read. The server reports a cancelled
        // statement as failed, which also fails an open transaction; drain() is the way to stop
        // without that.
        if (PGcancel* cancel = PQgetCancel(h)) {
            char message[256];
            PQcancel(cancel, message, sizeof message);
            PQfreeCancel(cancel);
        }
        // Even after a cancel, the results must be read up to the null one, or the session would
        // refuse the next statement.
        PGresult* rest = PQgetResult(h);
        while (rest) {
            PQclear(rest);
            rest = PQgetResult(h);
        }
    }
    if (connection_.reader() == this)
        connection_.setReader(nullptr);
    // The values, the null marks and the description stay, so the statement can run again after
    // binding only what changed.
    phase_ = Phase::Idle;
    firstPending_ = false;
    first_.reset();
    row_.reset();
    affected_ = 0;
}

void ServerStatement::drain() noexcept
{
    if (phase_ == Phase::Reading && connection_.isConnected()) {
        PGconn* h = connection_.handle();
        PGresult* rest = PQgetResult(h);
        while (rest) {
            PQclear(rest);
            rest = PQgetResult(h);
        }
        // Moves phase_ to Done, so the reset() below skips its cancelling branch and only clears
        // the state.
        finish(); // nothing left to cancel
    }
    reset();
}

void ServerStatement::describe()
{
    // The pointer is shared, so the description outlives the session's own entry for this text.
    // Once it is set, start() runs the prepared statement instead of sending the text.
    described_ = connection_.prepared(sql_, parameterCount()).description;
}

pg_result* ServerStatement::meta()
{
    // A result from the current run comes first. Before a run the server is asked to describe the
    // text without executing it, so a column question can cost round trips and can throw.
    if (first_)
        return first_.get();
    if (!described_)
        describe();
    return described_.get();
}

int ServerStatement::columnCount()
{
    pg_result* r = meta();
    return r ? PQnfields(r) : 0;
}

QString ServerStatement::columnName(int column)
{
    const char* name = PQfname(meta(), column);
    return name ? QString::fromUtf8(name) : QString();
}

bool ServerStatement::isDateTimeColumn(int column)
{
    const Oid type = PQftype(meta(), column);
    return type == TimestampOid || type == TimestampTzOid || type == DateOid;
}

int ServerStatement::columnSize(int column)
{
    pg_result* r = meta();
    const Oid type = PQftype(r, column);
    // varchar(40) reports 44 and gives 40. Types without a declared length report -1 and give 0,
    // meaning no limit is known.
    const int modifier = PQfmod(r, column);
    // varchar(n) and char(n) carry n plus the length word's 4 bytes.
    return (type == VarcharOid || type == CharOid) && modifier >= 4 ? modifier - 4 : 0;
}

unsigned ServerStatement::columnTableOid(int column)
{
    const Oid table = PQftable(meta(), column);
    // A computed column, such as a sum, belongs to no table and gives 0.
    return table == InvalidOid ? 0 : table;
}

int ServerStatement::columnTableColumn(int column)
{
    return PQftablecol(meta(), column);
}

bool ServerStatement::isNull(int column) const
{
    pg_result* r = row();
    // Having no row counts as NULL. The tuple count matters because the closing result of an empty
    // SELECT has columns but no row 0 to read.
    return !r || PQntuples(r) == 0 || PQgetisnull(r, 0, column);
}

qint64 ServerStatement::int64At(int column) const
{
    return isNull(column) ? 0 : parseInt64(PQgetvalue(row(), 0, column));
}

const char* ServerStatement::utf8At(int column, int& length) const
{
    // Only NULL gives a null pointer; an empty text gives a valid one with length 0. The pointer
    // belongs to the row's result, so copy the text before stepping on.
    if (isNull(column)) {
        length = 0;
        return nullptr;
    }
    length = PQgetlength(row(), 0, column);
    return PQgetvalue(row(), 0, column);
}

QString ServerStatement::textAt(int column) const
{
    int length = 0;
    const char* text = utf8At(column, length);
    return text ? QString::fromUtf8(text, length) : QString();
}

QVariant ServerStatement::valueAt(int column) const
{
    if (isNull(column))
        return {};
    // Values arrive as text, and the column's type decides the conversion. Integers of every width
    // become qint64, and numeric passes through double, so digits beyond a double's precision are
    // lost.
    switch (PQftype(row(), column)) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
        return QVariant::fromValue<qint64>(int64At(column));
    case Float4Oid:
    case Float8Oid:
    case NumericOid:
        return QByteArray(PQgetvalue(row(), 0, column)).toDouble();
    case BoolOid:
        // The server writes booleans as "t" and "f"; they become 1 and 0, the same digits bind()
        // sends.
        return QVariant::fromValue<qint64>(PQgetvalue(row(), 0, column)[0] == 't' ? 1 : 0);
    default:
        return textAt(column);
    }
}

bool ServerStatement::readInto(RowStore& store, const std::vector<int>& columnOf,
                               const std::vector<FieldKind>& kinds, int rowidColumn, int maxRows)
{
    const size_t cells = columnOf.size();
    // A negative maxRows reads to the end. True means the rows ran out; false means the limit was
    // reached and the statement is still open for another call. With exactly 10 rows and a limit
    // of 10 the answer is false, and the next call adds nothing and returns true.
    for (int n = 0; maxRows < 0 || n < maxRows; ++n) {
        if (!step())
            return true;
        pg_result* r = row();
        store.beginRow(rowidColumn >= 0 ? parseInt64(PQgetvalue(r, 0, rowidColumn))
                                        : RowStore::NoRowid);
        for (size_t i = 0; i < cells; ++i) {
            // Cell i of the stored row comes from result column columnOf[i] and is stored as
            // kinds[i] says, so both vectors need the same length and order.
            const int c = columnOf[i];
            if (PQgetisnull(r, 0, c)) {
                store.addNull();
                continue;
            }
            const char* text = PQgetvalue(r, 0, c);
            const int length = PQgetlength(r, 0, c);
            if (kinds[i] == FieldKind::DateTime)
                store.addDateText(text, length);
            else
                store.addText(text, length);
        }
        store.endRow();
    }
    return false;
}

ServerTransaction::ServerTransaction(ServerConnection& connection) : connection_(connection)
{
    connection_.execute("BEGIN");
    // Set only after BEGIN succeeded. If it throws, the object never existed and no ROLLBACK is
    // sent.
    open_ = true;
}

ServerTransaction::~ServerTransaction()
{
    if (!open_ || !connection_.isConnected())
        return;
    // An exception must not leave a destructor, least of all while another one is already
    // unwinding the stack.
    try {
        connection_.execute("ROLLBACK");
    } catch (...) {
        // The session is gone or broken: the server rolls back on its own.
    }
}

void ServerTransaction::commit()
{
    connection_.execute("COMMIT");
    // Reached only when COMMIT did not throw; after a failed one open_ is still set and the
    // destructor sends ROLLBACK.
    open_ = false;
}

} // namespace db
