// Several running copies share the file: a writer waits for another copy's
// transaction instead of failing, and a reader makes no writer wait at all. The
// copies here are real processes: this test program started again with
// "--post-child" or "--read-child".

#include "TempInstall.h"
#include "app/Application.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "db/Statement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <cstring>
#include <iostream>
#include <string>

using testsupport::TempInstall;

namespace {

void addJournalFields(db::Query& q)
{
    q.addField(QStringLiteral("data"), db::FieldKind::DateTime);
    q.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
    q.addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
    q.addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);
}

QString journalForUser()
{
    return QStringLiteral("select * from zurnal where users_login=:login order by data");
}

// A child posting: opens its own journal for one login and posts rows, one by one,
// as the grid does; then, when asked, edits each of them once. It says "ready" once
// its journal is open, "waiting" when it first meets another copy's lock, and at the
// end "waited <ms>" with the time it spent waiting for locks.
int postChild(const QString& file, const QString& login, int count, bool edit)
{
    try {
        db::Connection connection;
        connection.setDatabase(file);
        connection.setPassword(QString::fromLatin1(TempInstall::DatabasePassword));
        connection.setLockWaitObserver([&connection] {
            if (connection.lockWaits() == 1)
                std::cout << "waiting" << std::endl;
        });
        db::Query q;
        q.setObjectName(QStringLiteral("QueryZur"));
        q.setConnection(&connection);
        q.addSql(journalForUser());
        q.params().paramByName(QStringLiteral("login")).value = login;
        addJournalFields(q);
        q.open();
        std::cout << "ready" << std::endl;
        for (int i = 0; i < count; ++i) {
            q.append();
            q.fieldByName(QStringLiteral("data")).setAsDate(QDate(2024, 1, 1).addDays(i));
            q.fieldByName(QStringLiteral("sobyt"))
                .setAsString(QStringLiteral("%1 #%2").arg(login).arg(i));
            q.fieldByName(QStringLiteral("users_login")).setAsString(login);
            q.post();
        }
        if (edit) {
            for (q.first(); !q.eof(); q.next()) {
                q.edit();
                q.fieldByName(QStringLiteral("vremdezur")).setAsString(QStringLiteral("edited"));
                q.post();
            }
        }
        std::cout << "waited " << connection.lockWaitedMs() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}

// A child reading: the administrator's all-users view over the whole journal. Its
// read stays open (one read transaction, as a long read holds it) until it is told
// on its input that the writers are done; then it says how many rows its read still
// sees.
int readChild(const QString& file)
{
    try {
        db::Connection connection;
        connection.setDatabase(file);
        connection.setPassword(QString::fromLatin1(TempInstall::DatabasePassword));
        connection.open();
        connection.execute("BEGIN");
        db::Query q;
        q.setObjectName(QStringLiteral("QueryZur"));
        q.setConnection(&connection);
        q.addSql(QStringLiteral("select * from zurnal order by data"));
        addJournalFields(q);
        q.open();
        std::cout << "read " << q.recordCount() << std::endl;
        std::string line;
        std::getline(std::cin, line);
        db::Statement count(connection, QStringLiteral("SELECT count(*) FROM zurnal"));
        count.step();
        std::cout << "still " << count.int64At(0) << std::endl;
        connection.execute("COMMIT");
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}

QProcess* startChild(QObject* parent, const QStringList& arguments)
{
    auto* child = new QProcess(parent);
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->start(QCoreApplication::applicationFilePath(), arguments);
    return child;
}

// The next line a child writes, once it has come (empty when the child ended first).
QByteArray nextLine(QProcess& child)
{
    while (!child.canReadLine()) {
        if (child.state() == QProcess::NotRunning || !child.waitForReadyRead(120000)) {
            if (!child.canReadLine())
                return QByteArray();
        }
    }
    return child.readLine().trimmed();
}

// Waits for a child to end and gives what it said on its error output if it failed.
QByteArray failureOf(QProcess& child)
{
    if (!child.waitForFinished(300000))
        return "did not end";
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return "failed: " + child.readAllStandardError();
    return QByteArray();
}

} // namespace

class TestDbConcurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoProcessesPostingAtOnceBothSucceed()
    {
        TempInstall install;
        const int count = 25;
        // A third copy holds the write lock while both children start posting.
        auto holder = install.connect();
        holder->execute("BEGIN IMMEDIATE");
        holder->execute("INSERT INTO zurnal (users_login) VALUES ('holder')");

        QProcess* children[2];
        const char* logins[2] = {"first", "second"};
        for (int i = 0; i < 2; ++i)
            children[i] = startChild(this, {QStringLiteral("--post-child"), install.databasePath(),
                                            QString::fromLatin1(logins[i]), QString::number(count),
                                            QStringLiteral("edit")});
        // Both meet the lock in their first post...
        for (QProcess* child : children) {
            QCOMPARE(nextLine(*child), QByteArray("ready"));
            QCOMPARE(nextLine(*child), QByteArray("waiting"));
        }
        // ...and wait while the holder does a piece of work whose length is measured.
        QElapsedTimer held;
        held.start();
        db::Statement work(*holder, QStringLiteral("INSERT INTO zurnal (sobyt) VALUES (?)"));
        for (int i = 0; i < 1000; ++i) {
            work.bind(1, QStringLiteral("work %1").arg(i));
            work.exec();
            work.reset();
        }
        holder->execute("DELETE FROM zurnal WHERE sobyt LIKE 'work %'");
        const qint64 heldMs = held.elapsed();
        holder->execute("COMMIT");

        for (QProcess* child : children) {
            const QByteArray waited = nextLine(*child);
            QVERIFY2(waited.startsWith("waited "), waited.constData());
            const qint64 waitedMs = waited.mid(7).toLongLong();
            QVERIFY2(
                waitedMs >= heldMs && waitedMs < 10000,
                qPrintable(QStringLiteral("waited %1 ms, held %2 ms").arg(waitedMs).arg(heldMs)));
            const QByteArray failure = failureOf(*child);
            QVERIFY2(failure.isEmpty(), failure.constData());
        }
        QCOMPARE(install.count(QStringLiteral("zurnal")), 1 + 2 * count);
        for (const char* login : logins)
            QCOMPARE(install
                         .scalar(QStringLiteral("SELECT count(*) FROM zurnal WHERE users_login = ? "
                                                "AND vremdezur = 'edited'"),
                                 {QString::fromLatin1(login)})
                         .toInt(),
                     count);
    }

    void aLongReadMakesNoPostWaitOrFail()
    {
        TempInstall install;
        // A million rows over 200 users, made by the engine in one transaction.
        const int rows = 1000000;
        install.connect()->execute(
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
            "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) "
            "SELECT date('2015-01-01', '+' || (i / 300) || ' days') || ' 00:00:00', '8-20', 'e' || "
            "i, "
            "'u' || (i % 200) FROM n;"
            "COMMIT;");

        // One copy reads the whole journal and keeps its read open...
        QProcess* reader =
            startChild(this, {QStringLiteral("--read-child"), install.databasePath()});
        QCOMPARE(nextLine(*reader), QByteArray("read ") + QByteArray::number(rows));
        // ...while four others post 500 rows each, one post at a time.
        const int posts = 500;
        QList<QProcess*> writers;
        for (int i = 0; i < 4; ++i)
            writers << startChild(this,
                                  {QStringLiteral("--post-child"), install.databasePath(),
                                   QStringLiteral("writer%1").arg(i), QString::number(posts)});
        for (QProcess* writer : writers) {
            const QByteArray failure = failureOf(*writer);
            QVERIFY2(failure.isEmpty(), failure.constData());
        }
        QVERIFY(reader->state() == QProcess::Running); // its read was open all along
        reader->write("done\n");
        reader->closeWriteChannel();
        QCOMPARE(nextLine(*reader), QByteArray("still ") + QByteArray::number(rows));
        const QByteArray failure = failureOf(*reader);
        QVERIFY2(failure.isEmpty(), failure.constData());

        // No post failed and none was lost; the file is sound.
        QCOMPARE(install.count(QStringLiteral("zurnal")), rows + 4 * posts);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(
                install
                    .scalar(QStringLiteral("SELECT count(*) FROM zurnal WHERE users_login = ?"),
                            {QStringLiteral("writer%1").arg(i)})
                    .toInt(),
                posts);
        QCOMPARE(install.scalar(QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
    }

    void aLockHeldLongerThanTheTimeoutFailsThePostAndKeepsTheRow()
    {
        TempInstall install;
        auto connection = install.connect();
        connection->setBusyTimeoutMs(200);
        db::Query q;
        q.setObjectName(QStringLiteral("QueryZur"));
        q.setConnection(connection.get());
        q.setSql(QStringLiteral("select * from zurnal"));
        addJournalFields(q);
        q.open();
        q.insert();
        q.fieldByName(QStringLiteral("sobyt")).setAsString(QStringLiteral("waiting"));

        auto holder = install.connect();
        holder->execute("BEGIN EXCLUSIVE");
        QString message;
        try {
            q.post();
        } catch (const db::Error& e) {
            message = QString::fromUtf8(e.what());
        }
        QCOMPARE(message, QStringLiteral("QueryZur: database is locked"));
        // The lock was really met and waited for the whole timeout.
        QCOMPARE(connection->lockWaits(), 1);
        QVERIFY2(connection->lockWaitedMs() >= 200,
                 qPrintable(QString::number(connection->lockWaitedMs())));
        QCOMPARE(q.state(), db::DatasetState::Insert);
        QCOMPARE(q.fieldByName(QStringLiteral("sobyt")).asString(), QStringLiteral("waiting"));
        holder->execute("ROLLBACK");
        q.post();
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("waiting"));
    }

    void aReaderSeesItsSnapshotUntilItReopens()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.setSql(QStringLiteral("select * from zurnal"));
        addJournalFields(q);
        q.open();
        install.addEntry(QDate(2024, 1, 2), QStringLiteral("2"), QString(), QStringLiteral("a"));
        QCOMPARE(q.recordCount(), 1);
        q.close();
        q.open();
        QCOMPARE(q.recordCount(), 2);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--post-child") == 0) {
        QCoreApplication application(argc, argv);
        return postChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                         std::atoi(argv[4]), argc == 6 && std::strcmp(argv[5], "edit") == 0);
    }
    if (argc == 3 && std::strcmp(argv[1], "--read-child") == 0) {
        QCoreApplication application(argc, argv);
        return readChild(QString::fromLocal8Bit(argv[2]));
    }
    app::Application application(argc, argv);
    TestDbConcurrency test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_dbconcurrency.moc"
