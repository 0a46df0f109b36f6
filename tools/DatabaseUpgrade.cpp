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

// Every table's rows, in rowid order, value for value (type included). The export
// copies the rows in that order, so they match one to one.
qint64 compareContents(db::Connection& old, db::Connection& fresh)
{
    const QString schemaSql =
        QStringLiteral("SELECT type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '') "
                       "FROM sqlite_master "
                       "WHERE name NOT LIKE 'sqlite_autoindex_%' ORDER BY type, name");
    if (strings(old, schemaSql) != strings(fresh, schemaSql))
        fail(QStringLiteral("the new file's tables and indexes differ from the old file's"));
    qint64 rows = 0;
    const QStringList tables = strings(
        old,
        QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND rootpage > 0 ORDER BY name"));
    for (const QString& table : tables) {
        QString quoted = table;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        const QString sql = QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(quoted);
        db::Statement a(old, sql);
        db::Statement b(fresh, sql);
        for (;;) {
            const bool more = a.step();
            if (more != b.step())
                fail(QStringLiteral("table '%1' has another number of rows in the new file")
                         .arg(table));
            if (!more)
                break;
            for (int c = 0; c < a.columnCount(); ++c) {
                const QVariant x = a.valueAt(c);
                const QVariant y = b.valueAt(c);
                if (x.isValid() != y.isValid() || x.typeId() != y.typeId() || x != y)
                    fail(QStringLiteral("table '%1' differs in the new file").arg(table));
            }
            ++rows;
        }
    }
    return rows;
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
        // A write-ahead log still holding pages goes into the file first, so that no
        // log of the old file is left for the new one under the same name.
        const QString mode = journalMode(*old);
        if (mode == QLatin1String("wal"))
            checkpoint(*old);
        // Held to the end: no other copy writes while the file is copied and swapped.
        db::Transaction lock(*old);

        auto exporter = connect(file, password, result.oldPageSize);
        {
            db::Statement attach(*exporter, QStringLiteral("ATTACH DATABASE ? AS upgraded KEY ?"));
            attach.bind(1, temporary.path());
            attach.bind(2, password);
            attach.exec();
        }
        exporter->execute(QByteArray("PRAGMA upgraded.cipher_page_size = " +
                                     QByteArray::number(db::Connection::NewFileCipherPageSize))
                              .constData());
        exporter->execute("SELECT sqlcipher_export('upgraded')");
        {
            db::Statement version(*exporter, QStringLiteral("PRAGMA user_version"));
            version.step();
            const QByteArray sql =
                "PRAGMA upgraded.user_version = " + QByteArray::number(version.int64At(0));
            version.reset();
            exporter->execute(sql.constData());
        }
        if (mode == QLatin1String("wal"))
            exporter->execute("PRAGMA upgraded.journal_mode = WAL");
        exporter->execute("DETACH DATABASE upgraded");
        exporter.reset();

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

} // namespace tool
