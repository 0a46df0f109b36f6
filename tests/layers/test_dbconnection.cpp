// The connection: opens our encrypted file read-write, never creates or changes a
// file that is not ours, and waits for other copies' locks.

#include "DatabaseFile.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Statement.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QThread>

using testsupport::TempInstall;

// Each test function makes its own TempInstall, so none depends on a file another test has damaged
// or locked. The helpers above the slots section cannot use QVERIFY, which leaves by a plain
// return and so does not compile in a function with a result. They hand back an error text
// instead, and the calling test judges it.
class TestDbConnection : public QObject
{
    Q_OBJECT

private:
    // Sets path, user and password but does not open, and returns the address of the same
    // connection, so that a caller can write configured(c, install)->open(). The connection stays
    // the caller's. Without a third argument it gets the password the test file was made with.
    static db::Connection*
    configured(db::Connection& c, const TempInstall& install,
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
        // The hash is taken before the connection exists and compared while it is still in scope,
        // so whatever a failed open wrote to the file shows as a difference.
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
        // An empty password is left out of the search because every string contains the empty one,
        // which would raise the warning for each message.
        if (message.contains(QLatin1String(TempInstall::DatabasePassword)) ||
            (!password.isEmpty() && message.contains(password)))
            qWarning("the password is in the message");
        // An empty result covers three outcomes: the open succeeded, the connection stayed open
        // after an error, or the file changed. So a caller that asks for a non-empty message, or
        // for certain words in it, checks all of these at once; the warnings above tell which one
        // it was.
        return c.isConnected() || install.databaseHash() != before ? QString() : message;
    }

    // Works on the caller's connection, unlike failingOpen, because the lock tests read its wait
    // counters after the failure. An empty text means that the open succeeded.
    static QString errorOfOpen(db::Connection& c)
    {
        try {
            c.open();
        } catch (const db::Error& e) {
            return QString::fromStdString(e.what());
        }
        return QString();
    }

private Q_SLOTS:
    void opensTheFileWithItsPassword()
    {
        TempInstall install;
        db::Connection c;
        configured(c, install)->open();
        QVERIFY(c.isConnected());
        // The count makes the engine read the schema and a table through the key, so the test
        // rests on decrypted pages and not just on the connection's own flag.
        db::Statement s(c, QStringLiteral("SELECT count(*) FROM zurnal"));
        QVERIFY(s.step());
        QCOMPARE(s.int64At(0), 0);
        c.open(); // connected already: nothing happens
        QVERIFY(c.isConnected());
        // The statement above is still in scope and has stepped to a row here, so close() has to
        // end the connection with a statement not yet gone.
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
        // SettingsOnly leaves neither the database nor its data folder. Both are checked at the
        // end, since making the folder on the way to the file would already be a change.
        TempInstall install(TempInstall::Content::SettingsOnly);
        const QString message =
            failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(message.contains(QLatin1String("does not exist")), qPrintable(message));
        QVERIFY(!QFile::exists(install.databasePath()));
        QVERIFY(!QFile::exists(install.dir() + QStringLiteral("/data")));
    }

    void missingFileInAnExistingFolderIsNotCreated()
    {
        TempInstall install;
        // The folder stays and the file alone goes. This is the case in which an engine told to
        // create missing files would succeed, so it shows that the open does not ask for that.
        install.removeDatabase();
        QVERIFY(
            !failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword)).isEmpty());
        QVERIFY(!QFile::exists(install.databasePath()));
    }

    void garbageFileFailsUntouched()
    {
        TempInstall install;
        QByteArray garbage;
        // A fixed pattern gives the same bytes on every run: 0, then 7919 % 251 = 138, then 25,
        // repeating after 251 bytes. The length of 5000 is a multiple of neither 1024 nor 4096, so
        // the file ends inside a page for both sizes.
        for (int i = 0; i < 5000; ++i)
            garbage.append(char(i * 7919 % 251));
        install.writeDatabaseBytes(garbage);
        const QString message =
            failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(message.contains(QLatin1String("not a database")), qPrintable(message));
    }

    void plainTextFileFailsUntouched()
    {
        TempInstall install;
        // As UTF-8 this is 34 bytes, far less than one page of either size. The test asks for some
        // error and leaves its wording open.
        install.writeDatabaseBytes("Это не база данных\n");
        QVERIFY(
            !failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword)).isEmpty());
    }

    void zeroLengthFileIsNotADatabase()
    {
        TempInstall install;
        // SQLite takes a zero-length file for a new, empty database and opens it without
        // complaint. The refusal therefore has to come from the connection itself, and the size
        // check at the end shows that no header was written into the file.
        install.writeDatabaseBytes(QByteArray());
        const QString message =
            failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(message.contains(QLatin1String("empty")), qPrintable(message));
        QCOMPARE(QFileInfo(install.databasePath()).size(), 0);
    }

    // New files have 4 KiB cipher pages, files of earlier versions 1 KiB: either opens
    // without being told, whichever size is tried first, and a wrong key fails on both.
    void eitherCipherPageSizeOpensWithoutBeingTold_data()
    {
        // Both file sizes are crossed with three first tries, which gives six rows. In two of them
        // the first try is the other real size (1024 against 4096 and the reverse), so the open
        // has to go on to a second one.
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
        // SettingsOnly leaves the place free, so the file can be made here with the page size
        // under test instead of the usual one.
        tool::createDatabase(install.databasePath(), password, fileSize);
        install.addEntry(QDate(2024, 3, 1), QStringLiteral("8-20"), QStringLiteral("Обход"),
                         QStringLiteral("ivanov"));
        QCOMPARE(QFileInfo(install.databasePath()).size() % fileSize, 0);

        db::Connection c;
        configured(c, install);
        c.setCipherPageSize(triedFirst);
        c.open();
        // After the open, cipherPageSize() has to report the size found, not the one set before
        // it. This also separates the two kinds of file, since a length that is a multiple of 4096
        // is one of 1024 too.
        QCOMPARE(c.cipherPageSize(), fileSize);
        db::Statement s(c, QStringLiteral("SELECT sobyt FROM zurnal"));
        QVERIFY(s.step());
        QCOMPARE(s.textAt(0), QStringLiteral("Обход"));
        QVERIFY(!s.step());

        // failingOpen makes a connection of its own and sets no page size on it, so the wrong
        // password has to fail without a hint. The first connection still has the file open
        // meanwhile.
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
        // keepPercent is a percentage of the whole pages, with two special values: -1 keeps all
        // but the last page and 0 keeps just the first. extraBytes then adds the start of one more
        // page, so that the cut falls inside it.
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
            // The block ends the writing connection before the bytes are read. With a write-ahead
            // log, committed rows can stay outside the main file until the last connection closes.
            // The single transaction saves a commit for each of the 1200 rows.
            auto c = install.connect();
            db::Transaction t(*c);
            db::Statement s(*c, QStringLiteral("INSERT INTO zurnal VALUES (?, ?, ?, ?)"));
            for (int i = 0; i < 1200; ++i) {
                // Days run from 01 to 28 and start again, padded to two digits: i = 30 gives 30 %
                // 28 + 1 = 3, so 2024-01-03.
                s.bind(
                    1,
                    QStringLiteral("2024-01-%1 00:00:00").arg(i % 28 + 1, 2, 10, QLatin1Char('0')));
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
        // With 40 pages, 50 keeps 20, -1 keeps 39 and 0 keeps 1. The check for more than 20 pages
        // makes sure that each case really cuts something off and that the half still has several
        // pages.
        int keep = keepPercent < 0 ? pages - 1 : keepPercent == 0 ? 1 : pages * keepPercent / 100;
        bytes.truncate(keep * page + extraBytes);
        install.writeDatabaseBytes(bytes);
        const QString message =
            failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(!message.isEmpty(), "a truncated file opened");
    }

    // Another program holding the file exclusively (readers of this file never lock
    // each other out: it runs with a write-ahead log).
    static std::unique_ptr<db::Connection> exclusiveHolder(const TempInstall& install)
    {
        auto holder = install.connect();
        holder->execute("PRAGMA locking_mode = EXCLUSIVE");
        holder->execute("BEGIN EXCLUSIVE");
        holder->execute("INSERT INTO users (login) VALUES ('holder')");
        return holder;
    }

    void lockedFileFailsAfterTheBusyTimeout()
    {
        TempInstall install;
        auto holder = exclusiveHolder(install);
        db::Connection c;
        configured(c, install);
        // A short timeout keeps the test quick, and the checks below measure against the same 300
        // ms. The holder lives to the end of the function, so the lock cannot go away during the
        // wait.
        c.setBusyTimeoutMs(300);
        QElapsedTimer timer;
        timer.start();
        const QString message = errorOfOpen(c);
        QVERIFY2(message.contains(QLatin1String("locked")), qPrintable(message));
        QVERIFY(!c.isConnected());
        // The lock was really met, and waited for the whole timeout before failing.
        QCOMPARE(c.lockWaits(), 1);
        QVERIFY2(c.lockWaitedMs() >= 300, qPrintable(QString::number(c.lockWaitedMs())));
        QVERIFY(timer.elapsed() >= 300);
    }

    void lockedFileIsWaitedFor()
    {
        TempInstall install;
        auto holder = exclusiveHolder(install);
        // The holder lets go from another thread (locks between two connections of one
        // process behave as between processes) once the opening is waiting for it,
        // after a piece of work of its own whose length is measured.
        QSemaphore waiting;
        qint64 heldWhileWaitedMs = -1;
        // The thread shares holder, waiting and heldWhileWaitedMs by reference, so they have to
        // outlive it. The main thread leaves the holder alone after start() and reads the measured
        // time after wait(), which keeps the two threads apart without a mutex. The semaphore
        // counts, so a release that comes before the acquire is not lost.
        QThread* releaser = QThread::create([&] {
            waiting.acquire();
            QElapsedTimer held;
            held.start();
            db::Statement insert(*holder, QStringLiteral("INSERT INTO zurnal (sobyt) VALUES (?)"));
            for (int i = 0; i < 2000; ++i) {
                insert.bind(1, QStringLiteral("work %1").arg(i));
                insert.exec();
                insert.reset();
            }
            heldWhileWaitedMs = held.elapsed();
            holder->execute("ROLLBACK");
            holder->close(); // an exclusive holder keeps its lock until then
        });
        releaser->start();
        db::Connection c;
        // The observer has to be in place before open(), since it is what lets the other thread
        // begin. Without it the holder would never let go and the open would run into its timeout.
        c.setLockWaitObserver([&] { waiting.release(); });
        configured(c, install)->open();
        releaser->wait();
        delete releaser;
        QVERIFY(c.isConnected());
        QCOMPARE(c.lockWaits(), 1);
        QVERIFY(heldWhileWaitedMs >= 0);
        // The holder's work starts after the observer's signal and is measured before the
        // rollback, so it lies inside the wait and gives its lower bound. The upper bound shows
        // that the open got the lock and did not run out of time.
        QVERIFY2(c.lockWaitedMs() >= heldWhileWaitedMs && c.lockWaitedMs() < c.busyTimeoutMs(),
                 qPrintable(QStringLiteral("waited %1 ms, held %2 ms")
                                .arg(c.lockWaitedMs())
                                .arg(heldWhileWaitedMs)));
    }

    void theFileRunsWithAWriteAheadLogThatTheClientReads()
    {
        TempInstall install;
        db::Connection c;
        configured(c, install)->open();
        auto pragma = [&c](const char* name) {
            db::Statement statement(c, QString::fromLatin1(name));
            return statement.step() ? statement.textAt(0) : QString();
        };
        QCOMPARE(pragma("PRAGMA journal_mode"), QStringLiteral("wal"));
        const QString pageSize = pragma("PRAGMA page_size");
        c.execute("INSERT INTO zurnal (sobyt) VALUES ('in the log')");

        // The command-line client opens the file with the key (and the page size it
        // was made with), also while this copy keeps it open with the row in its log.
        QProcess client;
        client.start(QStringLiteral("sqlcipher"), {install.databasePath()});
        QVERIFY2(client.waitForStarted(), "the sqlcipher client is not installed");
        // SQLCipher needs the key first and the page size next, before anything reads the file. A
        // wrong page size would make the right key look wrong.
        client.write(
            QStringLiteral("PRAGMA key = '%1';\nPRAGMA cipher_page_size = %2;\n"
                           "SELECT 'rows', count(*), sobyt FROM zurnal;\nPRAGMA integrity_check;\n")
                .arg(QString::fromLatin1(TempInstall::DatabasePassword))
                .arg(pageSize)
                .toUtf8());
        // End of input is what makes the client finish; without it the wait below would last its
        // full 30 seconds.
        client.closeWriteChannel();
        QVERIFY(client.waitForFinished(30000));
        const QString output = QString::fromUtf8(client.readAllStandardOutput());
        QVERIFY2(client.exitCode() == 0, client.readAllStandardError().constData());
        // The client prints columns with a bar between them: the label, the count and the text.
        // The row still sits in this connection's log, so a client that read the main file alone
        // would not find it.
        QVERIFY2(output.contains(QLatin1String("rows|1|in the log")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("\nok")), qPrintable(output));
    }

    // A write is prepared once and kept for its next use; a trigger another program
    // adds in between still fires (the engine prepares a kept statement again when
    // the tables change).
    void keptWritesSeeTablesChangedByAnotherProgram()
    {
        TempInstall install;
        db::Connection c;
        configured(c, install)->open();
        c.execute("CREATE TABLE kept (a TEXT); CREATE TABLE seen (a TEXT)");
        const QString insert = QStringLiteral("INSERT INTO kept VALUES (?)");
        // Each call makes a new Statement from the same SQL and returns the engine handle beneath
        // it. Equal handles from two calls mean that the prepared statement was kept between them;
        // the pointer is compared and not used.
        auto write = [&](const QString& value) {
            db::Statement statement(c, insert);
            statement.bind(1, value);
            statement.exec();
            return statement.handle();
        };
        const sqlite3_stmt* first = write(QStringLiteral("before"));
        {
            db::Connection other;
            configured(other, install)->open();
            other.execute("CREATE TRIGGER kept_seen AFTER INSERT ON kept BEGIN INSERT INTO seen "
                          "VALUES (NEW.a); END");
        }
        QCOMPARE(write(QStringLiteral("after")), first);
        db::Statement seen(c, QStringLiteral("SELECT group_concat(a) FROM seen"));
        QVERIFY(seen.step());
        // The first value went in before the trigger existed, so just the second is recorded. A
        // kept statement that still ran its old program would leave this table empty.
        QCOMPARE(seen.textAt(0), QStringLiteral("after"));
    }

    void aFileInAnotherJournalModeIsSwitchedOnOpening()
    {
        TempInstall install;
        // Leaving the write-ahead log needs the file to itself, so this is done through a
        // temporary connection that is gone at the end of the line. The next reading then has to
        // find the mode switched back.
        install.connect()->execute("PRAGMA journal_mode = DELETE");
        QCOMPARE(install.scalar(QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));
    }

    void plainSqliteFileIsNotOurs()
    {
        // A plain (unencrypted) SQLite file with the right schema is still not ours.
        TempInstall install;
        // The encrypted file is emptied first, so that createFile starts from nothing. The header
        // check below then proves that the file really is a plain one, without which the refusal
        // would say little.
        install.writeDatabaseBytes(QByteArray());
        db::Connection::createFile(install.databasePath(), QString(),
                                   "CREATE TABLE users(fam, pass, login);");
        QVERIFY(install.databaseBytes().startsWith("SQLite format 3"));
        const QString message =
            failingOpen(install, QString::fromLatin1(TempInstall::DatabasePassword));
        QVERIFY2(message.contains(QLatin1String("not a database")), qPrintable(message));
    }

    void theMessageNamesTheFileAndWhatFailed()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        // The file is missing here, so the message has to name it and the failed step before any
        // password could matter.
        const QString message = failingOpen(install, QStringLiteral("q7#Zk!"));
        QVERIFY2(message.startsWith(QLatin1String("Cannot open database '")), qPrintable(message));
        QVERIFY(message.contains(QLatin1String("loventar.mdb")));
    }
};

// A class with Q_OBJECT that lives in a .cpp needs its generated moc code included in the same
// file, after the class; otherwise its meta-object would be missing at link time.
LOVENTAR_TEST_MAIN(TestDbConnection)
#include "test_dbconnection.moc"
