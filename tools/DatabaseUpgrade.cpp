#include "DatabaseUpgrade.h"

#include "DatabaseFile.h"
#include "FileAccess.h"
#include "OpenFiles.h"
#include "PendingFile.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Statement.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tool {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw ToolError(message);
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

std::unique_ptr<db::Connection> connect(const QString& file, const QString& password, int pageSize)
{
    auto connection = std::make_unique<db::Connection>();
    connection->setDatabase(file);
    connection->setPassword(password);
    connection->setCipherPageSize(pageSize);
    connection->open();
    return connection;
}

QStringList strings(db::Connection& connection, const QString& sql)
{
    QStringList result;
    db::Statement statement(connection, sql);
    while (statement.step())
        result << statement.textAt(0);
    return result;
}

// The tables (quoted), once the schemas of both files are found the same.
QStringList sameTables(db::Connection& old, db::Connection& fresh)
{
    const QString schemaSql =
        QStringLiteral("SELECT type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '') "
                       "FROM sqlite_master "
                       "WHERE name NOT LIKE 'sqlite_autoindex_%' ORDER BY type, name");
    if (strings(old, schemaSql) != strings(fresh, schemaSql))
        fail(QStringLiteral("the new file's tables and indexes differ from the old file's"));
    return strings(old, QStringLiteral("SELECT '\"' || replace(name, '\"', '\"\"') || '\"' FROM "
                                       "sqlite_master WHERE type = 'table' AND rootpage > 0 "
                                       "ORDER BY name"));
}

// The same schema, and every table as far as its last row: a copy cut short would end
// earlier. (Counting the rows would read every table of both files once more.)
void compareTableEnds(db::Connection& old, db::Connection& fresh)
{
    for (const QString& table : sameTables(old, fresh)) {
        const QString sql = QStringLiteral("SELECT max(rowid) FROM %1").arg(table);
        if (strings(old, sql) != strings(fresh, sql))
            fail(QStringLiteral("table %1 ends with another row in the new file").arg(table));
    }
}

// Every table's rows, in rowid order, value for value (type included). The export
// copies the rows in that order, so they match one to one.
qint64 compareContents(db::Connection& old, db::Connection& fresh)
{
    qint64 rows = 0;
    for (const QString& table : sameTables(old, fresh)) {
        const QString sql = QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table);
        db::Statement a(old, sql);
        db::Statement b(fresh, sql);
        for (;;) {
            const bool more = a.step();
            if (more != b.step())
                fail(QStringLiteral("table %1 has another number of rows in the new file")
                         .arg(table));
            if (!more)
                break;
            for (int c = 0; c < a.columnCount(); ++c) {
                const QVariant x = a.valueAt(c);
                const QVariant y = b.valueAt(c);
                if (x.isValid() != y.isValid() || x.typeId() != y.typeId() || x != y)
                    fail(QStringLiteral("table %1 differs in the new file").arg(table));
            }
            ++rows;
        }
    }
    return rows;
}

// A write-ahead log still holding pages goes into the file first, so that no log of
// the old file is left for a new one under the same name. Returns the journal mode.
QString settleLog(db::Connection& old)
{
    const QString mode = journalMode(old);
    if (mode == QLatin1String("wal"))
        checkpoint(old);
    return mode;
}

// The whole of `file` (opened with `password`, `pageSize`-byte pages) into a new
// file at `target` under `key` with `newPageSize`-byte pages, its version and its
// journal mode kept. The caller holds the old file meanwhile.
void exportInto(const QString& file, const QString& password, int pageSize, const QString& target,
                const QString& key, int newPageSize, const QString& mode)
{
    auto exporter = connect(file, password, pageSize);
    {
        db::Statement attach(*exporter, QStringLiteral("ATTACH DATABASE ? AS rewritten KEY ?"));
        attach.bind(1, target);
        attach.bind(2, key);
        attach.exec();
    }
    exporter->execute(
        QByteArray("PRAGMA rewritten.cipher_page_size = " + QByteArray::number(newPageSize))
            .constData());
    exporter->execute("SELECT sqlcipher_export('rewritten')");
    {
        db::Statement version(*exporter, QStringLiteral("PRAGMA user_version"));
        version.step();
        const QByteArray sql =
            "PRAGMA rewritten.user_version = " + QByteArray::number(version.int64At(0));
        version.reset();
        exporter->execute(sql.constData());
    }
    if (mode == QLatin1String("wal"))
        exporter->execute("PRAGMA rewritten.journal_mode = WAL");
    exporter->execute("DETACH DATABASE rewritten");
}

// A free name beside the file for the old one: "<name>.1k", then "<name>.1k.2"...
// link() creates it atomically and never replaces an existing file.
QString keepOldFile(const QString& file)
{
    const QByteArray from = QFile::encodeName(file);
    for (int n = 1; n < 100; ++n) {
        const QString kept =
            file + (n == 1 ? QStringLiteral(".1k") : QStringLiteral(".1k.%1").arg(n));
        if (::link(from.constData(), QFile::encodeName(kept).constData()) == 0)
            return kept;
        if (errno != EEXIST)
            fail(QStringLiteral("cannot keep the old file beside it: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    fail(QStringLiteral("cannot keep the old file beside it: too many kept files"));
}

} // namespace

UpgradeResult upgradeDatabase(const QString& file, const QString& password)
{
    const QFileInfo info(file);
    const QString where = shown(file);
    if (!info.isFile())
        fail(QStringLiteral("'%1' does not exist").arg(where));

    UpgradeResult result;
    refuseForeignLog(file, password);
    std::unique_ptr<db::Connection> old = openDatabase(file, password);
    result.oldPageSize = old->cipherPageSize();
    if (result.oldPageSize == db::Connection::NewFileCipherPageSize)
        return result;
    const QList<FileHolder> holders = processesUsing(file);
    if (!holders.isEmpty())
        fail(QStringLiteral("the journal '%1' is open in %2; close the program there first")
                 .arg(where, describe(holders)));

    // The new file under a unique name beside the old one (same file system, so the
    // final rename is atomic). It goes again unless it took the old file's place.
    PendingFile temporary(file, PendingFile::Existing::Replaced);

    try {
        const QString mode = settleLog(*old);
        // Held to the end: no other copy writes while the file is copied and swapped.
        db::Transaction lock(*old);
        exportInto(file, password, result.oldPageSize, temporary.path(), password,
                   db::Connection::NewFileCipherPageSize, mode);

        // The new file on its own, as the program will open it.
        auto fresh = connect(temporary.path(), password, db::Connection::NewFileCipherPageSize);
        if (fresh->cipherPageSize() != db::Connection::NewFileCipherPageSize)
            fail(QStringLiteral("the new file does not have %1-byte pages")
                     .arg(db::Connection::NewFileCipherPageSize));
        {
            db::Statement check(*fresh, QStringLiteral("PRAGMA integrity_check"));
            if (!check.step() || check.textAt(0) != QLatin1String("ok"))
                fail(QStringLiteral("the new file fails its integrity check"));
        }
        result.rows = compareContents(*old, *fresh);
        fresh.reset();

        // The new file is never more open than the old one, and is on the disk before
        // it takes the old one's name.
        copyAccess(file, temporary.path());

        result.keptFile = keepOldFile(file);
        try {
            temporary.replace();
        } catch (const std::exception&) {
            ::unlink(QFile::encodeName(result.keptFile).constData());
            throw;
        }
        result.upgraded = true;
    } catch (const std::exception& e) {
        fail(QStringLiteral("cannot upgrade '%1': %2").arg(where, QString::fromUtf8(e.what())));
    }
    return result;
}

void checkReencrypted(db::Connection& file)
{
    const QStringList problems = integrityProblems(file, 3, true);
    if (!problems.isEmpty())
        fail(QStringLiteral("the re-encrypted file fails the integrity check: %1")
                 .arg(problems.join(QStringLiteral("; "))));
}

bool rekeyByCopy(db::Connection& old, const QString& file, const QString& password,
                 const QString& newKey)
{
    // Only a file that is the journal's one name and this account's own (or any, for
    // the superuser, who can give the copy its owner) can be swapped without anyone
    // noticing. Extended attributes (access lists among them) would not follow.
    struct stat info
    {
    };
    const QByteArray name = QFile::encodeName(file);
    if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        (info.st_uid != ::geteuid() && ::geteuid() != 0) ||
        ::listxattr(name.constData(), nullptr, 0) != 0)
        return false;

    const QString where = shown(file);
    const int pageSize = old.cipherPageSize();
    PendingFile temporary(file, PendingFile::Existing::Replaced);
    try {
        const QString mode = settleLog(old);
        db::Transaction lock(old);
        exportInto(file, password, pageSize, temporary.path(), newKey, pageSize, mode);

        // Besides a page the new key does not open, an export can leave a table out.
        auto fresh = connect(temporary.path(), newKey, pageSize);
        checkReencrypted(*fresh);
        compareTableEnds(old, *fresh);
        fresh.reset();

        copyAccess(file, temporary.path());
        temporary.replace();
    } catch (const std::exception& e) {
        fail(QStringLiteral("cannot change the key of '%1': %2")
                 .arg(where, QString::fromUtf8(e.what())));
    }
    return true;
}

} // namespace tool
