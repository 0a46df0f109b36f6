// Several running copies share the file: a writer waits for another copy's
// transaction instead of failing. The copies here are real processes: this test
// program started again with "--post-child".

#include "TempInstall.h"
#include "app/Application.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <iostream>

using testsupport::TempInstall;

namespace {

void addJournalFields(db::Query& q)
{
    q.addField(QStringLiteral("data"), db::FieldKind::DateTime);
    q.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
    q.addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
    q.addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);
}

// The child: opens its own journal for one login and posts rows, one by one, as
// the grid does; then edits each of them once.
int postChild(const QString& file, const QString& login, int count)
{
    try {
        db::Connection connection;
        connection.setDatabase(file);
        connection.setPassword(QString::fromLatin1(TempInstall::DatabasePassword));
        db::Query q;
        q.setObjectName(QStringLiteral("QueryZur"));
        q.setConnection(&connection);
        q.addSql(QStringLiteral("select * from zurnal where users_login=:login order by data"));
        q.params().paramByName(QStringLiteral("login")).value = login;
        addJournalFields(q);
        q.open();
        std::cout << "ready" << std::endl;
        for (int i = 0; i < count; ++i) {
            q.append();
            q.fieldByName(QStringLiteral("data")).setAsDateTime(QDateTime(QDate(2024, 1, 1).addDays(i), QTime(0, 0)));
            q.fieldByName(QStringLiteral("sobyt")).setAsString(QStringLiteral("%1 #%2").arg(login).arg(i));
            q.fieldByName(QStringLiteral("users_login")).setAsString(login);
            q.post();
        }
        for (q.first(); !q.eof(); q.next()) {
            q.edit();
            q.fieldByName(QStringLiteral("vremdezur")).setAsString(QStringLiteral("edited"));
            q.post();
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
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

        QProcess first, second;
        for (QProcess* p : {&first, &second}) {
            p->setProcessChannelMode(QProcess::SeparateChannels);
        }
        first.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--post-child"), install.databasePath(), QStringLiteral("first"), QString::number(count)});
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--post-child"), install.databasePath(), QStringLiteral("second"), QString::number(count)});
        QVERIFY(first.waitForStarted() && second.waitForStarted());
        QVERIFY(first.waitForReadyRead(20000));
        QVERIFY(second.waitForReadyRead(20000));
        QTest::qWait(700); // both are now waiting for the lock in their first post
        holder->execute("COMMIT");

        QVERIFY(first.waitForFinished(60000));
        QVERIFY(second.waitForFinished(60000));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
        QCOMPARE(install.count(QStringLiteral("zurnal")), 1 + 2 * count);
        for (const char* login : {"first", "second"})
            QCOMPARE(install.scalar(QStringLiteral("SELECT count(*) FROM zurnal WHERE users_login = ? AND vremdezur = 'edited'"),
                                    {QString::fromLatin1(login)})
                         .toInt(),
                     count);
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
    if (argc == 5 && std::strcmp(argv[1], "--post-child") == 0) {
        QCoreApplication application(argc, argv);
        return postChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    }
    app::Application application(argc, argv);
    TestDbConcurrency test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_dbconcurrency.moc"
