#include "history/History.h"

#include "db/Connection.h"
#include "db/Error.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <sodium.h>
#include <stdexcept>
#include <vector>

namespace history {

namespace {

constexpr size_t HashBytes = 32;
using Raw = std::array<unsigned char, HashBytes>;

void requireSodium()
{
    static const int state = sodium_init();
    if (state < 0)
        throw std::runtime_error("BLAKE2b is not available (libsodium failed to start)");
}

// A field's bytes as the engine hands them: null for SQL NULL.
struct Bytes
{
    const char* data = nullptr;
    qsizetype size = 0;
};

Bytes bytes(const QByteArray& value)
{
    return value.isNull() ? Bytes{} : Bytes{value.constData(), value.size()};
}

void appendField(QByteArray& out, Bytes value)
{
    if (!value.data) {
        out.append('N');
        return;
    }
    const auto size = quint32(value.size);
    const char head[] = {'S', char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    out.append(head, sizeof head);
    out.append(value.data, value.size);
}

void appendField(QByteArray& out, const QByteArray& value)
{
    appendField(out, bytes(value));
}

void appendNumber(QByteArray& out, bool present, qint64 number)
{
    if (!present) {
        appendField(out, Bytes{});
        return;
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    appendField(out, Bytes{digits, end - digits});
}

// The canonical content from its fields, in the order of Record.
void appendCanonical(QByteArray& out, qint64 id, Bytes at, Bytes who, Bytes table, bool hasRowId,
                     qint64 rowId, Bytes change, Bytes oldValues, Bytes newValues)
{
    appendNumber(out, true, id);
    appendField(out, at);
    appendField(out, who);
    appendField(out, table);
    appendNumber(out, hasRowId, rowId);
    appendField(out, change);
    appendField(out, oldValues);
    appendField(out, newValues);
}

// One step of the chain over raw hashes.
void chainStep(const unsigned char* previous, const QByteArray& content, unsigned char* out)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, HashBytes);
    crypto_generichash_update(&state, previous, HashBytes);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(content.data()),
                              quint64(content.size()));
    crypto_generichash_final(&state, out, HashBytes);
}

Raw rawOf(const QByteArray& hex)
{
    Raw raw{};
    if (hex.isEmpty())
        return raw;
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.size() == qsizetype(HashBytes))
        std::copy(bytes.begin(), bytes.end(), raw.begin());
    return raw;
}

// The encoding of a row's values, the same in the triggers, the first record and
// check: each column as an SQL literal (quote()), in the table's order, separated by
// commas. The password is never written: only whether there is one.
struct Tracked
{
    const char* table;
    const char* shown; // in messages
    QStringList columns;
};

const QList<Tracked>& tracked()
{
    static const QList<Tracked> tables = {
        {"users", "user", {QStringLiteral("fam"), QStringLiteral("pass"), QStringLiteral("login")}},
        {"zurnal",
         "entry",
         {QStringLiteral("data"), QStringLiteral("vremdezur"), QStringLiteral("sobyt"),
          QStringLiteral("users_login")}},
    };
    return tables;
}

enum class Engine
{
    File,
    Server
};

// The encoding in SQL, for a row named `row` (NEW, OLD or the table). On the server
// the same text, character for character: a text as SQLite's quote() writes it, a
// date as the file keeps it.
QString valuesSql(const Tracked& table, const QString& row, Engine engine)
{
    QStringList parts;
    for (const QString& column : table.columns) {
        const QString value = row + QLatin1Char('.') + column;
        if (column == QLatin1String("pass"))
            parts << QStringLiteral("CASE WHEN %1 IS NULL THEN 'NULL' WHEN %1 = '' THEN '''''' "
                                    "ELSE '(password)' END")
                         .arg(value);
        else if (engine == Engine::File)
            parts << QStringLiteral("quote(%1)").arg(value);
        else if (column == QLatin1String("data"))
            parts << QStringLiteral("CASE WHEN %1 IS NULL THEN 'NULL' ELSE '''' || "
                                    "pg_catalog.to_char(%1, 'YYYY-MM-DD HH24:MI:SS') || '''' END")
                         .arg(value);
        else
            parts << QStringLiteral("CASE WHEN %1 IS NULL THEN 'NULL' ELSE '''' || "
                                    "pg_catalog.replace(%1, '''', '''''') || '''' END")
                         .arg(value);
    }
    return parts.join(QStringLiteral(" || ',' || "));
}

QString fileValues(const Tracked& table, const QString& row)
{
    return valuesSql(table, row, Engine::File);
}

QString serverValues(const Tracked& table, const QString& row)
{
    return valuesSql(table, row, Engine::Server);
}

// A record's time and writer on the server: the login the program or the tool named
// for the session, else the role.
#define LOVENTAR_SERVER_NOW                                                                        \
    "pg_catalog.to_char(pg_catalog.clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD "             \
    "HH24:MI:SS.MS')"
#define LOVENTAR_SERVER_WHO                                                                        \
    "coalesce(nullif(pg_catalog.current_setting('loventar.login', true), ''), 'role ' || "         \
    "session_user)"

QString serverTriggers(const Tracked& table)
{
    const QString name = QString::fromLatin1(table.table);
    const QString change =
        table.columns.contains(QLatin1String("pass"))
            ? QStringLiteral("CASE WHEN TG_OP = 'UPDATE' AND NEW.pass IS DISTINCT FROM OLD.pass "
                             "THEN 'update, password changed' ELSE lower(TG_OP) END")
            : QStringLiteral("lower(TG_OP)");
    // The owner's function writes the record: the program's role may not write the
    // history itself.
    return QStringLiteral(
               "CREATE FUNCTION history_of_%1() RETURNS trigger LANGUAGE plpgsql "
               "SECURITY DEFINER SET search_path FROM CURRENT AS $history$\n"
               "BEGIN\n"
               "    INSERT INTO history (at_utc, who, table_name, row_id, change, old_values, "
               "new_values)\n"
               "    VALUES (" LOVENTAR_SERVER_NOW ",\n"
               "        " LOVENTAR_SERVER_WHO ",\n"
               "        '%1', CASE WHEN TG_OP = 'DELETE' THEN OLD.id ELSE NEW.id END, %2,\n"
               "        CASE WHEN TG_OP <> 'INSERT' THEN %3 END,\n"
               "        CASE WHEN TG_OP <> 'DELETE' THEN %4 END);\n"
               "    RETURN NULL;\n"
               "END\n"
               "$history$;\n"
               "REVOKE ALL ON FUNCTION history_of_%1() FROM PUBLIC;\n"
               "CREATE TRIGGER %1_history AFTER INSERT OR UPDATE OR DELETE ON %1 "
               "FOR EACH ROW EXECUTE FUNCTION history_of_%1();\n")
        .arg(name, change, serverValues(table, QStringLiteral("OLD")),
             serverValues(table, QStringLiteral("NEW")));
}

const char* const Now = "strftime('%Y-%m-%d %H:%M:%f', 'now')";

// The forms the triggers have had. Every statement that writes an entry or a user
// runs them, so they decide what a post costs:
// - First: a plain INSERT and RAISE(ABORT) guards. A statement that can abort
//   halfway keeps a statement journal inside an explicit transaction, and on the
//   file every page it touches is encrypted once more into that journal: a post
//   cost twice the encryption of one without the history.
// - Current: INSERT OR FAIL and RAISE(FAIL), which need no statement journal. The
//   record's columns are never NULL, so the insert cannot fail on a constraint; a
//   guard fires before the row it refuses is changed. Whatever fails besides (the
//   chain's function, the disk) ends the statement with an error, and every writer
//   of ours then rolls its whole transaction back.
enum class Form
{
    First,
    Current
};

const char* raiseOf(Form form)
{
    return form == Form::First ? "ABORT" : "FAIL";
}

QString fileTriggers(const Tracked& table, Form form = Form::Current)
{
    const QString name = QString::fromLatin1(table.table);
    const QString insert =
        QStringLiteral("INSERT %1INTO history (at_utc, who, table_name, row_id, change, "
                       "old_values, new_values) VALUES (%2, '%3', '%4', %5, %6, %7, %8);")
            .arg(form == Form::First ? QString() : QStringLiteral("OR FAIL "));
    auto trigger = [&](const char* event, const QString& rowId, const QString& change,
                       const QString& oldValues, const QString& newValues) {
        return QStringLiteral("CREATE TRIGGER %1_history_%2 AFTER %3 ON %1\nBEGIN\n    %4\nEND;\n")
            .arg(name, QString::fromLatin1(event).toLower(), QString::fromLatin1(event),
                 insert.arg(QString::fromLatin1(Now), QString::fromLatin1(OutsideTheProgram), name,
                            rowId, change, oldValues, newValues));
    };
    const QString change =
        table.columns.contains(QLatin1String("pass"))
            ? QStringLiteral("CASE WHEN NEW.pass IS NOT OLD.pass THEN 'update, password "
                             "changed' ELSE 'update' END")
            : QStringLiteral("'update'");
    return trigger("INSERT", QStringLiteral("NEW.rowid"), QStringLiteral("'insert'"),
                   QStringLiteral("NULL"), fileValues(table, QStringLiteral("NEW"))) +
           trigger("UPDATE", QStringLiteral("NEW.rowid"), change,
                   fileValues(table, QStringLiteral("OLD")),
                   fileValues(table, QStringLiteral("NEW"))) +
           trigger("DELETE", QStringLiteral("OLD.rowid"), QStringLiteral("'delete'"),
                   fileValues(table, QStringLiteral("OLD")), QStringLiteral("NULL"));
}

// A record is never deleted; once chained it never changes; before that only its
// writer and hash may be filled in.
QString fileGuards(Form form)
{
    return QStringLiteral(
               "CREATE TRIGGER history_no_delete BEFORE DELETE ON history\n"
               "BEGIN\n"
               "    SELECT RAISE(%1, 'the history is append-only');\n"
               "END;\n"
               "CREATE TRIGGER history_no_update BEFORE UPDATE ON history\n"
               "WHEN OLD.hash IS NOT NULL OR NEW.id IS NOT OLD.id OR NEW.at_utc IS NOT OLD.at_utc\n"
               "    OR NEW.table_name IS NOT OLD.table_name OR NEW.row_id IS NOT OLD.row_id\n"
               "    OR NEW.change IS NOT OLD.change OR NEW.old_values IS NOT OLD.old_values\n"
               "    OR NEW.new_values IS NOT OLD.new_values\n"
               "    OR (NEW.who IS NOT OLD.who AND OLD.who IS NOT 'outside the program')\n"
               "BEGIN\n"
               "    SELECT RAISE(%1, 'the history is append-only');\n"
               "END;\n")
        .arg(QLatin1String(raiseOf(form)));
}

// Every trigger of the file's history in one form, by name, each as the schema keeps
// its text (without the closing semicolon).
QMap<QString, QString> fileTriggersByName(Form form)
{
    QMap<QString, QString> byName;
    QString all = fileGuards(form);
    for (const Tracked& table : tracked())
        all += fileTriggers(table, form);
    for (QString statement : all.split(QStringLiteral("END;\n"), Qt::SkipEmptyParts)) {
        statement += QStringLiteral("END");
        const QString name = statement.section(QLatin1Char(' '), 2, 2);
        byName.insert(name, statement);
    }
    return byName;
}

// Per connection: where the chain stands within the statement that chains.
struct ChainState
{
    qint64 lastId = 0;
    QByteArray lastHash;
};

QByteArray bytesOf(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::LongLong)
        return QByteArray::number(value.toLongLong());
    QByteArray bytes = value.toByteArray();
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}

// Chains every record without a hash, oldest first, after the newest one with a
// hash. Records are chained in order, so the ones without are the newest: each
// lookup reads a few rows back from the end, and no index is kept for them (every
// index is one more page to write with each post).
#define LOVENTAR_LAST_CHAINED(column)                                                              \
    "(SELECT " column " FROM main.history WHERE hash IS NOT NULL ORDER BY id DESC LIMIT 1)"
#define LOVENTAR_CHAIN_START                                                                       \
    "SELECT loventar_history_from(" LOVENTAR_LAST_CHAINED("id") ", " LOVENTAR_LAST_CHAINED(        \
        "hash") ");\n"
#define LOVENTAR_CHAIN_UPDATE(sets, who)                                                           \
    "UPDATE OR FAIL history SET " sets "hash = loventar_history_next(id, at_utc, " who             \
    ", table_name, row_id, change, old_values, new_values) WHERE id > "                            \
    "coalesce(" LOVENTAR_LAST_CHAINED("id") ", 0) AND hash IS NULL;\n"
#define LOVENTAR_CHAIN_PENDING LOVENTAR_CHAIN_START LOVENTAR_CHAIN_UPDATE("", "who")
// The record just written is this connection's: it names its writer.
#define LOVENTAR_OWN_WHO "CASE WHEN id = NEW.id THEN loventar_history_who() ELSE who END"

// The connection's own trigger on history: the record is named and chained, with
// any other client's before it, in one update (each update of the history also runs
// its guard). OR FAIL, as in the tables' triggers: the update sets no column to NULL,
// and it keeps the post free of a statement journal.
const char* const ChainTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS loventar_history_chain AFTER INSERT ON main.history\n"
    "BEGIN\n"
    "    " LOVENTAR_CHAIN_START
    "    " LOVENTAR_CHAIN_UPDATE("who = " LOVENTAR_OWN_WHO ", ", LOVENTAR_OWN_WHO) "END;";

void prepareSession(db::Connection& connection, const std::function<QString()>& who)
{
    if (connection.isServer()) {
        nameWriter(connection, who ? who() : QString());
        return;
    }
    if (present(connection))
        connection.execute(ChainTrigger);
}

qint64 count(db::Connection& connection, const QString& sql)
{
    db::SqlStatement statement(connection, sql);
    const qint64 n = statement.step() ? statement.int64At(0) : 0;
    statement.exec(); // the server's rows are read to the end before another statement
    return n;
}

QByteArray bytesAt(const db::SqlStatement& statement, int column)
{
    int length = 0;
    const char* bytes = statement.utf8At(column, length);
    if (!bytes)
        return {};
    return length == 0 ? QByteArray("") : QByteArray(bytes, length);
}

const char* const RecordColumns =
    "id, at_utc, who, table_name, row_id, change, old_values, new_values, hash";

Record recordAt(const db::SqlStatement& statement)
{
    Record record;
    record.id = statement.int64At(0);
    record.at = bytesAt(statement, 1);
    record.who = bytesAt(statement, 2);
    record.table = bytesAt(statement, 3);
    if (!statement.isNull(4))
        record.rowId = statement.int64At(4);
    record.change = bytesAt(statement, 5);
    record.oldValues = bytesAt(statement, 6);
    record.newValues = bytesAt(statement, 7);
    record.hash = bytesAt(statement, 8);
    return record;
}

// One row of a tracked table as it stands: its identity and encoded values.
struct StoredRow
{
    qint64 rowId = 0;
    QByteArray values;
};

// Every row of a table as it stands, by identity, its values encoded: handed over
// as the engine's bytes, valid during the call.
void forEachRow(db::Connection& connection, const Tracked& table,
                const std::function<void(qint64 rowId, const char* values, int size)>& visit)
{
    const QString name = QString::fromLatin1(table.table);
    db::SqlStatement statement(connection,
                               connection.isServer()
                                   ? QStringLiteral("SELECT id, %1 FROM %2 ORDER BY id")
                                         .arg(serverValues(table, name), name)
                                   : QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid")
                                         .arg(fileValues(table, name), name));
    while (statement.step()) {
        int size = 0;
        const char* values = statement.utf8At(1, size);
        visit(statement.int64At(0), values ? values : "", size);
    }
}

QList<StoredRow> rowsOf(db::Connection& connection, const Tracked& table)
{
    QList<StoredRow> rows;
    forEachRow(connection, table, [&](qint64 rowId, const char* values, int size) {
        rows.append({rowId, QByteArray(values, size)});
    });
    return rows;
}

// What the first record of a journal older than its history says: how many rows
// each table had and a BLAKE2b digest over all of them, table by table, by row.
QByteArray startDigest(const QList<std::pair<const Tracked*, QList<StoredRow>>>& tables)
{
    requireSodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, HashBytes);
    QStringList counts;
    for (const auto& [table, rows] : tables) {
        counts << QStringLiteral("%1=%2").arg(QString::fromLatin1(table->table)).arg(rows.size());
        for (const StoredRow& row : rows) {
            QByteArray bytes;
            appendField(bytes, QByteArray(table->table));
            appendField(bytes, QByteArray::number(row.rowId));
            appendField(bytes, row.values);
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                                      quint64(bytes.size()));
        }
    }
    Raw digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return (counts.join(QLatin1Char(';')) + QStringLiteral(";digest=")).toLatin1() +
           QByteArray(reinterpret_cast<const char*>(digest.data()), HashBytes).toHex();
}

QStringList triggerNames(bool server)
{
    QStringList names;
    if (server) {
        for (const Tracked& table : tracked())
            names << QStringLiteral("%1_history").arg(QString::fromLatin1(table.table));
        return names;
    }
    names = {QStringLiteral("history_no_delete"), QStringLiteral("history_no_update")};
    for (const Tracked& table : tracked())
        for (const char* event : {"insert", "update", "delete"})
            names << QStringLiteral("%1_history_%2")
                         .arg(QString::fromLatin1(table.table), QString::fromLatin1(event));
    return names;
}

QString describe(const Record& record)
{
    return QStringLiteral("record #%1 (%2, %3, %4)")
        .arg(record.id)
        .arg(QString::fromUtf8(record.at), QString::fromUtf8(record.who),
             QString::fromUtf8(record.change));
}

// What check learns of one row from its records.
struct Known
{
    QByteArray values;     // as its last record left them; null: deleted
    qint64 lastRecord = 0; // 0: no record names the row
    bool stored = false;   // found among the rows as they stand
};

// The rows of one table by identity. Identities are handed out one after another, so
// they are dense: a vector indexed by them holds nearly all, a map the odd far one.
// (A hash table of a million rows spent most of check's time on its own lookups.)
class KnownRows
{
public:
    Known* find(qint64 rowId)
    {
        if (inDense(rowId) && dense_[size_t(rowId)].lastRecord != 0)
            return &dense_[size_t(rowId)];
        const auto found = sparse_.find(rowId);
        return found == sparse_.end() ? nullptr : &found->second;
    }

    // The row's entry, made empty (lastRecord 0) when new.
    Known& at(qint64 rowId)
    {
        if (Known* known = find(rowId))
            return *known;
        ++count_;
        if (rowId >= 0 && rowId < 2 * count_ + DenseSlack) {
            if (!inDense(rowId))
                dense_.resize(size_t(rowId) + 1);
            return dense_[size_t(rowId)];
        }
        return sparse_[rowId];
    }

    // Every row some record named, by identity.
    template <typename Visit> void forEach(Visit visit) const
    {
        for (size_t rowId = 0; rowId < dense_.size(); ++rowId)
            if (dense_[rowId].lastRecord != 0)
                visit(qint64(rowId), dense_[rowId]);
        for (const auto& [rowId, known] : sparse_)
            visit(rowId, known);
    }

private:
    static constexpr qint64 DenseSlack = 65536;
    bool inDense(qint64 rowId) const { return rowId >= 0 && rowId < qint64(dense_.size()); }

    std::vector<Known> dense_;
    std::map<qint64, Known> sparse_;
    qint64 count_ = 0;
};

} // namespace

QByteArray canonical(const Record& record)
{
    QByteArray out;
    out.reserve(64 + record.at.size() + record.who.size() + record.oldValues.size() +
                record.newValues.size());
    appendCanonical(out, record.id, bytes(record.at), bytes(record.who), bytes(record.table),
                    record.rowId.has_value(), record.rowId.value_or(0), bytes(record.change),
                    bytes(record.oldValues), bytes(record.newValues));
    return out;
}

QByteArray link(const QByteArray& previousHex, const Record& record)
{
    requireSodium();
    const Raw previous = rawOf(previousHex);
    Raw out{};
    chainStep(previous.data(), canonical(record), out.data());
    return QByteArray(reinterpret_cast<const char*>(out.data()), HashBytes).toHex();
}

QString Seal::text() const
{
    return QStringLiteral("%1-%2").arg(count).arg(hash.isEmpty() ? QStringLiteral("0")
                                                                 : QString::fromLatin1(hash));
}

std::optional<Seal> Seal::parse(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,18})-([0-9a-fA-F]{16,64})\\s*$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return Seal{match.captured(1).toLongLong(), match.captured(2).toLower().toLatin1()};
}

bool Seal::matches(const Seal& noted) const
{
    return count == noted.count && !noted.hash.isEmpty() && hash.startsWith(noted.hash);
}

QString fileSql()
{
    QString sql = QStringLiteral("CREATE TABLE history (\n"
                                 "    id         INTEGER PRIMARY KEY,\n"
                                 "    at_utc     TEXT NOT NULL,\n"
                                 "    who        TEXT NOT NULL,\n"
                                 "    table_name TEXT,\n"
                                 "    row_id     INTEGER,\n"
                                 "    change     TEXT NOT NULL,\n"
                                 "    old_values TEXT,\n"
                                 "    new_values TEXT,\n"
                                 "    hash       TEXT\n"
                                 ");\n") +
                  fileGuards(Form::Current);
    for (const Tracked& table : tracked())
        sql += fileTriggers(table);
    return sql;
}

QString serverSql()
{
    QString sql = QStringLiteral(
        "CREATE TABLE history (\n"
        "    id         bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,\n"
        "    at_utc     text NOT NULL,\n"
        "    who        text NOT NULL,\n"
        "    table_name text,\n"
        "    row_id     bigint,\n"
        "    change     text NOT NULL,\n"
        "    old_values text,\n"
        "    new_values text,\n"
        "    hash       text\n"
        ");\n"

        // The one way the program's role touches a record: giving an unchained one its
        // hash, which check recomputes anyway.
        "CREATE FUNCTION history_chain(record bigint, record_hash text) RETURNS void "
        "LANGUAGE sql SECURITY DEFINER SET search_path FROM CURRENT AS $history$\n"
        "    UPDATE history SET hash = record_hash WHERE id = record AND hash IS NULL\n"
        "        AND record_hash ~ '^[0-9a-f]{64}$'\n"
        "$history$;\n"
        "REVOKE ALL ON FUNCTION history_chain(bigint, text) FROM PUBLIC;\n");
    for (const Tracked& table : tracked())
        sql += serverTriggers(table);
    return sql;
}

QString serverGrantsSql(const QString& quotedRole)
{
    return QStringLiteral("GRANT SELECT ON history TO %1;\n"
                          "GRANT EXECUTE ON FUNCTION history_chain(bigint, text) TO %1;\n")
        .arg(quotedRole);
}

void nameWriter(db::Connection& connection, const QString& who)
{
    if (!connection.isServer() || !connection.isConnected())
        return;
    db::SqlStatement set(
        connection, QStringLiteral("SELECT pg_catalog.set_config('loventar.login', ?, false)"));
    set.bind(1, who);
    set.exec();
}

void chainPending(db::Connection& connection)
{
    if (!connection.isServer()) {
        sealNow(connection);
        return;
    }
    QList<std::pair<qint64, QByteArray>> hashes;
    {
        QByteArray previous;
        qint64 lastId = 0;
        db::SqlStatement last(connection, QStringLiteral("SELECT id, hash FROM history WHERE hash "
                                                         "IS NOT NULL ORDER BY id DESC LIMIT 1"));
        if (last.step()) {
            lastId = last.int64At(0);
            previous = bytesAt(last, 1);
        }
        last.exec();
        db::SqlStatement pending(connection,
                                 QStringLiteral("SELECT %1 FROM history WHERE id > ? ORDER BY id")
                                     .arg(QString::fromLatin1(RecordColumns)));
        pending.bind(1, lastId);
        while (pending.step()) {
            const Record record = recordAt(pending);
            previous = link(previous, record);
            hashes.append({record.id, previous});
        }
    }
    if (hashes.isEmpty())
        return;
    db::Transaction transaction(connection);
    db::SqlStatement chain(connection, QStringLiteral("SELECT history_chain(?, ?)"));
    for (const auto& [id, hash] : hashes) {
        chain.reset();
        chain.bind(1, id);
        chain.bind(2, QString::fromLatin1(hash));
        chain.exec();
    }
    transaction.commit();
}

void attach(db::Connection& connection, std::function<QString()> who)
{
    auto state = std::make_shared<ChainState>();
    connection.defineFunction("loventar_history_who", 0, [who](const QList<QVariant>&) -> QVariant {
        const QString name = who ? who() : QString();
        return name.isEmpty() ? QByteArray(OutsideTheProgram) : name.toUtf8();
    });
    connection.defineFunction("loventar_history_from", 2,
                              [state](const QList<QVariant>& arguments) -> QVariant {
                                  state->lastId = arguments[0].toLongLong();
                                  state->lastHash = bytesOf(arguments[1]);
                                  return {};
                              });
    connection.defineFunction(
        "loventar_history_next", 8, [state](const QList<QVariant>& a) -> QVariant {
            Record record;
            record.id = a[0].toLongLong();
            // Records are chained oldest first; anything else is a history someone
            // rearranged, which no write may build on.
            if (record.id <= state->lastId)
                throw std::runtime_error("the history is out of order: run loventar-db check");
            record.at = bytesOf(a[1]);
            record.who = bytesOf(a[2]);
            record.table = bytesOf(a[3]);
            if (a[4].isValid() && !a[4].isNull())
                record.rowId = a[4].toLongLong();
            record.change = bytesOf(a[5]);
            record.oldValues = bytesOf(a[6]);
            record.newValues = bytesOf(a[7]);
            state->lastHash = link(state->lastHash, record);
            state->lastId = record.id;
            return state->lastHash;
        });
    connection.setOpenedHook([who](db::Connection& opened) { prepareSession(opened, who); });
    if (connection.isConnected())
        prepareSession(connection, who);
}

bool present(db::Connection& connection)
{
    connection.open();
    if (connection.isServer())
        return count(connection, QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables "
                                                "WHERE tablename = 'history'")) > 0;
    return count(connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                            "type = 'table' AND name = 'history'")) > 0;
}

namespace {

// A file whose triggers still have their first form gets the current one, in one
// transaction. A trigger with any other text (one rewritten by hand) is left as it
// is: replacing it would hide what check should see.
void bringTriggersUpToDate(db::Connection& file)
{
    const QMap<QString, QString> first = fileTriggersByName(Form::First);
    auto earlier = [&] {
        QStringList names;
        db::SqlStatement stored(file, QStringLiteral("SELECT name, sql FROM sqlite_master "
                                                     "WHERE type = 'trigger'"));
        while (stored.step()) {
            const auto found = first.constFind(stored.textAt(0));
            if (found != first.constEnd() && *found == stored.textAt(1))
                names << found.key();
        }
        return names;
    };
    if (earlier().isEmpty())
        return;
    const QMap<QString, QString> current = fileTriggersByName(Form::Current);
    db::Transaction transaction(file);
    for (const QString& name : earlier())
        file.execute(QStringLiteral("DROP TRIGGER %1;\n%2;")
                         .arg(name, current.value(name))
                         .toUtf8()
                         .constData());
    transaction.commit();
}

} // namespace

bool install(db::Connection& connection, const QString& quotedRole)
{
    if (present(connection)) {
        if (!connection.isServer())
            bringTriggersUpToDate(connection);
        return false;
    }
    const bool server = connection.isServer();
    db::Transaction transaction(connection);
    if (server) {
        // No program writes between the rows sealed and the triggers that record the
        // next change.
        connection.execute("LOCK TABLE users, zurnal IN SHARE ROW EXCLUSIVE MODE");
    }
    if (present(connection))
        return false;
    if (server) {
        connection.execute(serverSql().toUtf8().constData());
        if (!quotedRole.isEmpty())
            connection.execute(serverGrantsSql(quotedRole).toUtf8().constData());
    } else {
        connection.execute(fileSql().toUtf8().constData());
        connection.execute(ChainTrigger);
    }
    QList<std::pair<const Tracked*, QList<StoredRow>>> tables;
    for (const Tracked& table : tracked())
        tables.append({&table, rowsOf(connection, table)});
    // On the server the record names the session's writer, as its triggers do.
    db::SqlStatement start(
        connection,
        QStringLiteral("INSERT INTO history (at_utc, who, change, new_values) VALUES (%1, %2, "
                       "'start', ?)")
            .arg(QString::fromLatin1(server ? LOVENTAR_SERVER_NOW : Now),
                 server ? QStringLiteral(LOVENTAR_SERVER_WHO)
                        : QStringLiteral("'%1'").arg(QString::fromLatin1(OutsideTheProgram))));
    start.bind(1, QString::fromLatin1(startDigest(tables)));
    start.exec();
    transaction.commit();
    if (server)
        chainPending(connection);
    return true;
}

// How many records the history holds. In the file a record's number is the newest's
// plus one and none may be deleted, so the newest's number is the count, found at
// once, where counting would read the whole history; check counts them one by one
// and holds the two to each other. A history brought over from the server keeps
// its numbers, which come from a sequence and have gaps where a transaction rolled
// back: the copy notes how many are missing (numberingGaps).
namespace {

const char* const GapsTable = "history_gaps";

qint64 recordCount(db::Connection& connection)
{
    if (connection.isServer())
        return count(connection, QStringLiteral("SELECT count(*) FROM history"));
    const bool gaps = count(connection, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                                       "type = 'table' AND name = '%1'")
                                            .arg(QLatin1String(GapsTable))) > 0;
    return count(connection, gaps ? QStringLiteral("SELECT coalesce(max(id), 0) - (SELECT "
                                                   "coalesce(sum(missing), 0) FROM %1) FROM "
                                                   "history")
                                        .arg(QLatin1String(GapsTable))
                                  : QStringLiteral("SELECT coalesce(max(id), 0) FROM history"));
}

} // namespace

void noteNumberingGaps(db::Connection& file)
{
    if (file.isServer())
        return;
    const qint64 missing =
        count(file, QStringLiteral("SELECT coalesce(max(id), 0) - count(*) FROM history"));
    if (missing == 0)
        return;
    file.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (missing INTEGER NOT NULL);\n"
                                "DELETE FROM %1;\n"
                                "INSERT INTO %1 VALUES (%2);")
                     .arg(QLatin1String(GapsTable))
                     .arg(missing)
                     .toUtf8()
                     .constData());
}

void suspendRecording(db::Connection& connection)
{
    for (const Tracked& table : tracked()) {
        const QString name = QString::fromLatin1(table.table);
        if (connection.isServer()) {
            connection.execute(QStringLiteral("ALTER TABLE %1 DISABLE TRIGGER %1_history")
                                   .arg(name)
                                   .toUtf8()
                                   .constData());
            continue;
        }
        for (const char* event : {"insert", "update", "delete"})
            connection.execute(QStringLiteral("DROP TRIGGER %1_history_%2")
                                   .arg(name, QString::fromLatin1(event))
                                   .toUtf8()
                                   .constData());
    }
}

void resumeRecording(db::Connection& connection)
{
    for (const Tracked& table : tracked())
        connection.execute((connection.isServer()
                                ? QStringLiteral("ALTER TABLE %1 ENABLE TRIGGER %1_history")
                                      .arg(QString::fromLatin1(table.table))
                                : fileTriggers(table))
                               .toUtf8()
                               .constData());
}

Seal sealNow(db::Connection& connection)
{
    connection.open();
    if (!present(connection))
        return {};
    if (connection.isServer()) {
        chainPending(connection);
    } else if (count(connection, QStringLiteral("SELECT count(*) FROM (SELECT hash FROM history "
                                                "ORDER BY id DESC LIMIT 1) WHERE hash IS NULL")) >
               0) {
        db::Transaction transaction(connection);
        connection.execute(LOVENTAR_CHAIN_PENDING);
        transaction.commit();
    }
    db::SqlStatement last(connection,
                          QStringLiteral("SELECT hash FROM history ORDER BY id DESC LIMIT 1"));
    Seal seal;
    seal.count = recordCount(connection);
    if (last.step())
        seal.hash = bytesAt(last, 0);
    last.exec();
    return seal;
}

Seal current(db::Connection& connection)
{
    connection.open();
    if (!present(connection))
        return {};
    Seal seal;
    seal.count = recordCount(connection);
    qint64 lastId = 0;
    {
        db::SqlStatement last(connection, QStringLiteral("SELECT id, hash FROM history WHERE hash "
                                                         "IS NOT NULL ORDER BY id DESC LIMIT 1"));
        if (last.step()) {
            lastId = last.int64At(0);
            seal.hash = bytesAt(last, 1);
        }
        last.exec();
    }
    db::SqlStatement pending(connection,
                             QStringLiteral("SELECT %1 FROM history WHERE id > ? ORDER BY id")
                                 .arg(QString::fromLatin1(RecordColumns)));
    pending.bind(1, lastId);
    while (pending.step())
        seal.hash = link(seal.hash, recordAt(pending));
    return seal;
}

Verdict verify(db::Connection& connection, const std::optional<Seal>& earlier)
{
    Verdict verdict;
    if (earlier)
        verdict.sealFound = false;
    auto fail = [&](qint64 id, const QString& problem) {
        if (verdict.firstBad == 0 && id > 0) {
            verdict.firstBad = id;
            verdict.firstBadProblem = problem;
        }
        if (verdict.problems.size() < 10)
            verdict.problems << problem;
    };

    // The state each row has according to its last record, by table (users, zurnal),
    // and the values before its first record where that record changed or deleted a
    // row older than the history, which the first record of an older journal sealed.
    KnownRows rows[2];
    std::map<qint64, QByteArray> valuesBefore[2];
    auto tableIndex = [&](Bytes table) -> int {
        for (int i = 0; i < 2; ++i)
            if (table.data && qstrncmp(table.data, tracked()[i].table, table.size) == 0 &&
                qsizetype(qstrlen(tracked()[i].table)) == table.size)
                return i;
        return -1;
    };
    std::optional<Record> start;

    requireSodium();
    db::Snapshot snapshot(connection);
    {
        db::SqlStatement records(connection, QStringLiteral("SELECT %1 FROM history ORDER BY id")
                                                 .arg(QString::fromLatin1(RecordColumns)));
        // The chain is recomputed over the engine's bytes as they come, without a
        // copy of each record: check must keep up with hashing alone.
        Raw previous{};
        char hex[2 * HashBytes + 1];
        QByteArray content;
        qint64 previousId = 0;
        auto field = [&](int column) {
            int length = 0;
            const char* data = records.utf8At(column, length);
            return data ? Bytes{data, length} : Bytes{};
        };
        while (records.step()) {
            const qint64 id = records.int64At(0);
            const bool hasRowId = !records.isNull(4);
            const qint64 rowIdValue = hasRowId ? records.int64At(4) : 0;
            const Bytes table = field(3), change = field(5), oldValues = field(6),
                        newValues = field(7), stored = field(8);
            content.resize(0); // keeps its memory for the next record
            appendCanonical(content, id, field(1), field(2), table, hasRowId, rowIdValue, change,
                            oldValues, newValues);
            Raw computed{};
            chainStep(previous.data(), content, computed.data());
            sodium_bin2hex(hex, sizeof hex, computed.data(), HashBytes);
            ++verdict.seal.count;
            if (!stored.data) {
                ++verdict.pending;
            } else if ((stored.size != qsizetype(2 * HashBytes) ||
                        std::memcmp(stored.data, hex, 2 * HashBytes) != 0) &&
                       verdict.firstBad == 0) {
                const bool gap = !connection.isServer() && id != previousId + 1;
                const Record record = recordAt(records);
                fail(id, gap ? QStringLiteral("%1 does not follow the record before it (#%2): the "
                                              "records between them are missing")
                                   .arg(describe(record))
                                   .arg(previousId)
                             : QStringLiteral("%1 does not match its hash: its content, or the "
                                              "record before it, was changed or replaced")
                                   .arg(describe(record)));
            }
            if (id <= previousId)
                fail(id, QStringLiteral("%1 is out of order").arg(describe(recordAt(records))));
            previous = computed;
            previousId = id;
            if (earlier && verdict.seal.count == earlier->count)
                verdict.sealFound =
                    Seal{verdict.seal.count, QByteArray(hex, 2 * HashBytes)}.matches(*earlier);

            if (change.size == 5 && std::memcmp(change.data, "start", 5) == 0) {
                if (verdict.seal.count != 1)
                    fail(id, QStringLiteral("%1 starts a chain in the middle of one")
                                 .arg(describe(recordAt(records))));
                start = recordAt(records);
                continue;
            }
            const int t = tableIndex(table);
            if (!hasRowId || t < 0)
                continue;
            Known& known = rows[t].at(rowIdValue);
            if (known.lastRecord == 0 &&
                !(change.size == 6 && std::memcmp(change.data, "insert", 6) == 0))
                valuesBefore[t][rowIdValue] =
                    oldValues.data ? QByteArray(oldValues.data, oldValues.size) : QByteArray();
            known.values =
                newValues.data ? QByteArray(newValues.data, newValues.size) : QByteArray();
            known.lastRecord = id;
        }
        if (verdict.seal.count > 0)
            verdict.seal.hash = QByteArray(hex, 2 * HashBytes);
    }

    // The seal a report prints on the file takes its count from the numbering
    // (recordCount); on the server it counts the records, as was just done.
    const qint64 numbered = connection.isServer() ? verdict.seal.count : recordCount(connection);
    if (numbered != verdict.seal.count)
        fail(0, QStringLiteral("the history's numbering gives %1 records, but it holds %2: a "
                               "report would print a seal that does not verify")
                    .arg(numbered)
                    .arg(verdict.seal.count));

    // Without its triggers the history stops recording: changes made meanwhile show
    // further down as rows that differ from their records.
    for (const QString& trigger : triggerNames(connection.isServer()))
        if (count(connection,
                  (connection.isServer()
                       ? QStringLiteral("SELECT count(*) FROM pg_catalog.pg_trigger WHERE "
                                        "tgname = '%1' AND tgenabled <> 'D'")
                       : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                        "'trigger' AND name = '%1'"))
                      .arg(trigger)) == 0)
            fail(0, QStringLiteral("the trigger %1 is missing: changes are not recorded while "
                                   "it is gone")
                        .arg(trigger));
    // Every row as stored now against its last record.
    QList<std::pair<const Tracked*, QList<StoredRow>>> startRows;
    for (int t = 0; t < 2; ++t) {
        const Tracked& table = tracked()[t];
        QList<StoredRow> before;
        // Streamed: a million entries are compared as the engine hands them over.
        forEachRow(connection, table, [&](qint64 rowId, const char* values, int size) {
            Known* known = rows[t].find(rowId);
            if (!known) {
                if (start)
                    before.append({rowId, QByteArray(values, size)}); // untouched since
                else
                    fail(0, QStringLiteral("%1 %2 has no history record: it was written "
                                           "behind the history's back (%3)")
                                .arg(QString::fromLatin1(table.shown))
                                .arg(rowId)
                                .arg(QString::fromUtf8(values, size)));
                return;
            }
            known->stored = true;
            if (known->values.isNull() || known->values.size() != size ||
                std::memcmp(known->values.constData(), values, size_t(size)) != 0)
                fail(known->lastRecord,
                     QStringLiteral("%1 %2 is stored as %3, but its last history record (#%4) "
                                    "says %5")
                         .arg(QString::fromLatin1(table.shown))
                         .arg(rowId)
                         .arg(QString::fromUtf8(values, size))
                         .arg(known->lastRecord)
                         .arg(known->values.isNull() ? QStringLiteral("it was deleted")
                                                     : QString::fromUtf8(known->values)));
        });
        rows[t].forEach([&](qint64 rowId, const Known& known) {
            if (!known.values.isNull() && !known.stored)
                fail(known.lastRecord, QStringLiteral("%1 %2 is gone, but its last history "
                                                      "record (#%3) says %4")
                                           .arg(QString::fromLatin1(table.shown))
                                           .arg(rowId)
                                           .arg(known.lastRecord)
                                           .arg(QString::fromUtf8(known.values)));
        });
        if (start)
            for (const auto& [rowId, values] : valuesBefore[t])
                before.append({rowId, values});
        std::sort(before.begin(), before.end(),
                  [](const StoredRow& a, const StoredRow& b) { return a.rowId < b.rowId; });
        startRows.append({&table, before});
    }
    if (start && startDigest(startRows) != start->newValues)
        fail(start->id, QStringLiteral("%1: the rows as they stood when the history began do "
                                       "not match what it sealed")
                            .arg(describe(*start)));
    return verdict;
}

void forEach(db::Connection& connection, const Filter& filter,
             const std::function<void(const Record&)>& visit)
{
    QStringList where;
    QList<QVariant> values;
    if (!filter.from.isEmpty()) {
        where << QStringLiteral("at_utc >= ?");
        values << filter.from;
    }
    if (!filter.to.isEmpty()) {
        // The whole last day: every time of it sorts below the next day's date.
        where << QStringLiteral("at_utc < ?");
        values << filter.to + QStringLiteral("~");
    }
    if (!filter.login.isEmpty()) {
        // Both tables' values end with the login, as a literal.
        QString quoted = filter.login;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        const QString suffix = QStringLiteral(",'%1'").arg(quoted);
        const QString ends = connection.isServer()
                                 ? QStringLiteral("pg_catalog.right(%1, pg_catalog.length(?)) = ?")
                                 : QStringLiteral("substr(%1, -length(?)) = ?");
        where << QStringLiteral("(who = ? OR %1 OR %2)")
                     .arg(ends.arg(QStringLiteral("old_values")),
                          ends.arg(QStringLiteral("new_values")));
        values << filter.login << suffix << suffix << suffix << suffix;
    }
    if (!filter.table.isEmpty()) {
        where << QStringLiteral("table_name = ?");
        values << filter.table;
    }
    if (filter.rowId) {
        where << QStringLiteral("row_id = ?");
        values << *filter.rowId;
    }
    db::SqlStatement statement(connection,
                               QStringLiteral("SELECT %1 FROM history%2 ORDER BY id")
                                   .arg(QString::fromLatin1(RecordColumns),
                                        where.isEmpty() ? QString()
                                                        : QStringLiteral(" WHERE ") +
                                                              where.join(QStringLiteral(" AND "))));
    for (int i = 0; i < values.size(); ++i)
        statement.bind(i + 1, values[i]);
    while (statement.step())
        visit(recordAt(statement));
}

} // namespace history
