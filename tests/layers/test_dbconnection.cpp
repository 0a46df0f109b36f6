// The connection: opens our encrypted file read-write, never creates or changes a
// file that is not ours, and waits for other copies' locks.

#include "DatabaseFile.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Statement.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

using testsupport::TempInstall;

class TestDbConnection : public QObject
{
    Q_OBJECT

private:
    static db::Connection* configured(db::Connection& c, const TempInstall& install,
                                      const QString& password = QString::fromLatin1(TempInstall::DatabasePassword))
    {
        c.setDatabase(install.databasePath());
        c.setUser(QStringLiteral("Admin"));
        c.setPassword(password);
        return &c;
    }

    // Opening must fail with a db::Error that does not show the password, leave the
    // connection closed and the file byte for byte as it was (or still missing).
    static QString failingOpen(TempInstall& install, const QString& password, int busyMs = 10000)
    {
        const QByteArray before = install.databaseHash();
        db::Connection c;
        configured(c, install, password);
        c.setBusyTimeoutMs(busyMs);
        QString message;
        try {
            c.open();
        } catch (const db::Error& e) {
            message = QString::fromStdString(e.what());
        }
        if (message.isEmpty())
            qWarning("open did not fail");
        else
            qDebug("%s", qPrintable(message));
        if (c.isConnected())
            qWarning("connection is open after a failure");
        if (install.databaseHash() != before)
            qWarning("the file changed");
        if (message.contains(QLatin1String(TempInstall::DatabasePassword)) || (!password.isEmpty() && message.contains(password)))
            qWarning("the password is in the message");
        return c.isConnected() || install.databaseHash() != before ? QString() : message;
    }

private Q_SLOTS:
    void opensTheFileWithItsPassword()
    {
        TempInstall install;
        db::Connection c;
        configured(c, install)->open();
        QVERIFY(c.isConnected());
        db::Statement s(c, QStringLiteral("SELECT count(*) FROM zurnal"));
        QVERIFY(s.step());
        QCOMPARE(s.int64At(0), 0);
        c.open(); // connected already: nothing happens
        QVERIFY(c.isConnected());
        c.close();
        QVERIFY(!c.isConnected());
    }

    void wrongPasswordFailsAndLeavesTheFile()
    {
        TempInstall install;
        const QString message = failingOpen(install, QStringLiteral("wrong-secret"));
        QVERIFY2(message.contains(QLatin1String("not a database")), qPrintable(message));
        QVERIFY(!message.contains(QLatin1String("wrong-secret")));
    }

    void noPasswordFails()
    {
        TempInstall install;
        QVERIFY(!failingOpen(install, QString()).isEmpty());
    }

    void missingFileIsNotCreated()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        const QString message = failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(message.contains(QLatin1String("does not exist")), qPrintable(message));
        QVERIFY(!QFile::exists(install.databasePath()));
        QVERIFY(!QFile::exists(install.dir() + QStringLiteral("/data")));
    }

    void missingFileInAnExistingFolderIsNotCreated()
    {
        TempInstall install;
        install.removeDatabase();
        QVERIFY(!failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword)).isEmpty());
        QVERIFY(!QFile::exists(install.databasePath()));
    }

    void garbageFileFailsUntouched()
    {
        TempInstall install;
        QByteArray garbage;
        for (int i = 0; i < 5000; ++i)
            garbage.append(char(i * 7919 % 251));
        install.writeDatabaseBytes(garbage);
        const QString message = failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(message.contains(QLatin1String("not a database")), qPrintable(message));
    }

    void plainTextFileFailsUntouched()
    {
        TempInstall install;
        install.writeDatabaseBytes("Это не база данных\n");
        QVERIFY(!failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword)).isEmpty());
    }

    void zeroLengthFileIsNotADatabase()
    {
        TempInstall install;
        install.writeDatabaseBytes(QByteArray());
        const QString message = failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(message.contains(QLatin1String("empty")), qPrintable(message));
        QCOMPARE(QFileInfo(install.databasePath()).size(), 0);
    }

    // New files have 4 KiB cipher pages, files of earlier versions 1 KiB: either opens
    // without being told, whichever size is tried first, and a wrong key fails on both.
    void eitherCipherPageSizeOpensWithoutBeingTold_data()
    {
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("triedFirst");
        for (int file : {1024, 4096})
            for (int first : {0, 1024, 4096})
                QTest::addRow("%d-byte pages, %d tried first", file, first) << file << first;
    }

    void eitherCipherPageSizeOpensWithoutBeingTold()
    {
        QFETCH(int, fileSize);
        QFETCH(int, triedFirst);
        TempInstall install(TempInstall::Content::SettingsOnly);
        const QString password = QString::fromLatin1(TempInstall::DatabasePassword);
        tool::createDatabase(install.databasePath(), password, fileSize);
        install.addEntry(QDate(2024, 3, 1), QStringLiteral("8-20"), QStringLiteral("Обход"), QStringLiteral("ivanov"));
        QCOMPARE(QFileInfo(install.databasePath()).size() % fileSize, 0);

        db::Connection c;
        configured(c, install);
        c.setCipherPageSize(triedFirst);
        c.open();
        QCOMPARE(c.cipherPageSize(), fileSize);
        db::Statement s(c, QStringLiteral("SELECT sobyt FROM zurnal"));
        QVERIFY(s.step());
        QCOMPARE(s.textAt(0), QStringLiteral("Обход"));
        QVERIFY(!s.step());

        const QString message = failingOpen(install, QStringLiteral("wrong-secret"));
        QVERIFY2(message.contains(QLatin1String("not a database")), qPrintable(message));
    }

    void newFilesHaveFourKilobytePages()
    {
        TempInstall install;
        QCOMPARE(install.connect()->cipherPageSize(), 4096);
        QCOMPARE(QFileInfo(install.databasePath()).size() % 4096, 0);
    }

    void truncatedFileFailsUntouched_data()
    {
        QTest::addColumn<int>("keepPercent");
        QTest::addColumn<int>("extraBytes");
        QTest::newRow("half, whole pages") << 50 << 0;
        QTest::newRow("half, mid-page") << 50 << 100;
        QTest::newRow("all but one page") << -1 << 0;
        QTest::newRow("first page only") << 0 << 0;
    }

    void truncatedFileFailsUntouched()
    {
        QFETCH(int, keepPercent);
        QFETCH(int, extraBytes);
        TempInstall install;
        // Enough rows for several pages in both tables and indexes.
        {
            auto c = install.connect();
            db::Transaction t(*c);
            db::Statement s(*c, QStringLiteral("INSERT INTO zurnal VALUES (?, ?, ?, ?)"));
            for (int i = 0; i < 1200; ++i) {
                s.bind(1, QStringLiteral("2024-01-%1 00:00:00").arg(i % 28 + 1, 2, 10, QLatin1Char('0')));
                s.bind(2, QStringLiteral("8-20"));
                s.bind(3, QStringLiteral("Событие номер %1").arg(i).repeated(3));
                s.bind(4, QStringLiteral("user%1").arg(i % 7));
                s.exec();
                s.reset();
            }
            t.commit();
        }
        QByteArray bytes = install.databaseBytes();
        const int page = install.connect()->cipherPageSize();
        const int pages = bytes.size() / page;
        QVERIFY(pages > 20);
        int keep = keepPercent < 0 ? pages - 1 : keepPercent == 0 ? 1 : pages * keepPercent / 100;
        bytes.truncate(keep * page + extraBytes);
        install.writeDatabaseBytes(bytes);
        const QString message = failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(!message.isEmpty(), "a truncated file opened");
    }

    void lockedFileFailsAfterTheBusyTimeout()
    {
        TempInstall install;
        auto holder = install.connect();
        holder->execute("BEGIN EXCLUSIVE");
        QElapsedTimer timer;
        timer.start();
        const QString message = failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword), 300);
        QVERIFY2(message.contains(QLatin1String("locked")), qPrintable(message));
        QVERIFY(timer.elapsed() >= 250);
        holder->execute("ROLLBACK");
    }

    void lockedFileIsWaitedFor()
    {
        TempInstall install;
        auto holder = install.connect();
        holder->execute("BEGIN EXCLUSIVE");
        // The holder lets go after a moment, from another thread (locks between two
        // connections of one process behave as between processes).
        QThread* releaser = QThread::create([&holder] {
            QThread::msleep(300);
            holder->execute("ROLLBACK");
        });
        releaser->start();
        db::Connection c;
        configured(c, install)->open();
        QVERIFY(c.isConnected());
        releaser->wait();
        delete releaser;
    }

    void plainSqliteFileIsNotOurs()
    {
        // A plain (unencrypted) SQLite file with the right schema is still not ours.
        TempInstall install;
        install.writeDatabaseBytes(QByteArray());
        db::Connection::createFile(install.databasePath(), QString(), "CREATE TABLE users(fam, pass, login);");
        QVERIFY(install.databaseBytes().startsWith("SQLite format 3"));
        const QString message = failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(message.contains(QLatin1String("not a database")), qPrintable(message));
    }

    void theMessageNamesTheFileAndWhatFailed()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        const QString message = failingOpen(install, QStringLiteral("q7#Zk!"));
        QVERIFY2(message.startsWith(QLatin1String("Cannot open database '")), qPrintable(message));
        QVERIFY(message.contains(QLatin1String("loventar.mdb")));
    }
};

LOVENTAR_TEST_MAIN(TestDbConnection)
#include "test_dbconnection.moc"
