// Several workstations on one database server: real processes (this test program
// started again with "--post-child"), each posting through the data layer while an
// administrator's view re-reads every user, and two sessions changing one row.

#include "TempInstall.h"
#include "TempServer.h"
#include "TestMain.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "db/ServerConnection.h"
#include "db/Table.h"

#include <QProcess>
#include <QSet>
#include <cstring>
#include <iostream>

using testsupport::TempInstall;
using testsupport::TempServer;

namespace {

// Eight children posting 1000 rows each make the 8000 rows the final counts expect. Both constants
// feed the children's command line as well as the checks, so the two sides stay in step when a
// value changes here.
constexpr int Workstations = 8;
constexpr int RowsEach = 1000;

void addJournalFields(db::Query& q)
{
    q.addField(QStringLiteral("data"), db::FieldKind::DateTime);
    q.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
    q.addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
    q.addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);
}

// Shared by the child processes and by both sessions of the row-conflict test, so all of them post
// through the same statement and the same field list.
void openJournal(db::Query& q, db::Connection& connection, const QString& login)
{
    // The object name is the prefix of the error texts checked further down, "QueryZur: Row cannot
    // be located...", so renaming it breaks those comparisons.
    q.setObjectName(QStringLiteral("QueryZur"));
    q.setConnection(&connection);
    q.addSql(QStringLiteral("select * from zurnal where users_login=:login order by data"));
    // The parameter is looked up by the name that appears in the SQL text, so the text has to be
    // added first.
    q.params().paramByName(QStringLiteral("login")).value = login;
    addJournalFields(q);
    q.open();
}

// The child: one workstation, its own session, posting rows one by one as the grid does.
int postChild(const QStringList& address, const QString& login, int count)
{
    // Any exception ends the child with code 1 and its text on standard error, which the parent
    // shows as the reason for the failed check.
    try {
        // The four strings arrive in the order in which the parent lists them: host, port,
        // database, role.
        db::ServerAddress a;
        a.host = address[0];
        a.port = address[1].toInt();
        a.database = address[2];
        a.role = address[3];
        db::Connection connection;
        connection.setServer(a, {QStringLiteral("users"), QStringLiteral("zurnal")});
        // The password comes through the environment, never the command line.
        connection.setPassword(qEnvironmentVariable("LOVENTAR_CHILD_PASSWORD"));
        // Declared after the connection it uses, so it is destroyed before that connection.
        db::Query q;
        openJournal(q, connection, login);
        std::cout << "ready" << std::endl;
        for (int i = 0; i < count; ++i) {
            q.append();
            // 2024 has 366 days, so row 365 falls on 31 December and row 366 starts again at 1
            // January. Dates therefore repeat, and only the text below tells rows apart.
            q.fieldByName(QStringLiteral("data"))
                .setAsDateTime(QDateTime(QDate(2024, 1, 1).addDays(i % 366), QTime(0, 0)));
            // Login and counter together, as in "post3 #17", make each text unique across all the
            // children, which the distinct count in the parent relies on.
            q.fieldByName(QStringLiteral("sobyt"))
                .setAsString(QStringLiteral("%1 #%2").arg(login).arg(i));
            q.fieldByName(QStringLiteral("users_login")).setAsString(login);
            q.post();
        }
        // The query is filtered by this child's own login and starts empty, so its record count
        // equals the number of rows posted.
        std::cout << "posted " << q.recordCount() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}

} // namespace

class TestServerConcurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Starts the children, re-reads the users until the last child ends, and only then compares
    // what the children reported with what the server holds.
    void eightWorkstationsPostWhileTheAdministratorReadsAndNothingIsLost()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        server.createSchema();
        // This count is the one the administrator's loop expects on each pass.
        for (int u = 0; u < 2000; ++u)
            server.exec(QStringLiteral("INSERT INTO users (fam, pass, login) VALUES ('Ф', 'п', ?)"),
                        {QStringLiteral("user%1").arg(u)});
        const db::ServerAddress a = server.address();
        QList<QProcess*> children;
        for (int w = 0; w < Workstations; ++w) {
            // The test object is the parent, so the processes are still cleaned up when a failed
            // check returns from this method early.
            auto* child = new QProcess(this);
            // A process environment replaces the inherited one entirely, so the password is added
            // to a copy of the current variables.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LOVENTAR_CHILD_PASSWORD"),
                       QString::fromLatin1(TempServer::RolePassword));
            child->setProcessEnvironment(env);
            // Program name, flag, four address parts, login and row count make the eight arguments
            // main() tests for before it takes the child's path.
            child->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--post-child"), a.host, QString::number(a.port),
                          a.database, a.role, QStringLiteral("post%1").arg(w),
                          QString::number(RowsEach)});
            children << child;
        }

        // The administrator's view: the users table re-read, as its window does,
        // until every workstation is done.
        db::Connection admin;
        admin.setServer(a, {QStringLiteral("users"), QStringLiteral("zurnal")});
        admin.setPassword(QString::fromLatin1(TempServer::RolePassword));
        db::Table users;
        users.setObjectName(QStringLiteral("TableUsers"));
        users.setConnection(&admin);
        users.setTableName(QStringLiteral("users"));
        users.addField(QStringLiteral("login"), db::FieldKind::Text, 50);
        int reads = 0;
        // A child that is still starting counts as running, so the loop below cannot end before
        // the processes are up.
        auto running = [&] {
            for (QProcess* child : children)
                if (child->state() != QProcess::NotRunning)
                    return true;
            return false;
        };
        while (running()) {
            // Opening and closing on each pass makes every count come from a new read of the
            // table.
            users.open();
            QCOMPARE(users.recordCount(), 2000);
            users.close();
            ++reads;
            // QProcess learns of a child's end through the event loop. Without this call state()
            // would stay at Running and the loop would not finish.
            QCoreApplication::processEvents();
        }
        for (QProcess* child : children) {
            child->waitForFinished(-1);
            // The exit status comes first because the exit code means nothing after a crash.
            QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                     child->readAllStandardError().constData());
            // The printed count is checked besides the exit code, so a child that ends with 0 but
            // posted fewer rows still fails.
            QVERIFY(child->readAllStandardOutput().contains(QByteArray("posted ") +
                                                            QByteArray::number(RowsEach)));
        }
        QVERIFY(reads > 0);

        // Every row once: each workstation's texts, none missing, none twice.
        QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM zurnal")).toLongLong(),
                 qint64(Workstations) * RowsEach);
        // Together with the total above this rules out a lost row hidden by a doubled one: 8000
        // rows must carry 8000 different texts.
        QCOMPARE(
            server.scalar(QStringLiteral("SELECT count(DISTINCT sobyt) FROM zurnal")).toLongLong(),
            qint64(Workstations) * RowsEach);
        // Only %1 is replaced in the pattern. The last percent sign stays as the LIKE wildcard,
        // giving "post3 #%" for workstation 3, so login and text must agree in each row.
        for (int w = 0; w < Workstations; ++w)
            QCOMPARE(
                server
                    .scalar(
                        QStringLiteral(
                            "SELECT count(*) FROM zurnal WHERE users_login = ? AND sobyt LIKE ?"),
                        {QStringLiteral("post%1").arg(w), QStringLiteral("post%1 #%").arg(w)})
                    .toLongLong(),
                qint64(RowsEach));
        qInfo("%d workstations posted %d rows each; the administrator read all users %d times "
              "meanwhile",
              Workstations, RowsEach, reads);
    }

    void aRowChangedAtAnotherWorkstationIsNeverOverwritten_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::newRow("edit after edit") << false;
        QTest::newRow("delete after edit") << true;
    }
    // Both sessions read the same row, the second changes it, and the first then tries to change
    // or delete the copy it read earlier.
    void aRowChangedAtAnotherWorkstationIsNeverOverwritten()
    {
        LOVENTAR_REQUIRE_SERVER();
        QFETCH(bool, remove);
        TempServer server;
        server.createSchema();
        server.exec(QStringLiteral(
            "INSERT INTO zurnal (data, sobyt, users_login) VALUES ('2024-01-05', 'read', 'a')"));
        db::Connection first, second;
        for (db::Connection* c : {&first, &second}) {
            c->setServer(server.address(), {QStringLiteral("users"), QStringLiteral("zurnal")});
            c->setPassword(QString::fromLatin1(TempServer::RolePassword));
        }
        db::Query mine, theirs;
        // Both queries must be open before either one posts, so that "mine" still holds the text
        // "read" when the row has become "theirs".
        openJournal(mine, first, QStringLiteral("a"));
        openJournal(theirs, second, QStringLiteral("a"));
        theirs.edit();
        theirs.fieldByName(QStringLiteral("sobyt")).setAsString(QStringLiteral("theirs"));
        theirs.post();

        // Stays empty when nothing is thrown, so a change that slips through fails the comparison
        // below.
        QString message;
        try {
            if (remove) {
                mine.remove();
            } else {
                mine.edit();
                mine.fieldByName(QStringLiteral("sobyt")).setAsString(QStringLiteral("mine"));
                mine.post();
            }
        } catch (const db::Error& e) {
            message = QString::fromUtf8(e.what());
        }
        QCOMPARE(
            message,
            remove ? QStringLiteral("QueryZur: Row cannot be located for deleting. Some values may "
                                    "have been changed since it was last read")
                   : QStringLiteral("QueryZur: Row cannot be located for updating. Some values may "
                                    "have been changed since it was last read"));
        // The refused change must leave the other session's text on the server and, in the delete
        // case too, the row in the local set.
        QCOMPARE(server.select(QStringLiteral("SELECT sobyt FROM zurnal")),
                 (QList<QVariantList>{{QStringLiteral("theirs")}}));
        QCOMPARE(mine.recordCount(), 1);
        // Read again, the change goes through.
        mine.cancel();
        // Brings in the other session's text, so the next edit starts from the values the server
        // holds and post() can locate the row.
        mine.refresh();
        mine.edit();
        mine.fieldByName(QStringLiteral("sobyt")).setAsString(QStringLiteral("mine"));
        mine.post();
        QCOMPARE(server.select(QStringLiteral("SELECT sobyt FROM zurnal")),
                 (QList<QVariantList>{{QStringLiteral("mine")}}));
    }
};

int main(int argc, char** argv)
{
    // Decided before the test framework sees the arguments, since it does not know this flag.
    if (argc == 8 && std::strcmp(argv[1], "--post-child") == 0) {
        QCoreApplication application(argc, argv);
        const QStringList args = application.arguments();
        // Arguments 2 to 5 are the address, 6 is the login and 7 the row count. The argc test
        // above keeps these indexes in range.
        return postChild(args.mid(2, 4), args[6], args[7].toInt());
    }
    app::Application application(argc, argv);
    TestServerConcurrency test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_serverconcurrency.moc"
