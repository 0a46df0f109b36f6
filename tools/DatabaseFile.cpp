#include "DatabaseFile.h"

#include "db/Connection.h"
#include "db/Error.h"
#include "db/Statement.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace tool {

// Dates are ISO text, which sorts as dates do. The per-user index carries the
// journal's other columns too: the administrator re-opens one user's journal on
// every keystroke, and reading the rows straight out of the index touches a few
// hundred consecutive pages instead of one scattered table page per row (see the
// benchmark's figures in the README).
const char* const SchemaSql = R"sql(
CREATE TABLE users (
    fam   VARCHAR(50),
    pass  VARCHAR(50),
    login VARCHAR(50)
);
CREATE UNIQUE INDEX users_login ON users (login);
CREATE TABLE zurnal (
    data        DATETIME,
    vremdezur   VARCHAR(50),
    sobyt       VARCHAR(255),
    users_login VARCHAR(50)
);
CREATE INDEX zurnal_users_login_data ON zurnal (users_login, data, vremdezur, sobyt);
CREATE INDEX zurnal_data ON zurnal (data);
)sql";

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw db::Error(message.toStdString());
}

} // namespace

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

    // Reserve a unique name beside the target (same file system, so the rename is
    // atomic). The engine takes the empty file for a new database.
    QTemporaryFile temporary(QDir(folder).filePath(target.fileName() + QStringLiteral(".XXXXXX")));
    if (!temporary.open())
        fail(QStringLiteral("Cannot create a file in '%1': %2")
                 .arg(QDir::toNativeSeparators(folder), temporary.errorString()));
    temporary.close();

    try {
        // db::Connection refuses empty files by design; building a new file is the
        // one place that starts from one, so it is done on a plain handle below.
        db::Connection::createFile(temporary.fileName(), password, SchemaSql, cipherPageSize);
    } catch (const db::Error& e) {
        fail(QStringLiteral("Cannot create '%1': %2").arg(shown, QString::fromStdString(e.what())));
    }

    // The journal is nobody else's business: owner-only, or shared with the group
    // the administrator named. The engine gives its side files the same mode.
    try {
        access.applyToFile(temporary.fileName(), access.databaseMode());
    } catch (const std::exception& e) {
        fail(QStringLiteral("Cannot create '%1': %2").arg(shown, QString::fromUtf8(e.what())));
    }

    if (!QFile::rename(temporary.fileName(), target.absoluteFilePath()))
        fail(QStringLiteral(
                 "Cannot create '%1': the file already exists or the folder is not writable")
                 .arg(shown));
    temporary.setAutoRemove(false);
}

} // namespace tool
