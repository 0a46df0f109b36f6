#include "CipherFile.h"

#include "ToolError.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Statement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace tool {
namespace {

[[noreturn]] void engineFailure(sqlite3* handle, int rc, const QString& doing)
{
    const QString message = QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
    throw db::Error((doing + QStringLiteral(": ") + message).toStdString(), rc);
}

QString text(db::Connection& connection, const char* sql)
{
    db::Statement statement(connection, QString::fromLatin1(sql));
    return statement.step() ? statement.textAt(0) : QString();
}

struct Handle
{
    sqlite3* db = nullptr;
    ~Handle()
    {
        if (db)
            sqlite3_close_v2(db);
    }
};

struct Backup
{
    sqlite3_backup* backup = nullptr;
    ~Backup()
    {
        if (backup)
            sqlite3_backup_finish(backup);
    }
};

} // namespace

std::unique_ptr<db::Connection> openDatabase(const QString& file, const QString& password)
{
    // The connection tries both cipher page sizes itself, on one key derivation.
    auto connection = std::make_unique<db::Connection>();
    connection->setDatabase(file);
    connection->setUser(QStringLiteral("Admin"));
    connection->setPassword(password);
    // A tool run reads each page once: the program's large cache buys nothing here.
    connection->setCacheSizeKiB(2048);
    connection->open();
    return connection;
}

int pageSize(db::Connection& connection)
{
    return text(connection, "PRAGMA page_size").toInt();
}

QString journalMode(db::Connection& connection)
{
    return text(connection, "PRAGMA journal_mode").toLower();
}

QStringList integrityProblems(db::Connection& connection, int limit)
{
    QStringList problems;
    try {
        db::Statement statement(connection,
                                QStringLiteral("PRAGMA integrity_check(%1)").arg(limit));
        // The engine may give several problems in one row, a line each.
        while (statement.step())
            for (const QString& line :
                 statement.textAt(0).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (line != QLatin1String("ok") &&
                    !line.startsWith(QLatin1String("*** in database")))
                    problems << line.trimmed();
        problems = problems.mid(0, limit);
    } catch (const db::Error& e) {
        problems << QString::fromUtf8(e.what());
    }
    return problems;
}

void checkpoint(db::Connection& connection)
{
    db::Statement statement(connection, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    if (statement.step() && statement.int64At(0) != 0)
        throw ToolError(QStringLiteral(
            "the write-ahead log cannot be moved into the file while another copy reads it"));
}

void backupDatabase(db::Connection& source, const QString& password, const QString& emptyFile,
                    const std::function<void(int, int)>& progress)
{
    const QString doing =
        QStringLiteral("Cannot copy into '%1'")
            .arg(QDir::toNativeSeparators(QFileInfo(emptyFile).absoluteFilePath()));
    const int sourcePageSize = pageSize(source);

    Handle target;
    int rc = sqlite3_open_v2(QFile::encodeName(emptyFile).constData(), &target.db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        engineFailure(target.db, rc, doing);
    // The copy must be keyed before the first page goes in: an unkeyed target would
    // receive the pages in clear. Its page size must match, or the engine copies
    // pages it later cannot read.
    const QByteArray key = password.toUtf8();
    rc = sqlite3_key(target.db, key.constData(), key.size());
    if (rc != SQLITE_OK)
        engineFailure(target.db, rc, doing);
    const QByteArray pragma = "PRAGMA cipher_page_size = " + QByteArray::number(sourcePageSize);
    rc = sqlite3_exec(target.db, pragma.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        engineFailure(target.db, rc, doing);
    sqlite3_busy_timeout(target.db, source.busyTimeoutMs());

    Backup backup;
    backup.backup = sqlite3_backup_init(target.db, "main", source.handle(), "main");
    if (!backup.backup)
        engineFailure(target.db, sqlite3_errcode(target.db), doing);

    // Small steps let other copies write in between; every write by another process
    // starts the copy over, so after a few restarts the rest goes in one step, which
    // holds a read snapshot until it is done (writers go on in WAL mode).
    constexpr int PagesPerStep = 256;
    int restarts = 0;
    int busyRounds = 0;
    int lastRemaining = -1;
    for (;;) {
        rc = sqlite3_backup_step(backup.backup, restarts >= 3 ? -1 : PagesPerStep);
        const int total = sqlite3_backup_pagecount(backup.backup);
        const int remaining = sqlite3_backup_remaining(backup.backup);
        if (lastRemaining >= 0 && remaining > lastRemaining)
            ++restarts;
        lastRemaining = remaining;
        if (progress)
            progress(total - remaining, total);
        if (rc == SQLITE_DONE)
            break;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (++busyRounds * 50 > source.busyTimeoutMs())
                engineFailure(nullptr, rc, doing);
            sqlite3_sleep(50);
            continue;
        }
        if (rc != SQLITE_OK)
            engineFailure(target.db, rc, doing);
    }
    rc = sqlite3_backup_finish(backup.backup);
    backup.backup = nullptr;
    if (rc != SQLITE_OK)
        engineFailure(target.db, rc, doing);

    rc = sqlite3_close(target.db);
    target.db = nullptr;
    if (rc != SQLITE_OK)
        engineFailure(nullptr, rc, doing);
}

void rekeyDatabase(db::Connection& connection, const QString& newPassword)
{
    if (newPassword.isEmpty())
        throw ToolError(QStringLiteral("the new key is empty"));
    const QString doing = QStringLiteral("Cannot change the key");
    sqlite3* handle = connection.handle();
    auto exec = [&](const char* sql) {
        const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            engineFailure(handle, rc, doing);
    };
    // Hold the file for ourselves from the first read to the close, so no copy that
    // starts meanwhile reads pages half re-encrypted.
    exec("PRAGMA locking_mode = EXCLUSIVE");
    const bool wal = journalMode(connection) == QLatin1String("wal");
    // Re-encrypting through the rollback journal keeps the old pages, under the old
    // key, until the commit: an interruption rolls back to a file the old key opens.
    if (wal &&
        text(connection, "PRAGMA journal_mode = DELETE").toLower() != QLatin1String("delete"))
        throw ToolError(QStringLiteral("another copy has the file open"));
    const QByteArray key = newPassword.toUtf8();
    const int rc = sqlite3_rekey(handle, key.constData(), key.size());
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(handle));
        // After a failed re-encryption the connection's write key is the new one while
        // the file keeps the old: it must write nothing more.
        connection.close();
        throw db::Error((doing + QStringLiteral(": ") + message).toStdString(), rc);
    }
    if (wal)
        exec("PRAGMA journal_mode = WAL");
    connection.close();
}

} // namespace tool
