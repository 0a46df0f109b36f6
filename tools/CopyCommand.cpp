#include "CopyCommand.h"

#include "DatabaseFile.h"
#include "SiteSettings.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/ServerConnection.h"
#include "db/ServerStatement.h"
#include "db/Statement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <vector>

namespace tool {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw db::Error(message.toStdString());
}

struct TableCopy
{
    const char* table;
    QStringList columns;
};

const TableCopy Tables[] = {
    {"users", {QStringLiteral("fam"), QStringLiteral("pass"), QStringLiteral("login")}},
    {"zurnal",
     {QStringLiteral("data"), QStringLiteral("vremdezur"), QStringLiteral("sobyt"),
      QStringLiteral("users_login")}},
};

// Rows go to the server many to a statement: a journal of years is a million rows,
// and one round trip per row would take minutes.
constexpr int RowsPerInsert = 500;

QString insertSql(const TableCopy& copy, int rows)
{
    QStringList marks;
    for (qsizetype i = 0; i < copy.columns.size(); ++i)
        marks << QStringLiteral("?");
    const QString row = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList all;
    for (int r = 0; r < rows; ++r)
        all << row;
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(QLatin1String(copy.table), copy.columns.join(QStringLiteral(", ")),
             all.join(QStringLiteral(", ")));
}

QString selectSql(const TableCopy& copy, const char* order)
{
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
        .arg(copy.columns.join(QStringLiteral(", ")), QLatin1String(copy.table),
             QLatin1String(order));
}

qint64 countRows(db::ServerConnection& server, const char* table)
{
    db::ServerStatement count(server,
                              QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
    const qint64 n = count.step() ? count.int64At(0) : 0;
    count.exec();
    return n;
}

// Every row of the file's table into the server's, in the file's order.
qint64 copyToServer(db::Connection& file, db::ServerConnection& server, const TableCopy& copy)
{
    db::Statement read(file, selectSql(copy, "rowid"));
    const int columns = static_cast<int>(copy.columns.size());
    std::vector<QVariant> pending;
    qint64 total = 0;
    auto flush = [&] {
        const int rows = static_cast<int>(pending.size()) / columns;
        if (rows == 0)
            return;
        db::ServerStatement insert(server, insertSql(copy, rows));
        for (size_t i = 0; i < pending.size(); ++i)
            insert.bind(static_cast<int>(i) + 1, pending[i]);
        try {
            insert.exec();
        } catch (const db::Error& e) {
            fail(QStringLiteral("%1 rows %2 to %3 of the file: %4")
                     .arg(QLatin1String(copy.table))
                     .arg(total + 1)
                     .arg(total + rows)
                     .arg(QString::fromUtf8(e.what())));
        }
        total += rows;
        pending.clear();
    };
    while (read.step()) {
        for (int c = 0; c < columns; ++c)
            pending.push_back(read.isNull(c) ? QVariant() : QVariant(read.textAt(c)));
        if (static_cast<int>(pending.size()) >= RowsPerInsert * columns)
            flush();
    }
    flush();
    return total;
}

// Every row of the server's table into the new file's, in the server's order.
qint64 copyToFile(db::ServerConnection& server, db::Connection& file, const TableCopy& copy)
{
    QStringList marks;
    for (qsizetype i = 0; i < copy.columns.size(); ++i)
        marks << QStringLiteral("?");
    db::Statement insert(file, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                   .arg(QLatin1String(copy.table),
                                        copy.columns.join(QStringLiteral(", ")),
                                        marks.join(QStringLiteral(", "))));
    db::ServerStatement read(server, selectSql(copy, "id"));
    const int columns = static_cast<int>(copy.columns.size());
    qint64 total = 0;
    while (read.step()) {
        insert.reset();
        for (int c = 0; c < columns; ++c)
            insert.bind(c + 1, read.isNull(c) ? QVariant() : QVariant(read.textAt(c)));
        insert.exec();
        ++total;
    }
    return total;
}

} // namespace

CopyCommand::CopyCommand(QString defaultFolder)
    : Command(QStringLiteral("copy"), QStringLiteral("--to-server|--to-file [FOLDER]"), 1,
              QStringLiteral(
                  "Move the journal between the file and the database server.\n"
                  "\n"
                  "--to-server copies the users and entries of FOLDER/data/loventar.mdb into\n"
                  "the server that the [Server] group of FOLDER/loventar.ini names, in one\n"
                  "transaction; the server's tables must be empty. --owner connects as ROLE,\n"
                  "whose password libpq takes from PGPASSWORD or ~/.pgpass, instead of the\n"
                  "program's role. --to-file makes a new FOLDER/data/loventar.mdb, keyed with\n"
                  "DatabasePassword, from the server's rows; an existing file is never\n"
                  "overwritten. Rows keep their order; a failure changes nothing.")),
      defaultFolder_(std::move(defaultFolder))
{
}

QString CopyCommand::checkOptions(const Arguments& parsed) const
{
    if (parsed.flags.contains(QLatin1String("--to-server")) ==
        parsed.flags.contains(QLatin1String("--to-file")))
        return QStringLiteral("give --to-server or --to-file");
    return QString();
}

int CopyCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Arguments parsed;
    const QString problem =
        parse(arguments, {QStringLiteral("--owner")},
              {QStringLiteral("--to-server"), QStringLiteral("--to-file")}, parsed);
    if (!problem.isEmpty())
        return usageError(err, problem);
    // checkOptions saw one direction given.
    const bool toServer = parsed.flags.contains(QLatin1String("--to-server"));
    const QString owner = parsed.value(QStringLiteral("--owner"));
    if (!toServer && !owner.isEmpty())
        return usageError(err, QStringLiteral("--owner goes with --to-server"));

    try {
        const SiteSettings site = SiteSettings::read(parsed.positional.value(0), defaultFolder_);
        if (site.password.isEmpty())
            fail(QStringLiteral("'%1' gives no DatabasePassword")
                     .arg(QDir::toNativeSeparators(site.iniPath)));
        db::ServerConnection server;
        site.configure(server, owner);
        const QString shownFile = QDir::toNativeSeparators(site.filePath);

        if (toServer) {
            db::Connection file;
            site.configure(file);
            file.open();
            server.open();
            db::ServerTransaction transaction(server);
            // No program may post between the check for empty tables and the commit.
            server.execute("LOCK TABLE users, zurnal IN SHARE ROW EXCLUSIVE MODE");
            const qint64 users = countRows(server, "users");
            const qint64 entries = countRows(server, "zurnal");
            if (users != 0 || entries != 0)
                fail(QStringLiteral(
                         "the server's tables already hold %1 users and %2 entries; the copy goes "
                         "only into empty tables")
                         .arg(users)
                         .arg(entries));
            // One reading of the file, so users and entries are of the same moment.
            file.execute("BEGIN");
            const qint64 copiedUsers = copyToServer(file, server, Tables[0]);
            const qint64 copiedEntries = copyToServer(file, server, Tables[1]);
            file.execute("COMMIT");
            transaction.commit();
            out << "Copied " << copiedUsers << " users and " << copiedEntries << " entries from "
                << shownFile << " to " << server.address().describe() << ".\n";
        } else {
            if (QFileInfo::exists(site.filePath) || QFileInfo(site.filePath).isSymLink())
                fail(QStringLiteral("'%1' already exists; the copy makes a new file")
                         .arg(shownFile));
            server.open();
            // One snapshot of the server, so users and entries are of the same moment.
            server.execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            const QString dataFolder = QFileInfo(site.filePath).absolutePath();
            if (!QDir().mkpath(dataFolder))
                fail(QStringLiteral("Cannot create the folder '%1'")
                         .arg(QDir::toNativeSeparators(dataFolder)));
            // Built beside its place and renamed into it when complete.
            QTemporaryDir building(QDir(dataFolder).filePath(QStringLiteral(".copy-XXXXXX")));
            if (!building.isValid())
                fail(QStringLiteral("Cannot create a folder in '%1'")
                         .arg(QDir::toNativeSeparators(dataFolder)));
            const QString newFile = QDir(building.path()).filePath(QStringLiteral("loventar.mdb"));
            createDatabase(newFile, site.password, 0, site.installation.fileAccess(QString()));
            qint64 copiedUsers = 0;
            qint64 copiedEntries = 0;
            {
                db::Connection file;
                file.setDatabase(newFile);
                file.setPassword(site.password);
                file.open();
                db::Transaction transaction(file);
                copiedUsers = copyToFile(server, file, Tables[0]);
                copiedEntries = copyToFile(server, file, Tables[1]);
                transaction.commit();
            }
            server.execute("COMMIT");
            if (!QFile::rename(newFile, site.filePath))
                fail(QStringLiteral("Cannot put the new file in place as '%1'").arg(shownFile));
            out << "Copied " << copiedUsers << " users and " << copiedEntries << " entries from "
                << server.address().describe() << " to " << shownFile << ".\n";
        }
        out.flush();
    } catch (const db::Error& e) {
        return failure(err, QString::fromUtf8(e.what()));
    }
    return Success;
}

} // namespace tool
