#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace db {
class Connection;
}

// The journal's history: one record for every insert, change and delete of an entry
// or a user, appended by the database's own triggers in the writing transaction,
// whoever writes (the program, the companion tool, any other client). Each record
// carries a BLAKE2b hash over its content and the record before it; the newest hash
// with the number of records is the journal's seal. The program and the tool link
// this unit; the data layer knows nothing of it.
namespace history {

// Who wrote a record that no program of ours stamped.
inline constexpr char OutsideTheProgram[] = "outside the program";
inline constexpr char TableName[] = "history";

// One record as stored, every value as its bytes (null: SQL NULL).
struct Record
{
    qint64 id = 0;
    QByteArray at; // UTC, "YYYY-MM-DD HH:MM:SS.SSS"
    QByteArray who;
    QByteArray table; // "users", "zurnal"; null for the record that starts a chain
    std::optional<qint64> rowId;
    QByteArray change; // insert, update, delete, start
    QByteArray oldValues;
    QByteArray newValues;
    QByteArray hash; // hex; null while not yet chained
};

// The chain's step: BLAKE2b-256 over the previous record's hash (32 zero bytes before
// the first) and the record's canonical content, as 64 hex digits.
QByteArray link(const QByteArray& previousHex, const Record& record);
// The canonical content: each field tagged and length-prefixed, so that no two
// different records give the same bytes.
QByteArray canonical(const Record& record);

// The number of records and the newest hash: "COUNT-HEX".
struct Seal
{
    qint64 count = 0;
    QByteArray hash; // hex, empty for an empty history

    QString text() const;
    // Accepts "COUNT-HEX" with at least 16 hex digits of the hash (a logbook may keep
    // a shorter form); nullopt for anything else.
    static std::optional<Seal> parse(const QString& text);
    // Same count and this seal's hash begins with the other's (shortened) one.
    bool matches(const Seal& noted) const;
};

// The DDL of the history on the file: the table, its indexes, the triggers that write
// it and the guards that keep it append-only.
QString fileSql();

// The same on the server (PostgreSQL): the table, the owner's functions that write
// records and chain them, and the triggers. Run by the database's owner; the
// program's role gets serverGrantsSql() and nothing more on the history, so it can
// neither change nor delete a record.
QString serverSql();
QString serverGrantsSql(const QString& quotedRole);

// On the server: names the writer of this session's changes (the login signed in),
// read by the triggers. Does nothing on the file, whose writer is asked at each write.
void nameWriter(db::Connection& connection, const QString& who);

// Chains the records not yet chained, oldest first: on the file those other clients
// wrote; on the server all of them, since only the program and the tool can compute
// the hash (through the owner's history_chain()). Throws db::Error.
void chainPending(db::Connection& connection);

// Sets a connection up to stamp and chain its own changes: on every opening (and at
// once when open), the functions the chain needs and a per-connection trigger that
// names `who()` as the writer of this connection's records and chains every record
// not yet chained, in order, within the writing statement. Records other clients
// wrote keep "outside the program". A journal without a history is left alone until
// install().
void attach(db::Connection& connection, std::function<QString()> who);

// Whether the journal has its history table.
bool present(db::Connection& connection);

// Gives a journal made before the history its table, triggers and a first record
// that seals every row as it stands. When present (false), a file's triggers still in
// an earlier form of ours take the current one; nothing else is touched. On the
// server it takes the tables' owner, and `quotedRole` (the program's role, quoted),
// when given, gets serverGrantsSql() in the same transaction. Throws db::Error.
bool install(db::Connection& connection, const QString& quotedRole = {});

// For copies that bring rows together with their own records: the triggers that
// record changes of users and entries stop, within the caller's transaction, until
// resumeRecording() puts them back. On the server only the tables' owner can.
// Throws db::Error.
void suspendRecording(db::Connection& connection);
void resumeRecording(db::Connection& connection);
// After records were brought into a file under the numbers they had on the server
// (where the numbering has gaps): notes how many numbers are missing, so that the
// seal's count stays quick to find. Does nothing on the server or without gaps.
void noteNumberingGaps(db::Connection& file);

// Chains whatever is not yet chained (records other clients wrote) and returns the
// seal. Needs attach(). Throws db::Error.
Seal sealNow(db::Connection& connection);

// The seal of this moment without writing anything: records not yet chained are
// chained in memory. Call inside a snapshot to have the seal of what it reads. An
// empty seal when the journal has no history. Throws db::Error.
Seal current(db::Connection& connection);

// What check finds.
struct Verdict
{
    Seal seal;                     // recomputed from every record's content
    qint64 pending = 0;            // records not yet chained (written by other clients)
    qint64 firstBad = 0;           // the first record that does not fit; 0: none
    QString firstBadProblem;       // what is wrong with it
    QStringList problems;          // the first problems, the first one first
    std::optional<bool> sealFound; // set when an earlier seal was asked for
    bool sound() const { return problems.isEmpty(); }
};

// Recomputes the chain from the first record to the last, and compares every entry
// and user as stored now with what its last record says. `earlier`: a seal printed
// or noted before, checked to be a point of today's chain. Throws db::Error.
Verdict verify(db::Connection& connection, const std::optional<Seal>& earlier = {});

// The records of a period (inclusive, "YYYY-MM-DD" UTC dates; empty: open), of one
// login (as the writer, or as the owner of an entry in the values), of one entry or
// user (table and row identity), oldest first.
struct Filter
{
    QString from;
    QString to;
    QString login;
    QString table;
    std::optional<qint64> rowId;
};
void forEach(db::Connection& connection, const Filter& filter,
             const std::function<void(const Record&)>& visit);

} // namespace history
