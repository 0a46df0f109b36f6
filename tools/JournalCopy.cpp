/*
 * Moves a journal's rows between two connections, each of them a file or a server. A SELECT
 * ordered by the row identity feeds a RowWriter, which sends the values to the server's COPY or to
 * one prepared INSERT; history records take the same way and are chained as they pass. Carrying a
 * journal whole adds steps around that copy whose order matters: recording is suspended first, the
 * numbering is adjusted once the rows are in, and recording is then resumed. Only the copy into a
 * new file opens and commits a transaction here; the other functions work inside the caller's.
 */
#include "JournalCopy.h"

#include "DatabaseFile.h"
#include "Schema.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/ServerCopy.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"

#include <QStringList>
#include <QVariant>
#include <memory>

namespace tool {

namespace {

// The names go into the SQL as they are, unquoted, so they must be plain identifiers. Table t with
// columns a and b gives "INSERT INTO t (a, b) VALUES (?, ?)"; the values are bound in that column
// order.
QString insertSql(const QString& table, const QStringList& columns)
{
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

// A failure while rows go in, named by the table and the rows it concerns.
[[noreturn]] void throwCopyError(const db::Connection& from, const QString& table,
                                 const QString& rows, const db::Error& e)
{
    throw ToolError(
        QStringLiteral("%1 %2 of %3: %4")
            .arg(table, rows,
                 from.isServer() ? QStringLiteral("the server") : QStringLiteral("the file"),
                 QString::fromUtf8(e.what())));
}

// Where rows go, one value after another, on either engine: a million rows stream
// to a server through its COPY protocol, and into a file one by one through one
// prepared statement, which is as fast there. Each row is passed on as it is read,
// never collected.
class RowWriter
{
public:
    // The target decides the engine: after construction exactly one of copy_ and insert_ is set,
    // and the other methods test which. The source serves only to word errors, but it is kept by
    // reference and must outlive the writer.
    RowWriter(const db::Connection& from, db::Connection& to, const QString& table,
              const QStringList& columns)
        : from_(from), table_(table)
    {
        try {
            if (to.isServer())
                copy_ = std::make_unique<db::ServerCopy>(*to.server(), table, columns);
            else
                insert_ = std::make_unique<db::SqlStatement>(to, insertSql(table, columns));
        } catch (const db::Error& e) {
            fail(e);
        }
    }

    // Values are matched to columns by position alone, so a row needs one add() per column, in the
    // constructor's order. Bind positions start at 1, hence the increment before use.
    void add(const QVariant& value)
    {
        if (copy_) {
            try {
                copy_->add(value);
            } catch (const db::Error& e) {
                fail(e);
            }
        } else {
            insert_->bind(++column_, value);
        }
    }

    // For a file the row is executed here, so a failure names that very row: rows_ counts finished
    // rows, and with 41 of them in, the failing one is row 42. For a server this only counts; the
    // COPY hears nothing of the row's end and has just the column list to go by.
    void endRow()
    {
        if (insert_) {
            try {
                insert_->exec();
                insert_->reset();
            } catch (const db::Error& e) {
                throwCopyError(from_, table_, QStringLiteral("row %1").arg(rows_ + 1), e);
            }
            // The next row binds from position 1 again.
            column_ = 0;
        }
        ++rows_;
    }

    // Has to be called after the last row: a COPY is complete only once it has been ended, and the
    // server may report a bad row only then.
    qint64 finish()
    {
        if (copy_) {
            try {
                copy_->finish();
            } catch (const db::Error& e) {
                fail(e);
            }
        }
        return rows_;
    }

private:
    // Names a range, because a COPY's error can surface well after the row that caused it was
    // sent. After 500 finished rows the message says "rows 1 to 500".
    [[noreturn]] void fail(const db::Error& e)
    {
        throwCopyError(from_, table_, QStringLiteral("rows 1 to %1").arg(rows_), e);
    }

    const db::Connection& from_;
    QString table_;
    int column_ = 0;
    qint64 rows_ = 0;
    std::unique_ptr<db::ServerCopy> copy_;
    std::unique_ptr<db::SqlStatement> insert_;
};

// A table's rows in the order they were written; with their identities when the
// journal is carried whole.
qint64 copyTable(db::Connection& from, db::Connection& to, const schema::Table& table,
                 bool withIdentity, const std::function<void()>& rowDone)
{
    QStringList columns = table.columnNames();
    const QString fromIdentity = from.rowIdentityColumn();
    QStringList read = columns;
    // The identity column can be named differently on the two sides, so each list gets its own
    // side's name. Both get it in front, which keeps value c of the SELECT on column c of the
    // target.
    if (withIdentity) {
        read.prepend(fromIdentity);
        columns.prepend(to.rowIdentityColumn());
    }
    // The order is by identity even when identities are not copied: the target then numbers the
    // rows itself, in the order they arrive.
    db::SqlStatement rows(from,
                          QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                              .arg(read.join(QStringLiteral(", ")), table.name, fromIdentity));
    RowWriter writer(from, to, table.name, columns);
    const int count = int(columns.size());
    while (rows.step()) {
        // Values travel as text whatever the column's type. NULL goes as an invalid QVariant, so
        // it stays distinct from an empty text.
        for (int c = 0; c < count; ++c)
            writer.add(rows.isNull(c) ? QVariant() : QVariant(rows.textAt(c)));
        writer.endRow();
        if (rowDone)
            rowDone();
    }
    return writer.finish();
}

// A null array becomes SQL NULL, while an empty one that is not null stays an empty text.
QVariant textOf(const QByteArray& bytes)
{
    return bytes.isNull() ? QVariant() : QVariant(QString::fromUtf8(bytes));
}

// Every record as it is, the ones not yet chained given their hashes here, as check
// would give them: the target's chain needs no client of ours to complete it.
history::Seal copyHistory(db::Connection& from, db::Connection& to,
                          const std::function<void()>& rowDone)
{
    // The column order here must match the add() calls below, as values are placed by position.
    RowWriter writer(from, to, QString::fromLatin1(history::TableName),
                     {QStringLiteral("id"), QStringLiteral("at_utc"), QStringLiteral("who"),
                      QStringLiteral("table_name"), QStringLiteral("row_id"),
                      QStringLiteral("change"), QStringLiteral("old_values"),
                      QStringLiteral("new_values"), QStringLiteral("hash")});
    history::Seal seal;
    history::forEach(from, {}, [&](const history::Record& record) {
        // A missing hash is computed from the hash of the record before it, which seal.hash holds
        // at this point, so the records have to arrive in chain order. With hashes h1 and h2
        // present and the third missing, the third becomes link(h2, record) and the seal ends with
        // that hash and count 3.
        const QByteArray hash =
            record.hash.isNull() ? history::link(seal.hash, record) : record.hash;
        writer.add(record.id);
        writer.add(textOf(record.at));
        writer.add(textOf(record.who));
        writer.add(textOf(record.table));
        writer.add(record.rowId ? QVariant(*record.rowId) : QVariant());
        writer.add(textOf(record.change));
        writer.add(textOf(record.oldValues));
        writer.add(textOf(record.newValues));
        writer.add(QString::fromLatin1(hash));
        writer.endRow();
        seal.hash = hash;
        ++seal.count;
        if (rowDone)
            rowDone();
    });
    writer.finish();
    return seal;
}

// The server's identities go on after the highest one carried over.
void advanceIdentities(db::Connection& server)
{
    // Rows inserted with explicit ids do not move the sequence behind the column, so the next
    // ordinary insert would collide with a carried id. With a highest id of 57, setval makes the
    // next one 58. On an empty table max(id) is NULL, for which setval does nothing.
    for (const QString& table : {QStringLiteral("users"), QStringLiteral("zurnal"),
                                 QString::fromLatin1(history::TableName)})
        server.execute(QStringLiteral("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_"
                                      "sequence('%1', 'id'), max(id)) FROM %1")
                           .arg(table)
                           .toUtf8()
                           .constData());
}

// withHistory also decides whether identities are kept: a history record points to its row by
// table and row_id, which holds only if the rows keep their numbers.
CopiedRows copyRows(db::Connection& from, db::Connection& to, bool withHistory,
                    const std::function<void(qint64, qint64)>& progress)
{
    qint64 total = 0;
    // Counting costs an extra query per table, so it is done only when someone follows the
    // progress.
    if (progress) {
        for (const schema::Table& table : schema::tables())
            total += countRows(from, table.name);
        if (withHistory)
            total += countRows(from, QString::fromLatin1(history::TableName));
    }
    qint64 done = 0;
    // One counter runs through the whole copy: after 3 users, the first entry reports 4. The
    // lambda refers to locals of this function and must not outlive it. Without progress the
    // function is empty, which the copying loops test for.
    const std::function<void()> rowDone =
        progress ? std::function<void()>([&] { progress(++done, total); })
                 : std::function<void()>();
    CopiedRows copied;
    copied.users =
        copyTable(from, to, schema::table(QStringLiteral("users")), withHistory, rowDone);
    copied.entries =
        copyTable(from, to, schema::table(QStringLiteral("zurnal")), withHistory, rowDone);
    if (withHistory) {
        copied.seal = copyHistory(from, to, rowDone);
        copied.history = true;
    }
    return copied;
}

} // namespace

qint64 countRows(db::Connection& connection, const QString& table)
{
    db::SqlStatement count(connection, QStringLiteral("SELECT count(*) FROM %1").arg(table));
    const qint64 n = count.step() ? count.int64At(0) : 0;
    count.exec();
    return n;
}

// The target numbers the rows itself and no history is copied, so the result's history flag stays
// false. Recording is not suspended on this path.
CopiedRows copyJournal(db::Connection& from, db::Connection& to,
                       const std::function<void(qint64, qint64)>& progress)
{
    return copyRows(from, to, false, progress);
}

bool ownsServerTables(db::Connection& server)
{
    // Counts the tables whose owner's rights this session lacks; a single one makes the answer
    // false. A table that does not exist gives a NULL oid and is not counted, so a server without
    // any of the three answers true. Membership in the owning role is enough when its rights are
    // in effect.
    db::SqlStatement owns(
        server,
        QStringLiteral("SELECT count(*) FROM pg_catalog.pg_class WHERE oid IN "
                       "(pg_catalog.to_regclass('users'), pg_catalog.to_regclass('zurnal'), "
                       "pg_catalog.to_regclass('history')) AND NOT "
                       "pg_catalog.pg_has_role(current_user, relowner, 'USAGE')"));
    const bool owner = owns.step() && owns.int64At(0) == 0;
    owns.exec();
    return owner;
}

CopiedRows carryJournal(db::Connection& from, db::Connection& to,
                        const std::function<void(qint64, qint64)>& progress)
{
    // A history missing on either side means a plain copy; the caller can tell from the result's
    // history flag.
    if (!history::present(from) || !history::present(to))
        return copyJournal(from, to, progress);
    // Checked before recording is suspended, so a refusal leaves the target as it was.
    const qint64 records = countRows(to, QString::fromLatin1(history::TableName));
    if (records != 0)
        throw ToolError(QStringLiteral("the target's history already holds %1 records; the "
                                       "journal is carried whole only into an empty one")
                            .arg(records));
    // Must come before the first row, or the target's triggers would add their own records to the
    // history being carried.
    history::suspendRecording(to);
    const CopiedRows copied = copyRows(from, to, true, progress);
    // Comes after the copy, since the highest id is known only once the rows are in.
    if (to.isServer())
        advanceIdentities(to);
    else
        history::noteNumberingGaps(to);
    history::resumeRecording(to);
    return copied;
}

CopiedRows copyJournalIntoFile(db::Connection& from, const QString& emptyFile,
                               const QString& password,
                               const std::function<void(qint64, qint64)>& progress)
{
    buildDatabase(emptyFile, password);
    CopiedRows copied;
    {
        // The block ends the transaction and lets go of the connection before checkFileCopy() is
        // given the file by its name.
        auto file = openDatabase(emptyFile, password);
        db::Transaction transaction(*file);
        copied = carryJournal(from, *file, progress);
        transaction.commit();
    }
    checkFileCopy(emptyFile, password);
    return copied;
}

} // namespace tool
