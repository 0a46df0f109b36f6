// The file's own operations on a whole database: its online backup and a new key.

#include "db/Connection.h"
#include "db/engine/Engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace db {

namespace {

struct TargetHandle
{
    sqlite3* db = nullptr;
    ~TargetHandle()
    {
        if (db)
            sqlite3_close_v2(db);
    }
};

struct BackupHandle
{
    sqlite3_backup* backup = nullptr;
    ~BackupHandle()
    {
        if (backup)
            sqlite3_backup_finish(backup);
    }
};

QString textOf(sqlite3* handle, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    QString value;
    if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return value;
}

} // namespace

void Connection::backupInto(const QString& emptyFile, const std::function<void(int, int)>& progress)
{
    sqlite3* source = handle();
    const QString doing =
        QStringLiteral("Cannot copy into '%1'")
            .arg(QDir::toNativeSeparators(QFileInfo(emptyFile).absoluteFilePath()));
    const int pageSize = textOf(source, "PRAGMA page_size").toInt();

    TargetHandle target;
    int rc = sqlite3_open_v2(QFile::encodeName(emptyFile).constData(), &target.db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        throwEngineError(target.db, rc, doing);
    // The copy must be keyed before the first page goes in: an unkeyed target would
    // receive the pages in clear. Its page size must match, or the engine copies
    // pages it later cannot read.
    if (!password_.isEmpty()) {
        const QByteArray key = password_.toUtf8();
        rc = sqlite3_key(target.db, key.constData(), key.size());
        if (rc != SQLITE_OK)
            throwEngineError(target.db, rc, doing);
        const QByteArray pragma = "PRAGMA cipher_page_size = " + QByteArray::number(pageSize);
        rc = sqlite3_exec(target.db, pragma.constData(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throwEngineError(target.db, rc, doing);
    }
    sqlite3_busy_timeout(target.db, busyTimeoutMs_);

    BackupHandle backup;
    backup.backup = sqlite3_backup_init(target.db, "main", source, "main");
    if (!backup.backup)
        throwEngineError(target.db, sqlite3_errcode(target.db), doing);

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
            if (++busyRounds * 50 > busyTimeoutMs_)
                throwEngineError(nullptr, rc, doing);
            sqlite3_sleep(50);
            continue;
        }
        if (rc != SQLITE_OK)
            throwEngineError(target.db, rc, doing);
    }
    rc = sqlite3_backup_finish(backup.backup);
    backup.backup = nullptr;
    if (rc != SQLITE_OK)
        throwEngineError(target.db, rc, doing);

    rc = sqlite3_close(target.db);
    target.db = nullptr;
    if (rc != SQLITE_OK)
        throwEngineError(nullptr, rc, doing);
}

void Connection::rekey(const QString& newPassword)
{
    if (newPassword.isEmpty())
        throwError(QStringLiteral("Cannot change the key: the new key is empty"));
    sqlite3* h = handle();
    const QString doing = QStringLiteral("Cannot change the key");
    auto exec = [&](const char* sql) {
        const int rc = sqlite3_exec(h, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throwEngineError(h, rc, doing);
    };
    // Hold the file from the first read to the close, so no copy that starts
    // meanwhile reads pages half re-encrypted.
    exec("PRAGMA locking_mode = EXCLUSIVE");
    const bool wal =
        textOf(h, "PRAGMA journal_mode").compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    // Re-encrypting through the rollback journal keeps the old pages, under the old
    // key, until the commit: an interruption rolls back to a file the old key opens.
    if (wal && textOf(h, "PRAGMA journal_mode = DELETE")
                       .compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        throwError(doing + QStringLiteral(": another copy has the file open"), SQLITE_BUSY);
    const QByteArray key = newPassword.toUtf8();
    // Every page goes through the cache, and a full cache writes pages to the file
    // only after syncing the journal: with a small cache that is two syncs every few
    // megabytes, most of the re-encryption's time. The program's own cache size
    // makes it a few syncs in all; the connection closes afterwards.
    const QByteArray cache = "PRAGMA cache_size = -" + QByteArray::number(DefaultCacheSizeKiB);
    exec(cache.constData());
    const int rc = sqlite3_rekey(h, key.constData(), key.size());
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(h));
        // After a failed re-encryption the handle's write key is the new one while
        // the file keeps the old: it must write nothing more.
        close();
        throwError(doing + QStringLiteral(": ") + message, rc);
    }
    if (wal)
        exec("PRAGMA journal_mode = WAL");
    close();
}

} // namespace db
