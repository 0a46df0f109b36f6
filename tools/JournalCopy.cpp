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

namespace tool {

namespace {

QString insertSql(const schema::Table& table)
{
    QStringList marks;
    for (qsizetype i = 0; i < table.columns.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table.name, table.columnNames().join(QStringLiteral(", ")),
             marks.join(QStringLiteral(", ")));
}

// A failure while rows go in, named by the table and the rows it concerns.
[[noreturn]] void throwCopyError(const db::Connection& from, const schema::Table& table,
                                 const QString& rows, const db::Error& e)
{
    throw ToolError(
        QStringLiteral("%1 %2 of %3: %4")
            .arg(table.name, rows,
                 from.isServer() ? QStringLiteral("the server") : QStringLiteral("the file"),
                 QString::fromUtf8(e.what())));
}

// A journal of years is a million rows: they stream to a server through its COPY
// protocol, and into a file one by one through one prepared statement, which is as
// fast there. Either way each row is passed on as it is read, never collected.
qint64 copyTable(db::Connection& from, db::Connection& to, const schema::Table& table,
                 const std::function<void()>& rowDone)
{
    const int columns = int(table.columns.size());
    db::SqlStatement read(from, QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                    .arg(table.columnNames().join(QStringLiteral(", ")), table.name,
                                         from.rowIdentityColumn()));
    auto value = [&](int c) { return read.isNull(c) ? QVariant() : QVariant(read.textAt(c)); };
    qint64 total = 0;
    if (to.isServer()) {
        try {
            db::ServerCopy copy(*to.server(), table.name, table.columnNames());
            while (read.step()) {
                for (int c = 0; c < columns; ++c)
                    copy.add(value(c));
                ++total;
                if (rowDone)
                    rowDone();
            }
            copy.finish();
        } catch (const db::Error& e) {
            throwCopyError(from, table, QStringLiteral("rows 1 to %1").arg(total), e);
        }
        return total;
    }
    db::SqlStatement insert(to, insertSql(table));
    while (read.step()) {
        for (int c = 0; c < columns; ++c)
            insert.bind(c + 1, value(c));
        try {
            insert.exec();
            insert.reset();
        } catch (const db::Error& e) {
            throwCopyError(from, table, QStringLiteral("row %1").arg(total + 1), e);
        }
        ++total;
        if (rowDone)
            rowDone();
    }
    return total;
}

} // namespace

qint64 countRows(db::Connection& connection, const QString& table)
{
    db::SqlStatement count(connection, QStringLiteral("SELECT count(*) FROM %1").arg(table));
    const qint64 n = count.step() ? count.int64At(0) : 0;
    count.exec();
    return n;
}

CopiedRows copyJournal(db::Connection& from, db::Connection& to,
                       const std::function<void(qint64, qint64)>& progress)
{
    qint64 total = 0;
    if (progress)
        for (const schema::Table& table : schema::tables())
            total += countRows(from, table.name);
    qint64 done = 0;
    const std::function<void()> rowDone = [&] { progress(++done, total); };
    CopiedRows copied;
    copied.users = copyTable(from, to, schema::table(QStringLiteral("users")),
                             progress ? rowDone : std::function<void()>());
    copied.entries = copyTable(from, to, schema::table(QStringLiteral("zurnal")),
                               progress ? rowDone : std::function<void()>());
    return copied;
}

CopiedRows copyJournalIntoFile(db::Connection& from, const QString& emptyFile,
                               const QString& password,
                               const std::function<void(qint64, qint64)>& progress)
{
    buildDatabase(emptyFile, password);
    CopiedRows copied;
    {
        auto file = openDatabase(emptyFile, password);
        db::Transaction transaction(*file);
        copied = copyJournal(from, *file, progress);
        transaction.commit();
    }
    checkFileCopy(emptyFile, password);
    return copied;
}

} // namespace tool
