#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

namespace db {
class Connection;
}

namespace testsupport {

class TempServer;

// A temporary installation: a folder holding loventar.ini and data/loventar.mdb (an
// encrypted file made by the companion tool's own code), with app::installDir()
// pointed at it for the fixture's lifetime (the previous folder is restored by the
// destructor). Create one per test function:
//
//     testsupport::TempInstall install;               // settings + empty database
//     install.addUser("Иванов", "secret", "ivanov");
//     install.addEntry(QDate(2024, 1, 5), "8-20", "Обход", "ivanov");
//     ... drive the program ...
//     QCOMPARE(install.logins(), QStringList{"ivanov"});
//
// Every helper uses a fresh connection of its own, so it never holds the file open
// or locked between calls. Helpers throw db::Error on failure (QVERIFY_THROWS_NO...
// is not needed: an escaping exception fails the test).
class TempInstall
{
public:
    // The shipped settings.
    static constexpr const char* DatabasePassword = "wexa-()";
    static constexpr const char* AdminLogin = "kovra";
    static constexpr const char* AdminPassword = "kovra";

    enum class Content
    {
        SettingsAndDatabase, // loventar.ini and data/loventar.mdb
        SettingsOnly,        // loventar.ini, no data/ folder
        Nothing,             // an empty folder
    };

    explicit TempInstall(Content content = Content::SettingsAndDatabase);

    // The engine the journal is on: the file, or, with LOVENTAR_TEST_ENGINE=server
    // (beside scripts/with-server.sh), a database of its own on the test cluster
    // that loventar.ini's [Server] group names. "The database" below is whichever it
    // is: the helpers read and write it, connect() opens it, createDatabase() builds
    // its tables and removeDatabase() takes them away. SQL given to the helpers may
    // say rowid; on the server that is the identity column id.
    static bool onServer();
    TempServer* server() const { return server_.get(); }
    ~TempInstall();
    TempInstall(const TempInstall&) = delete;
    TempInstall& operator=(const TempInstall&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString dir() const { return dir_.path(); }
    QString databasePath() const; // <dir>/data/loventar.mdb
    QString settingsPath() const; // <dir>/loventar.ini

    // Rewrites loventar.ini (any of the three may be given; the defaults are shipped).
    void writeSettings(const QString& databasePassword = QString::fromLatin1(DatabasePassword),
                       const QString& adminLogin = QString::fromLatin1(AdminLogin),
                       const QString& adminPassword = QString::fromLatin1(AdminPassword));
    // Builds data/loventar.mdb through tool::createDatabase, keyed with the password.
    void createDatabase(const QString& password = QString::fromLatin1(DatabasePassword));
    void removeDatabase();
    // Puts arbitrary bytes in place of the database file (garbage, empty, truncated...).
    void writeDatabaseBytes(const QByteArray& bytes);
    QByteArray databaseBytes() const;
    QByteArray databaseHash() const; // SHA-256 of the file, empty when missing

    // A second, raw connection on the file, keyed with the shipped password unless
    // told otherwise. Opened; the caller owns it.
    std::unique_ptr<db::Connection>
    connect(const QString& password = QString::fromLatin1(DatabasePassword)) const;

    // Any SQL with bound values (positional "?" or ":name" in order of appearance).
    int exec(const QString& sql, const QVariantList& values = {}) const;
    QList<QVariantList> select(const QString& sql, const QVariantList& values = {}) const;
    QVariant scalar(const QString& sql, const QVariantList& values = {}) const;

    // Rows of the program's two tables.
    qint64 addUser(const QString& fam, const QString& pass, const QString& login) const;
    qint64 addEntry(const QDateTime& data, const QString& vremdezur, const QString& sobyt,
                    const QString& usersLogin) const;
    qint64 addEntry(const QDate& data, const QString& vremdezur, const QString& sobyt,
                    const QString& usersLogin) const;

    struct User
    {
        qint64 rowid = 0;
        QString fam, pass, login;
    };
    struct Entry
    {
        qint64 rowid = 0;
        QString data; // as stored: "YYYY-MM-DD HH:MM:SS"
        QString vremdezur, sobyt, usersLogin;
    };
    // Many journal rows through one connection: every connection derives the file's
    // key anew, the slowest step of a test's setup (and far slower under the
    // address sanitizer). The rowids given are ignored.
    void addEntries(const QList<Entry>& rows) const;
    QList<User> users() const;    // in rowid order
    QList<Entry> entries() const; // in rowid order
    QStringList logins() const;   // users.login in rowid order
    int count(const QString& table) const;

private:
    QString portable(const QString& sql) const;

    QTemporaryDir dir_;
    QString previousInstallDir_;
    std::unique_ptr<TempServer> server_;
};

} // namespace testsupport

// Skips a test of the file engine's own behaviour when the journal is on the server.
#define LOVENTAR_FILE_ONLY(why)                                                                    \
    do {                                                                                           \
        if (testsupport::TempInstall::onServer())                                                  \
            QSKIP("the file's own: " why);                                                         \
    } while (false)
