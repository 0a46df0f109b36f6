#include "DatabaseFile.h"

#include "Installation.h"
#include "OpenFiles.h"
#include "PendingFile.h"
#include "Schema.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Statement.h"
#include "history/History.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tool {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw ToolError(message);
}

QString text(db::Connection& connection, const char* sql)
{
    db::Statement statement(connection, QString::fromLatin1(sql));
    return statement.step() ? statement.textAt(0) : QString();
}

} // namespace

void buildDatabase(const QString& emptyFile, const QString& password, int cipherPageSize)
{
    // db::Connection refuses empty files by design; building a new file is the one
    // place that starts from one.
    db::Connection::createFile(emptyFile, password, schema::fileSql().toUtf8().constData(),
                               cipherPageSize);
}

void createDatabase(const QString& file, const QString& password, int cipherPageSize,
                    const FileAccess& access)
{
    const QFileInfo target(file);
    const QString shown = QDir::toNativeSeparators(target.absoluteFilePath());
    if (password.isEmpty())
        fail(QStringLiteral("Cannot create '%1': no database password is given").arg(shown));
    if (target.exists() || target.isSymLink())
        fail(QStringLiteral("Cannot create '%1': the file already exists").arg(shown));
    const QString folder = target.absolutePath();
    try {
        access.makeFolder(folder);
    } catch (const std::exception& e) {
        fail(QStringLiteral("Cannot create the folder '%1': %2")
                 .arg(QDir::toNativeSeparators(folder), QString::fromUtf8(e.what())));
    }
    try {
        PendingFile pending(file);
        buildDatabase(pending.path(), password, cipherPageSize);
        // The journal is nobody else's business: owner-only, or shared with the
        // group the administrator named. The engine gives its side files the same mode.
        access.applyToFile(pending.path(), access.databaseMode());
        pending.placeNew();
    } catch (const std::exception& e) {
        fail(QStringLiteral("Cannot create '%1': %2").arg(shown, QString::fromUtf8(e.what())));
    }
}

std::unique_ptr<db::Connection> openDatabase(const QString& file, const QString& password)
{
    // The connection tries both cipher page sizes itself, on one key derivation.
    auto connection = std::make_unique<db::Connection>();
    connection->setDatabase(file);
    connection->setUser(QStringLiteral("Admin"));
    connection->setPassword(password);
    connection->setCacheSizeKiB(2048);
    // Whatever the tool writes is recorded in the history as its own.
    history::attach(*connection, [] { return QStringLiteral("loventar-db"); });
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

QStringList integrityProblems(db::Connection& connection, int limit, bool quick)
{
    QStringList problems;
    try {
        db::Statement statement(connection, QStringLiteral("PRAGMA %1(%2)")
                                                .arg(quick ? QStringLiteral("quick_check")
                                                           : QStringLiteral("integrity_check"))
                                                .arg(limit));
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

void checkFileCopy(const QString& file, const QString& password)
{
    auto copy = openDatabase(file, password);
    const QStringList problems = integrityProblems(*copy, 3);
    if (!problems.isEmpty())
        throw ToolError(QStringLiteral("the copy fails the integrity check: %1")
                            .arg(problems.join(QStringLiteral("; "))));
}

void checkpoint(db::Connection& connection)
{
    db::Statement statement(connection, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    if (statement.step() && statement.int64At(0) != 0)
        throw ToolError(QStringLiteral(
            "the write-ahead log cannot be moved into the file while another copy reads it"));
}

namespace {

// Whether the copy opens with the password and passes the integrity check.
bool opensSound(const QString& copy, const QString& password)
{
    try {
        auto connection = openDatabase(copy, password);
        return integrityProblems(*connection, 1).isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

QString foreignLogCause(const QString& file, const QString& password)
{
    const QString wal = file + QStringLiteral("-wal");
    if (QFileInfo(wal).size() <= 0 || password.isEmpty())
        return {};
    // Copies in a private folder: the engine moves a log into its file when the
    // last connection closes, and a foreign log would so overwrite the journal.
    QTemporaryDir probe;
    const QString copy = probe.filePath(QStringLiteral("probe.mdb"));
    auto copyIn = [&](bool withLog) {
        for (const QString& side : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(copy + side);
        QFile::remove(copy);
        return QFile::copy(file, copy) &&
               (!withLog || QFile::copy(wal, copy + QStringLiteral("-wal")));
    };
    if (!probe.isValid() || !copyIn(true) || opensSound(copy, password))
        return {};
    if (!copyIn(false) || !opensSound(copy, password))
        return {};
    return QStringLiteral("the journal file itself is sound and opens with DatabasePassword, but "
                          "the write-ahead log '%1' beside it does not belong to it (it is "
                          "another file's, or was written with another key); nothing was opened "
                          "or changed. Move it and '%2' away and the journal opens as it was at "
                          "its last checkpoint")
        .arg(shownPath(wal), shownPath(file + QStringLiteral("-shm")));
}

void refuseForeignLog(const QString& file, const QString& password)
{
    // A log that a running copy is writing is that copy's; only one left behind by a
    // copy that ended without closing is looked at, before anything opens it.
    if (QFileInfo(file + QStringLiteral("-wal")).size() <= 0 || !processesUsing(file).isEmpty())
        return;
    const QString cause = foreignLogCause(file, password);
    if (!cause.isEmpty())
        throw ToolError(QStringLiteral("'%1' is not opened: %2").arg(shownPath(file), cause));
}

} // namespace tool
