#include "JournalCopy.h"

#include "DatabaseFile.h"
#include "Schema.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"

#include <QStringList>
#include <QVariant>
#include <vector>

namespace tool {

namespace {

// Rows go to a server many to a statement: a journal of years is a million rows,
// and one round trip per row would take minutes. A file takes them one by one
// through one prepared statement, which is as fast.
constexpr int RowsPerServerInsert = 500;

QString insertSql(const schema::Table& table, int rows)
{
    QStringList marks;
    for (qsizetype i = 0; i < table.columns.size(); ++i)
        marks << QStringLiteral("?");
    const QString row = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList all;
    for (int r = 0; r < rows; ++r)
        all << row;
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(table.name, table.columnNames().join(QStringLiteral(", ")),
             all.join(QStringLiteral(", ")));
}

qint64 copyTable(db::Connection& from, db::Connection& to, const schema::Table& table,
                 const std::function<void()>& rowDone)
{
    const int columns = int(table.columns.size());
    const int perInsert = to.isServer() ? RowsPerServerInsert : 1;
    db::SqlStatement read(from, QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                    .arg(table.columnNames().join(QStringLiteral(", ")), table.name,
                                         from.rowIdentityColumn()));
    std::unique_ptr<db::SqlStatement> insert;
    int insertRows = 0;
    std::vector<QVariant> pending;
    qint64 total = 0;
    auto flush = [&] {
        const int rows = int(pending.size()) / columns;
        if (rows == 0)
            return;
        if (!insert || insertRows != rows) {
            insert = std::make_unique<db::SqlStatement>(to, insertSql(table, rows));
            insertRows = rows;
        }
        for (size_t i = 0; i < pending.size(); ++i)
            insert->bind(int(i) + 1, pending[i]);
        try {
            insert->exec();
            insert->reset();
        } catch (const db::Error& e) {
            throw ToolError(QStringLiteral("%1 rows %2 to %3 of %4: %5")
                                .arg(table.name)
                                .arg(total + 1)
                                .arg(total + rows)
                                .arg(from.isServer() ? QStringLiteral("the server")
                                                     : QStringLiteral("the file"),
                                     QString::fromUtf8(e.what())));
        }
        total += rows;
        pending.clear();
    };
    while (read.step()) {
        for (int c = 0; c < columns; ++c)
            pending.push_back(read.isNull(c) ? QVariant() : QVariant(read.textAt(c)));
        if (int(pending.size()) >= perInsert * columns)
            flush();
        if (rowDone)
            rowDone();
    }
    flush();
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
