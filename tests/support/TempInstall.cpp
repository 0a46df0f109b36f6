/*
 * Builds a throwaway installation folder, points the program at it, and reads or changes its
 * journal data behind the program's back. The constructor settles the engine: with server_ set,
 * the SQL helpers hand their work to it, and without it they open a short-lived connection on the
 * file through connect(). The typed readers users(), entries(), logins() and count() all end in
 * select(), so engine differences are dealt with there. addEntries() is the exception, running one
 * connect() session on both engines.
 */
#include "TempInstall.h"

#include "DatabaseFile.h"
#include "TempServer.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Field.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"
#include "settings/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

namespace testsupport {

bool TempInstall::onServer()
{
    // The match is exact and case-sensitive; an unset variable or any other value means the file
    // engine.
    return qEnvironmentVariable("LOVENTAR_TEST_ENGINE") == QLatin1String("server");
}

TempInstall::TempInstall(Content content)
{
    // Read before setInstallDir() below replaces it, since the destructor puts this value back.
    previousInstallDir_ = app::installDir();
    if (!dir_.isValid())
        throw db::Error("TempInstall: cannot create a temporary folder");
    app::setInstallDir(dir_.path());
    if (content == Content::Nothing)
        return;
    // This has to come before the two calls below: writeSettings() and createDatabase() both
    // branch on server_.
    if (onServer())
        server_ = std::make_unique<TempServer>();
    writeSettings();
    if (content == Content::SettingsAndDatabase)
        createDatabase();
}

TempInstall::~TempInstall()
{
    // The body runs before the members are destroyed, so the program has already left the folder
    // when dir_ deletes it.
    app::setInstallDir(previousInstallDir_);
}

QString TempInstall::databasePath() const
{
    return QDir(dir_.path()).filePath(QStringLiteral("data/loventar.mdb"));
}

QString TempInstall::settingsPath() const
{
    return QDir(dir_.path()).filePath(QStringLiteral("loventar.ini"));
}

void TempInstall::writeSettings(const QString& databasePassword, const QString& adminLogin,
                                const QString& adminPassword)
{
    // QSettings merges into an existing file, so without the removal, keys left by an earlier
    // write would survive.
    QFile::remove(settingsPath());
    QSettings ini(settingsPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("DatabasePassword"), databasePassword);
    ini.setValue(QStringLiteral("AdminLogin"), adminLogin);
    ini.setValue(QStringLiteral("AdminPassword"), adminPassword);
    // Puts the file on disk now, because the server's settings and the permissions below are
    // applied to it while ini is still alive.
    ini.sync();
    if (server_)
        server_->writeSettings(*this);
    // Owner-only, as an installation keeps the file that holds the key.
    QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString TempInstall::portable(const QString& sql) const
{
    if (!server_)
        return sql;
    // The word boundaries leave longer names alone: "SELECT rowid" becomes "SELECT id", but
    // users_rowid stays, as an underscore counts as a word character. Text inside SQL quotes is
    // changed too, while bound values are not touched.
    static const QRegularExpression rowid(QStringLiteral("\\browid\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression datetime(QStringLiteral("\\bDATETIME\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString text = sql;
    return text.replace(rowid, QStringLiteral("id")).replace(datetime, QStringLiteral("timestamp"));
}

void TempInstall::createDatabase(const QString& password)
{
    // The password keys only the file; the server branch makes no use of it.
    if (server_) {
        server_->createSchema();
        return;
    }
    tool::createDatabase(databasePath(), password);
}

void TempInstall::removeDatabase()
{
    // The server's database itself stays, so createDatabase() can build the tables again, and IF
    // EXISTS lets a second call pass.
    if (server_) {
        server_->exec(QStringLiteral("DROP TABLE IF EXISTS users, zurnal"));
        return;
    }
    QFile::remove(databasePath());
    // A rollback journal left behind could be applied to a new database file created under the
    // same name.
    QFile::remove(databasePath() + QStringLiteral("-journal"));
}

void TempInstall::writeDatabaseBytes(const QByteArray& bytes)
{
    // An installation made without a database has no data folder yet, and opening the file would
    // not create it.
    QDir().mkpath(QFileInfo(databasePath()).absolutePath());
    QFile file(databasePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw db::Error("TempInstall: cannot write the database file");
}

QByteArray TempInstall::databaseBytes() const
{
    QFile file(databasePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray TempInstall::databaseHash() const
{
    // Tells a missing file from an empty one: the first gives an empty result, the second the 64
    // hex digits of the hash of no bytes.
    if (!QFile::exists(databasePath()))
        return {};
    return QCryptographicHash::hash(databaseBytes(), QCryptographicHash::Sha256).toHex();
}

std::unique_ptr<db::Connection> TempInstall::connect(const QString& password) const
{
    // All the settings go in before open(); if that throws, the unique_ptr frees the connection on
    // the way out.
    auto connection = std::make_unique<db::Connection>();
    if (server_)
        connection->setServer(server_->address());
    connection->setDatabase(databasePath());
    connection->setUser(QStringLiteral("Admin"));
    connection->setPassword(password);
    connection->open();
    return connection;
}

namespace {

void bindAll(db::Statement& statement, const QVariantList& values)
{
    // Parameters count from 1 and the list from 0, so values.at(0) goes to the first placeholder.
    for (int i = 0; i < values.size(); ++i)
        statement.bind(i + 1, values.at(i));
}

} // namespace

int TempInstall::exec(const QString& sql, const QVariantList& values) const
{
    if (server_)
        return server_->exec(portable(sql), values);
    // Declared before the statement so that it is destroyed after it, as the statement works on
    // this connection.
    auto connection = connect();
    db::Statement statement(*connection, sql);
    bindAll(statement, values);
    return statement.exec();
}

QList<QVariantList> TempInstall::select(const QString& sql, const QVariantList& values) const
{
    if (server_)
        return server_->select(portable(sql), values);
    auto connection = connect();
    db::Statement statement(*connection, sql);
    bindAll(statement, values);
    QList<QVariantList> rows;
    // Each step() moves on to the next row, so the values are copied out before the following
    // call. A query without rows gives an empty list.
    while (statement.step()) {
        QVariantList row;
        for (int c = 0; c < statement.columnCount(); ++c)
            row.append(statement.valueAt(c));
        rows.append(row);
    }
    return rows;
}

QVariant TempInstall::scalar(const QString& sql, const QVariantList& values) const
{
    const auto rows = select(sql, values);
    // No rows gives an invalid QVariant, which toInt() in count() would turn into 0.
    return rows.isEmpty() || rows.first().isEmpty() ? QVariant() : rows.first().first();
}

qint64 TempInstall::addUser(const QString& fam, const QString& pass, const QString& login) const
{
    // RETURNING hands back the new id from the insert itself, so no second query is needed.
    if (server_)
        return server_
            ->scalar(QStringLiteral(
                         "INSERT INTO users (fam, pass, login) VALUES (?, ?, ?) RETURNING id"),
                     {fam, pass, login})
            .toLongLong();
    auto connection = connect();
    db::Statement statement(
        *connection, QStringLiteral("INSERT INTO users (fam, pass, login) VALUES (?, ?, ?)"));
    bindAll(statement, {fam, pass, login});
    statement.exec();
    // Must be asked of the same connection that ran the insert, which is why this doesn't go
    // through exec().
    return connection->lastInsertRowid();
}

// An invalid date is bound as an empty QVariant rather than as empty text, on both engines.
qint64 TempInstall::addEntry(const QDateTime& data, const QString& vremdezur, const QString& sobyt,
                             const QString& usersLogin) const
{
    if (server_)
        return server_
            ->scalar(
                QStringLiteral(
                    "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) VALUES (?, ?, ?, ?) "
                    "RETURNING id"),
                {data.isValid() ? QVariant(db::toIsoText(data)) : QVariant(), vremdezur, sobyt,
                 usersLogin})
            .toLongLong();
    auto connection = connect();
    db::Statement statement(
        *connection,
        QStringLiteral(
            "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) VALUES (?, ?, ?, ?)"));
    bindAll(statement, {data.isValid() ? QVariant(db::toIsoText(data)) : QVariant(), vremdezur,
                        sobyt, usersLogin});
    statement.exec();
    return connection->lastInsertRowid();
}

qint64 TempInstall::addEntry(const QDate& data, const QString& vremdezur, const QString& sobyt,
                             const QString& usersLogin) const
{
    // An invalid date is passed on as an invalid QDateTime, so the other overload treats it as no
    // date.
    return addEntry(data.isValid() ? db::naiveDateTime(data) : QDateTime(), vremdezur, sobyt,
                    usersLogin);
}

void TempInstall::addEntries(const QList<Entry>& rows) const
{
    const QString insert = QStringLiteral(
        "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) VALUES (?, ?, ?, ?)");
    // Only a null string counts as no date; an empty but non-null one is bound as text. The text
    // goes in unchanged, so it must already be in the stored form.
    auto values = [](const Entry& e) -> QVariantList {
        return {e.data.isNull() ? QVariant() : QVariant(e.data), e.vremdezur, e.sobyt,
                e.usersLogin};
    };
    // One session and one transaction on either engine: a server login per row
    // would make a few thousand rows take minutes.
    auto connection = connect();
    // Nothing is kept until COMMIT: an exception in the loop closes the connection with the
    // transaction still open.
    connection->execute("BEGIN");
    // One statement serves all the rows, and reset() readies it for the next row's values.
    db::SqlStatement statement(*connection, insert);
    for (const Entry& e : rows) {
        const QVariantList row = values(e);
        for (int i = 0; i < row.size(); ++i)
            statement.bind(i + 1, row.at(i));
        statement.exec();
        statement.reset();
    }
    connection->execute("COMMIT");
}

QList<TempInstall::User> TempInstall::users() const
{
    QList<User> result;
    // The column order must match User's field order, because the fields are filled by position.
    for (const auto& row :
         select(QStringLiteral("SELECT rowid, fam, pass, login FROM users ORDER BY rowid")))
        result.append(
            {row[0].toLongLong(), row[1].toString(), row[2].toString(), row[3].toString()});
    return result;
}

QList<TempInstall::Entry> TempInstall::entries() const
{
    QList<Entry> result;
    for (const auto& row : select(QStringLiteral(
             "SELECT rowid, data, vremdezur, sobyt, users_login FROM zurnal ORDER BY rowid")))
        result.append({row[0].toLongLong(), row[1].toString(), row[2].toString(), row[3].toString(),
                       row[4].toString()});
    return result;
}

QStringList TempInstall::logins() const
{
    QStringList result;
    for (const auto& user : users())
        result.append(user.login);
    return result;
}

int TempInstall::count(const QString& table) const
{
    // Only ever called with the program's own table names; quoted all the same.
    QString quoted = table;
    // Doubling an inner quote keeps it part of the name: a"b ends up in the query as "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(quoted)).toInt();
}

} // namespace testsupport
