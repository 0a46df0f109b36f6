// The journal's history: every change by the program, the companion tool and the
// sqlcipher shell leaves its record; check verifies the chain, names the first record
// that does not fit and tells a seal of this chain from a forged one.

#include "Command.h"
#include "DatabaseFile.h"
#include "TempInstall.h"
#include "TempServer.h"
#include "TestMain.h"
#include "ToolRun.h"
#include "data/DatMd.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"
#include "history/History.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

extern QString CurrentLogin;

using testsupport::OtherCopy;
using testsupport::runTool;
using testsupport::TempInstall;
using testsupport::ToolRun;

namespace {

const QString Password = QString::fromLatin1(TempInstall::DatabasePassword);

struct Kept
{
    qint64 id;
    QString who, table;
    qint64 rowId;
    QString change, oldValues, newValues;
    bool chained;
};

QList<Kept> records(const TempInstall& install)
{
    QList<Kept> kept;
    for (const QVariantList& row : install.select(QStringLiteral(
             "SELECT id, who, table_name, row_id, change, old_values, new_values, hash "
             "FROM history ORDER BY id")))
        kept.append({row[0].toLongLong(), row[1].toString(), row[2].toString(), row[3].toLongLong(),
                     row[4].toString(), row[5].toString(), row[6].toString(), !row[7].isNull()});
    return kept;
}

ToolRun check(const TempInstall& install, const QStringList& more = {})
{
    return runTool(QStringList{QStringLiteral("check"), install.dir()} + more, QDir::tempPath());
}

QString sealOf(const ToolRun& run)
{
    static const QRegularExpression line(QStringLiteral("^Seal: (\\S+)$"),
                                         QRegularExpression::MultilineOption);
    return line.match(run.out).captured(1);
}

// The server's journal as its owner sees it, through the data layer.
std::unique_ptr<db::Connection> ownerSession(const testsupport::TempServer& server)
{
    auto connection = std::make_unique<db::Connection>();
    connection->setServer(server.ownerAddress());
    connection->setPassword(qEnvironmentVariable("PGPASSWORD"));
    connection->open();
    return connection;
}

// Every record as a journal keeps it, the hash aside (a copy gives the records not yet
// chained theirs), and every row by its number.
QStringList contentOf(db::Connection& journal)
{
    QStringList content;
    history::forEach(journal, {}, [&](const history::Record& r) {
        content << QStringList{QString::number(r.id),
                               QString::fromUtf8(r.at),
                               QString::fromUtf8(r.who),
                               QString::fromUtf8(r.table),
                               r.rowId ? QString::number(*r.rowId) : QStringLiteral("-"),
                               QString::fromUtf8(r.change),
                               QString::fromUtf8(r.oldValues),
                               QString::fromUtf8(r.newValues)}
                       .join(QLatin1Char('|'));
    });
    const QString id = journal.rowIdentityColumn();
    for (const QString& sql :
         {QStringLiteral("SELECT %1, login FROM users ORDER BY %1"),
          QStringLiteral("SELECT %1, coalesce(sobyt, '-') FROM zurnal ORDER BY %1")}) {
        db::SqlStatement rows(journal, sql.arg(id));
        while (rows.step())
            content << rows.textAt(0) + QLatin1Char(':') + rows.textAt(1);
    }
    return content;
}

// The seal check recomputes, the chain having passed.
QString verifiedSeal(db::Connection& journal)
{
    const history::Verdict verdict = history::verify(journal);
    if (!verdict.sound())
        return QStringLiteral("unsound: ") + verdict.problems.join(QStringLiteral("; "));
    return verdict.seal.text();
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private:
    // A journal whose four records the tool wrote and chained: an entry added
    // (#1), a user added (#2), the entry changed (#3), a second entry added (#4).
    static void fillByTool(const TempInstall& install)
    {
        auto connection = tool::openDatabase(install.databasePath(), Password);
        for (const char* sql :
             {"INSERT INTO zurnal VALUES ('2024-01-05 00:00:00', '8-20', 'Обход', 'ivanov')",
              "INSERT INTO users VALUES ('Иванов', 'a1$secret-hash', 'ivanov')",
              "UPDATE zurnal SET sobyt = 'Обход, всё в норме' WHERE rowid = 1",
              "INSERT INTO zurnal VALUES ('2024-01-06 00:00:00', '20-8', 'Ночь', 'ivanov')"})
            connection->execute(sql);
    }

    // A backup file of the journal and the seal check prints for it, which the backup
    // names.
    struct Backup
    {
        QTemporaryDir away;
        QString path;
        QString seal;
    };
    static void backUp(const TempInstall& install, Backup& made)
    {
        made.path = made.away.filePath(QStringLiteral("backup.mdb"));
        const ToolRun run =
            runTool({QStringLiteral("backup"), install.dir(), made.path}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        made.seal = sealOf(check(install));
        QVERIFY2(run.out.contains(QStringLiteral("Its seal: %1\n").arg(made.seal)),
                 qPrintable(run.out));
    }

private Q_SLOTS:
    void cleanup()
    {
        CurrentLogin.clear();
        app::ScriptedAnswers::clear();
    }

    // The program's own changes, through its data module, each with its record named
    // by the login, chained in the same statement; no password in the clear.
    void programChangesAreRecorded()
    {
        TempInstall install;
        TDataModul module;
        DataModul = &module;
        module.onCreate();
        // As the forms do: a login, then the journal opened.
        CurrentLogin = QStringLiteral("kovra");
        module.OpenJournalAll();

        db::Dataset& users = *module.TableUsers;
        users.open();
        users.append();
        module.TableUsersfam->setAsString(QStringLiteral("Петров"));
        module.TableUserspass->setAsString(QStringLiteral("a1$not-to-be-seen"));
        module.TableUserslogin->setAsString(QStringLiteral("petrov"));
        users.post();
        users.edit();
        module.TableUserspass->setAsString(QStringLiteral("a1$another-one"));
        users.post();

        CurrentLogin = QStringLiteral("petrov");
        module.OpenJournalForUser(QStringLiteral("petrov"));
        db::Dataset& journal = *module.QueryZur;
        journal.append();
        module.QueryZurdata->setAsDate(QDate(2024, 3, 1));
        module.QueryZurvremdezur->setAsString(QStringLiteral("8-20"));
        module.QueryZursobyt->setAsString(QStringLiteral("Обход"));
        module.QueryZurusers_login->setAsString(QStringLiteral("petrov"));
        journal.post();
        journal.edit();
        module.QueryZursobyt->setAsString(QStringLiteral("Обход, замечаний нет"));
        journal.post();
        journal.remove();

        CurrentLogin = QStringLiteral("kovra");
        module.OpenJournalAll();
        users.remove();

        const QList<Kept> kept = records(install);
        const QStringList expected = {
            QStringLiteral("kovra users insert"),
            QStringLiteral("kovra users update, password changed"),
            QStringLiteral("petrov zurnal insert"),
            QStringLiteral("petrov zurnal update"),
            QStringLiteral("petrov zurnal delete"),
            QStringLiteral("kovra users delete"),
        };
        QStringList seen;
        for (const Kept& record : kept) {
            seen << QStringLiteral("%1 %2 %3").arg(record.who, record.table, record.change);
            // The file chains in the writing statement; the server when the program
            // next opens a journal, or at the next check.
            if (!TempInstall::onServer())
                QVERIFY2(record.chained, qPrintable(QString::number(record.id)));
            QVERIFY(!(record.oldValues + record.newValues).contains(QLatin1String("a1$")));
        }
        QCOMPARE(seen, expected);
        QCOMPARE(kept[3].newValues, QStringLiteral("'2024-03-01 00:00:00','8-20','Обход, "
                                                   "замечаний нет','petrov'"));
        QCOMPARE(kept[1].newValues, QStringLiteral("'Петров',(password),'petrov'"));
        module.QueryZur->close();
        module.TableUsers->close();
        module.ADOConnection1->close();

        const ToolRun run = check(install);
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.out.contains(QLatin1String("History: 6 records, ok\n")), qPrintable(run.out));
        for (const Kept& record : records(install))
            QVERIFY(record.chained);
        DataModul = nullptr;
    }

    // The tool's writes name the tool; the shell's, made while the triggers stand, are
    // recorded as made outside the program and chained by the next writer.
    void toolAndShellChangesAreRecorded()
    {
        LOVENTAR_FILE_ONLY("the sqlcipher shell");
        TempInstall install;
        fillByTool(install);
        {
            OtherCopy shell(install.databasePath(), Password);
            QVERIFY(
                shell.run(QStringLiteral("UPDATE zurnal SET vremdezur = '9-21' WHERE rowid = 2; "
                                         "DELETE FROM users WHERE login = 'ivanov';")));
        }
        QList<Kept> kept = records(install);
        QCOMPARE(kept.size(), 6);
        QCOMPARE(kept[0].who, QStringLiteral("loventar-db"));
        QCOMPARE(kept[1].change, QStringLiteral("insert"));
        QCOMPARE(kept[2].change, QStringLiteral("update"));
        QCOMPARE(kept[2].oldValues,
                 QStringLiteral("'2024-01-05 00:00:00','8-20','Обход','ivanov'"));
        for (int i : {4, 5}) {
            QCOMPARE(kept[i].who, QString::fromLatin1(history::OutsideTheProgram));
            QVERIFY(!kept[i].chained);
        }
        QCOMPARE(kept[5].change, QStringLiteral("delete"));
        QVERIFY(kept[5].newValues.isEmpty());

        // The tool lists them: one user's records, as CSV with every field.
        const ToolRun listed =
            runTool({QStringLiteral("history"), install.dir(), QStringLiteral("--user"),
                     QStringLiteral("ivanov"), QStringLiteral("--format"), QStringLiteral("csv")},
                    QDir::tempPath());
        QCOMPARE(listed.code, int(tool::Success));
        QStringList lines = listed.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 6);
        QVERIFY(lines[0].endsWith(
            QLatin1String("record,at_utc,who,table,row,change,old_values,new_values,hash")));
        QVERIFY(lines[6].contains(QLatin1String(",outside the program,users,1,delete,")));
        const ToolRun entry = runTool({QStringLiteral("history"), install.dir(),
                                       QStringLiteral("--entry"), QStringLiteral("2")},
                                      QDir::tempPath());
        QCOMPARE(entry.code, int(tool::Success));
        QVERIFY2(entry.out.endsWith(QLatin1String("2 record(s)\n")), qPrintable(entry.out));
        QVERIFY(entry.out.contains(QLatin1String("outside the program  entry 2: update\n")));

        // The next write of the tool chains them before its own record.
        tool::openDatabase(install.databasePath(), Password)
            ->execute("DELETE FROM zurnal WHERE rowid = 1");
        kept = records(install);
        QCOMPARE(kept.size(), 7);
        QCOMPARE(kept[5].who, QString::fromLatin1(history::OutsideTheProgram));
        QCOMPARE(kept[6].who, QStringLiteral("loventar-db"));
        for (const Kept& record : kept)
            QVERIFY(record.chained);
        const ToolRun run = check(install);
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY(run.out.contains(QLatin1String("History: 7 records, ok\n")));
    }

    // Whatever is done behind the history's back with the shell makes check fail,
    // naming the first record that does not fit.
    void tamperingIsFound_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<qint64>("firstBad");
        QTest::addColumn<QString>("said");
        QTest::newRow("entry edited, its trigger dropped")
            << QStringLiteral("DROP TRIGGER zurnal_history_update; "
                              "UPDATE zurnal SET sobyt = 'Всё спокойно' WHERE rowid = 1;")
            << qint64(3) << QStringLiteral("entry 1 is stored as");
        QTest::newRow("far-numbered entry edited, its trigger dropped")
            << QStringLiteral("INSERT INTO zurnal (rowid, data, vremdezur, sobyt, users_login) "
                              "VALUES (9000000000, '2024-01-07', '8-20', 'x', 'ivanov'); "
                              "DROP TRIGGER zurnal_history_update; "
                              "UPDATE zurnal SET sobyt = 'y' WHERE rowid = 9000000000;")
            << qint64(5) << QStringLiteral("entry 9000000000 is stored as");
        QTest::newRow("entry added with the triggers dropped")
            << QStringLiteral("DROP TRIGGER zurnal_history_insert; "
                              "INSERT INTO zurnal VALUES ('2024-01-07', '8-20', 'x', 'ivanov');")
            << qint64(0) << QStringLiteral("entry 3 has no history record");
        QTest::newRow("record altered")
            << QStringLiteral("DROP TRIGGER history_no_update; "
                              "UPDATE history SET who = 'kovra' WHERE id = 2;")
            << qint64(2) << QStringLiteral("record #2");
        QTest::newRow("record deleted")
            << QStringLiteral("DROP TRIGGER history_no_delete; DELETE FROM history WHERE id = 2;")
            << qint64(3) << QStringLiteral("the records between them are missing");
        QTest::newRow("last record deleted")
            << QStringLiteral("DROP TRIGGER history_no_delete; DELETE FROM history WHERE id = 4;")
            << qint64(0) << QStringLiteral("entry 2 has no history record");
        QTest::newRow("two records swapped")
            << QStringLiteral(
                   "DROP TRIGGER history_no_update; "
                   "CREATE TEMP TABLE t AS SELECT * FROM history WHERE id IN (2, 3); "
                   "UPDATE history SET at_utc = (SELECT at_utc FROM t WHERE id = 5 - history.id), "
                   "who = (SELECT who FROM t WHERE id = 5 - history.id), "
                   "table_name = (SELECT table_name FROM t WHERE id = 5 - history.id), "
                   "row_id = (SELECT row_id FROM t WHERE id = 5 - history.id), "
                   "change = (SELECT change FROM t WHERE id = 5 - history.id), "
                   "old_values = (SELECT old_values FROM t WHERE id = 5 - history.id), "
                   "new_values = (SELECT new_values FROM t WHERE id = 5 - history.id), "
                   "hash = (SELECT hash FROM t WHERE id = 5 - history.id) WHERE id IN (2, 3);")
            << qint64(2) << QStringLiteral("does not match its hash");
        QTest::newRow("hash recomputed for forged content")
            << QStringLiteral("DROP TRIGGER history_no_update; "
                              "UPDATE history SET new_values = replace(new_values, 'Ночь', "
                              "'День'), hash = NULL WHERE id = 4; "
                              "UPDATE zurnal SET sobyt = 'День' WHERE rowid = 2;")
            << qint64(0) << QStringLiteral("trigger history_no_update is missing");
    }

    void tamperingIsFound()
    {
        LOVENTAR_FILE_ONLY("the sqlcipher shell");
        QFETCH(QString, sql);
        QFETCH(qint64, firstBad);
        QFETCH(QString, said);
        TempInstall install;
        fillByTool(install);
        const QString before = sealOf(check(install));
        QVERIFY(before.startsWith(QLatin1String("4-")));
        {
            OtherCopy shell(install.databasePath(), Password);
            QVERIFY(shell.run(sql));
        }
        const ToolRun run = check(install);
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.out.contains(said), qPrintable(run.out));
        if (firstBad > 0)
            QVERIFY2(run.err.contains(QStringLiteral("from record #%1 on").arg(firstBad)),
                     qPrintable(run.err));
        // Whatever the shell did, the seal noted before no longer verifies.
        QCOMPARE(check(install, {QStringLiteral("--seal"), before}).code, int(tool::Failure));
    }

    // A seal printed earlier is a point of today's chain; a forged one is not.
    void sealsOfThisChainVerify_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("code");
        QTest::newRow("as printed") << QString() << int(tool::Success);
        QTest::newRow("shortened to 16 digits") << QStringLiteral("short") << int(tool::Success);
        QTest::newRow("one digit changed") << QStringLiteral("digit") << int(tool::Failure);
        QTest::newRow("another count") << QStringLiteral("count") << int(tool::Failure);
        QTest::newRow("not a seal") << QStringLiteral("garbage") << int(tool::UsageError);
    }

    void sealsOfThisChainVerify()
    {
        LOVENTAR_FILE_ONLY("filled through the file's own connection");
        QFETCH(QString, change);
        QFETCH(int, code);
        TempInstall install;
        fillByTool(install);
        QString seal = sealOf(check(install));
        QVERIFY(seal.startsWith(QLatin1String("4-")));
        // The journal goes on after the seal was noted.
        tool::openDatabase(install.databasePath(), Password)
            ->execute("DELETE FROM zurnal WHERE rowid = 2");
        if (change == QLatin1String("short"))
            seal.truncate(2 + 16);
        else if (change == QLatin1String("digit"))
            seal[10] = seal[10] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        else if (change == QLatin1String("count"))
            seal[0] = QLatin1Char('3');
        else if (change == QLatin1String("garbage"))
            seal = QStringLiteral("yesterday");
        const ToolRun run = check(install, {QStringLiteral("--seal"), seal});
        QCOMPARE(run.code, code);
        if (code == int(tool::Success))
            QVERIFY(run.out.contains(QLatin1String(": part of this chain\n")));
    }

    // The CSV report closes with the seal of its moment, the one check prints.
    void reportCarriesTheSeal()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 5), QStringLiteral("8-20"), QStringLiteral("Обход"),
                         QStringLiteral("ivanov"));
        const ToolRun report = runTool({QStringLiteral("export"), install.dir(),
                                        QStringLiteral("--from"), QStringLiteral("2024-01-01"),
                                        QStringLiteral("--to"), QStringLiteral("2024-01-31")},
                                       QDir::tempPath());
        QCOMPARE(report.code, int(tool::Success));
        const QString seal = sealOf(check(install));
        QVERIFY(seal.startsWith(QLatin1String("1-")));
        QVERIFY2(report.out.endsWith(QStringLiteral("\r\nПечать журнала,%1,,\r\n").arg(seal)),
                 qPrintable(report.out));
    }

    // A journal made before the history gets a first record sealing every row; the
    // rows it sealed are held to it.
    void olderJournalGetsAStartingRecord()
    {
        LOVENTAR_FILE_ONLY("the file's own schema");
        TempInstall install;
        install.addUser(QStringLiteral("Иванов"), QStringLiteral("a1$x"), QStringLiteral("ivanov"));
        install.addEntry(QDate(2024, 1, 5), QStringLiteral("8-20"), QStringLiteral("Обход"),
                         QStringLiteral("ivanov"));
        {
            OtherCopy shell(install.databasePath(), Password);
            // The schema of a journal made before the history.
            QVERIFY(shell.run(QStringLiteral(
                "DROP TRIGGER users_history_insert; DROP TRIGGER users_history_update; "
                "DROP TRIGGER users_history_delete; DROP TRIGGER zurnal_history_insert; "
                "DROP TRIGGER zurnal_history_update; DROP TRIGGER zurnal_history_delete; "
                "DROP TABLE history;")));
        }
        ToolRun run = check(install);
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY(run.out.contains(QLatin1String("History: started now")));
        QVERIFY(run.out.contains(QLatin1String("History: 1 records, ok\n")));
        QList<Kept> kept = records(install);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0].change, QStringLiteral("start"));
        QVERIFY(kept[0].newValues.startsWith(QLatin1String("users=1;zurnal=1;digest=")));

        // A recorded change of a sealed row keeps the start verifiable...
        tool::openDatabase(install.databasePath(), Password)
            ->execute("UPDATE zurnal SET sobyt = 'Обход, всё в норме'");
        run = check(install);
        QVERIFY2(run.code == int(tool::Success), qPrintable(run.out + run.err));
        // ...one made before the history began, rewritten behind its back, does not.
        {
            OtherCopy shell(install.databasePath(), Password);
            QVERIFY(shell.run(QStringLiteral(
                "DROP TRIGGER users_history_update; UPDATE users SET fam = 'Сидоров';")));
        }
        run = check(install);
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QLatin1String("from record #1 on")), qPrintable(run.err));
    }

    // On the server the history is append-only by rights: the program's role reads it
    // and hands in hashes, nothing more; create --server prints those grants.
    void serverRoleCannotRewriteTheHistory()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempInstall install(TempInstall::Content::SettingsOnly);
        testsupport::TempServer server;
        server.writeSettings(install);
        const ToolRun created =
            runTool({QStringLiteral("create"), QStringLiteral("--server"),
                     QStringLiteral("--owner"), qEnvironmentVariable("PGUSER"), install.dir()},
                    QDir::tempPath());
        QCOMPARE(created.code, int(tool::Success));
        QVERIFY(created.out.contains(
            QStringLiteral("GRANT SELECT ON history TO \"%1\";\n").arg(server.role())));
        QVERIFY(created.out.contains(QLatin1String("GRANT EXECUTE ON FUNCTION history_chain")));

        auto role = server.connectAsRole();
        role->execute("INSERT INTO zurnal (data, vremdezur, sobyt, users_login) "
                      "VALUES ('2024-01-05', '8-20', 'Обход', 'ivanov')");
        role->execute("UPDATE zurnal SET sobyt = 'Обход, всё в норме'");
        for (const char* sql :
             {"UPDATE history SET who = 'kovra'", "DELETE FROM history", "TRUNCATE history",
              "INSERT INTO history (at_utc, who, change) VALUES ('2024-01-05', 'kovra', 'insert')",
              "ALTER TABLE zurnal DISABLE TRIGGER zurnal_history",
              "DROP TRIGGER zurnal_history ON zurnal"})
            QVERIFY_THROWS_EXCEPTION(db::Error, role->execute(sql));
        const QList<QVariantList> rows =
            server.select(QStringLiteral("SELECT who, change, hash FROM history ORDER BY id"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0][0].toString(), QStringLiteral("role ") + server.role());
        QCOMPARE(rows[1][1].toString(), QStringLiteral("update"));
        QVERIFY(rows[1][2].isNull());

        // check chains them through the owner's function, and the role cannot put a
        // hash of its own over a chained one.
        ToolRun run = check(install);
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.out.contains(QLatin1String("History: 2 records, ok\n")), qPrintable(run.out));
        const QString seal = sealOf(run);
        // The tool lists them on the server as on the file.
        for (const QStringList& filter :
             {QStringList{QStringLiteral("--entry"), QStringLiteral("1")},
              QStringList{QStringLiteral("--user"), QStringLiteral("ivanov")},
              QStringList{
                  QStringLiteral("--from"),
                  QDateTime::currentDateTimeUtc().date().addDays(-1).toString(Qt::ISODate)}}) {
            const ToolRun listed = runTool(
                QStringList{QStringLiteral("history"), install.dir()} + filter, QDir::tempPath());
            QCOMPARE(listed.code, int(tool::Success));
            QVERIFY2(listed.out.endsWith(QLatin1String("\n2 record(s)\n")), qPrintable(listed.out));
        }
        role->execute("SELECT history_chain(1, repeat('0', 64))");
        run = check(install, {QStringLiteral("--seal"), seal});
        QCOMPARE(run.code, int(tool::Success));

        // The owner, who can, rewriting a record shows.
        server.exec(QStringLiteral("UPDATE history SET new_values = replace(new_values, 'Обход', "
                                   "'Сон') WHERE id = 2"));
        run = check(install);
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QLatin1String("from record #2 on")), qPrintable(run.err));
    }

    // A backup carries the history whole: restored, its chain passes check and goes
    // back to the seal the backup had, which the restore names.
    void restoredBackupKeepsItsChain()
    {
        LOVENTAR_FILE_ONLY("the file's pages");
        TempInstall install;
        fillByTool(install);
        Backup made;
        backUp(install, made);
        if (QTest::currentTestFailed())
            return;

        tool::openDatabase(install.databasePath(), Password)
            ->execute("DELETE FROM zurnal WHERE rowid = 2");
        const QString later = sealOf(check(install));
        QVERIFY(later.startsWith(QLatin1String("5-")));

        ToolRun run =
            runTool({QStringLiteral("restore"), made.path, install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(
            run.out.contains(QStringLiteral("goes back to the backup's seal %1:").arg(made.seal)),
            qPrintable(run.out));
        run = check(install, {QStringLiteral("--seal"), made.seal});
        QCOMPARE(run.code, int(tool::Success));
        QCOMPARE(sealOf(run), made.seal);
        // The seal noted after the backup is the replaced file's, not this chain's.
        QCOMPARE(check(install, {QStringLiteral("--seal"), later}).code, int(tool::Failure));
    }

    // A journal moved between the engines, or backed up from the server, carries its
    // history whole: the same rows under the same numbers, the same records, the ones
    // not yet chained chained on the way, so both ends print the same seal; the copy
    // itself leaves no record, and each end goes on with a chain of its own.
    void journalCarriedWholeKeepsItsSeal_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("file to server") << "--to-server";
        QTest::newRow("server to file") << "--to-file";
        QTest::newRow("server's backup") << "backup";
    }

    void journalCarriedWholeKeepsItsSeal()
    {
        LOVENTAR_FILE_ONLY("moves between both engines itself");
        LOVENTAR_REQUIRE_SERVER();
        QFETCH(QString, way);
        TempInstall install;
        testsupport::TempServer server;
        server.createSchema();
        const bool fromFile = way == QLatin1String("--to-server");
        if (fromFile) {
            fillByTool(install);
            tool::openDatabase(install.databasePath(), Password)
                ->execute("DELETE FROM zurnal WHERE rowid = 1");
            // Written by a client of no chain: its record waits for its hash.
            install.connect()->execute("INSERT INTO users VALUES ('Петров', '', 'petrov')");
            QCOMPARE(records(install).last().chained, false);
            server.writeSettings(install);
        } else {
            server.writeSettings(install);
            auto role = server.connectAsRole();
            role->execute("INSERT INTO users (fam, pass, login) VALUES ('Иванов', 'x', 'ivanov')");
            // A write that rolled back leaves a number of the server's history unused.
            role->execute("BEGIN; INSERT INTO users (fam, pass, login) VALUES ('Отменён', 'x', "
                          "'cancelled'); ROLLBACK;");
            for (const char* day : {"2024-01-05", "2024-01-06", "2024-01-07"})
                role->execute(QStringLiteral("INSERT INTO zurnal (data, vremdezur, sobyt, "
                                             "users_login) VALUES ('%1', '8-20', 'Обход', "
                                             "'ivanov')")
                                  .arg(QLatin1String(day))
                                  .toUtf8()
                                  .constData());
            QCOMPARE(check(install).code, int(tool::Success)); // chains these
            role->execute("DELETE FROM zurnal WHERE data = '2024-01-05'");
            role->execute("UPDATE zurnal SET sobyt = 'Ночь' WHERE data = '2024-01-07'");
            QVERIFY(QFile::remove(install.databasePath()));
        }

        QTemporaryDir away;
        const QString backup = away.filePath(QStringLiteral("backup.mdb"));
        ToolRun run =
            way == QLatin1String("backup")
                ? runTool({QStringLiteral("backup"), install.dir(), backup}, QDir::tempPath())
            : fromFile ? runTool({QStringLiteral("copy"), way, QStringLiteral("--owner"),
                                  qEnvironmentVariable("PGUSER"), install.dir()},
                                 QDir::tempPath())
                       : runTool({QStringLiteral("copy"), way, install.dir()}, QDir::tempPath());
        QVERIFY2(run.code == int(tool::Success), qPrintable(run.out + run.err));
        auto file = tool::openDatabase(
            way == QLatin1String("backup") ? backup : install.databasePath(), Password);
        auto onServer = ownerSession(server);
        db::Connection& source = fromFile ? *file : *onServer;
        db::Connection& target = fromFile ? *onServer : *file;
        const QString seal = verifiedSeal(source);
        QVERIFY2(run.out.contains(QStringLiteral("seal: %1\n").arg(seal)), qPrintable(run.out));
        QCOMPARE(verifiedSeal(target), seal);
        // What a report prints, found without counting every record.
        QCOMPARE(history::current(target).text(), seal);
        QCOMPARE(contentOf(target), contentOf(source));
        // The tool's check on the server's end prints it too.
        run = check(install);
        QCOMPARE(run.code, int(tool::Success));
        QCOMPARE(sealOf(run), seal);

        // A change on the source after the copy is the source's alone...
        if (fromFile)
            file->execute("UPDATE zurnal SET sobyt = 'Сон' WHERE rowid = 2");
        else
            server.connectAsRole()->execute("UPDATE zurnal SET sobyt = 'Сон'");
        QVERIFY(verifiedSeal(source) != seal);
        QCOMPARE(verifiedSeal(target), seal);
        // ...and the target numbers its next rows and records after the copied ones.
        if (fromFile) {
            auto role = server.connectAsRole();
            role->execute("INSERT INTO zurnal (data, users_login) VALUES ('2024-02-01', 'ivanov')");
            QCOMPARE(server.scalar(QStringLiteral("SELECT max(id) FROM zurnal")).toLongLong(), 3);
            QCOMPARE(check(install).code, int(tool::Success));
        } else {
            file->execute("INSERT INTO zurnal (data, users_login) VALUES ('2024-02-01', 'ivanov')");
        }
        const QString after = verifiedSeal(target);
        QVERIFY2(after.startsWith(QStringLiteral("%1-").arg(
                     seal.section(QLatin1Char('-'), 0, 0).toLongLong() + 1)),
                 qPrintable(after));
    }

    // A backup of the server's journal restored by the tables' owner brings back its
    // history: the chain goes back to the seal the backup printed, and the history of
    // what is replaced stays in the file that keeps the replaced rows. The program's
    // role can only replace the rows, which the history records as new.
    void restoredServerBackupKeepsItsChain_data()
    {
        QTest::addColumn<bool>("asOwner");
        QTest::newRow("as the tables' owner") << true;
        QTest::newRow("as the program's role") << false;
    }

    void restoredServerBackupKeepsItsChain()
    {
        LOVENTAR_FILE_ONLY("moves between both engines itself");
        LOVENTAR_REQUIRE_SERVER();
        QFETCH(bool, asOwner);
        TempInstall install;
        testsupport::TempServer server;
        server.createSchema();
        server.writeSettings(install);
        const auto write = [&](const char* sql) { server.connectAsRole()->execute(sql); };
        write("INSERT INTO users (fam, pass, login) VALUES ('Иванов', 'x', 'ivanov')");
        write("INSERT INTO zurnal (data, sobyt, users_login) VALUES ('2024-01-05', 'Обход', "
              "'ivanov')");
        write("INSERT INTO zurnal (data, sobyt, users_login) VALUES ('2024-01-06', 'Ночь', "
              "'ivanov')");
        Backup made;
        backUp(install, made);
        if (QTest::currentTestFailed())
            return;

        write("DELETE FROM zurnal WHERE data = '2024-01-05'");
        write("UPDATE users SET fam = 'Петров'");
        const QString later = sealOf(check(install));
        QVERIFY(later.startsWith(QLatin1String("5-")));

        QStringList restore{QStringLiteral("restore"), made.path, install.dir()};
        if (asOwner)
            restore << QStringLiteral("--owner") << qEnvironmentVariable("PGUSER");
        {
            // Whoever restores, a session of the program's role keeps it from doing so.
            auto program = server.connectAsRole();
            const ToolRun refused = runTool(restore, QDir::tempPath());
            QCOMPARE(refused.code, int(tool::Failure));
            QVERIFY2(refused.err.contains(QLatin1String("close the program there first")),
                     qPrintable(refused.err));
        }
        const ToolRun restored = runTool(restore, QDir::tempPath());
        QVERIFY2(restored.code == int(tool::Success), qPrintable(restored.out + restored.err));
        QCOMPARE(restored.out.contains(
                     QStringLiteral("goes back to the backup's seal %1:").arg(made.seal)),
                 asOwner);
        QCOMPARE(restored.out.contains(QLatin1String("records the restored rows as new")),
                 !asOwner);
        const QStringList kept = QDir(install.dir() + QStringLiteral("/data"))
                                     .entryList({QStringLiteral("server.replaced-*.mdb")});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(verifiedSeal(*tool::openDatabase(
                     install.dir() + QStringLiteral("/data/") + kept.first(), Password)),
                 later);
        const ToolRun run = check(install, {QStringLiteral("--seal"), made.seal});
        if (asOwner) {
            QVERIFY2(run.code == int(tool::Success), qPrintable(run.out + run.err));
            QCOMPARE(sealOf(run), made.seal);
            QCOMPARE(contentOf(*ownerSession(server)),
                     contentOf(*tool::openDatabase(made.path, Password)));
            // The seal noted after the backup is the replaced rows', not this chain's.
            QCOMPARE(check(install, {QStringLiteral("--seal"), later}).code, int(tool::Failure));
            // The program's next rows and records are numbered after the restored ones.
            write("INSERT INTO zurnal (data, users_login) VALUES ('2024-02-01', 'ivanov')");
            QCOMPARE(server.scalar(QStringLiteral("SELECT max(id) FROM zurnal")).toLongLong(), 3);
            QVERIFY(sealOf(check(install)).startsWith(QLatin1String("4-")));
        } else {
            // The chain goes on from the replaced rows' records: a delete of each row
            // and an insert of each restored one.
            QVERIFY2(run.code == int(tool::Success), qPrintable(run.out + run.err));
            QVERIFY(sealOf(run).startsWith(QLatin1String("10-")));
        }
    }

    // A server journal made before the history: the program works on it as before and
    // says nothing; upgrade, by the tables' owner alone, adds the history with a first
    // record that seals the rows as they stand, which check then holds them to.
    void olderServerJournalGetsItsHistory()
    {
        LOVENTAR_FILE_ONLY("builds a server journal of its own");
        LOVENTAR_REQUIRE_SERVER();
        TempInstall install;
        testsupport::TempServer server;
        server.createSchema();
        for (const char* sql : {"DROP FUNCTION history_of_users(), history_of_zurnal() CASCADE",
                                "DROP TABLE history", "DROP FUNCTION history_chain(bigint, text)"})
            server.exec(QString::fromUtf8(sql));
        server.writeSettings(install);
        server.connectAsRole()->execute(
            "INSERT INTO users (fam, pass, login) VALUES ('Иванов', 'x', 'ivanov');"
            "INSERT INTO zurnal (data, sobyt, users_login) VALUES ('2024-01-05', 'Обход', "
            "'ivanov')");
        {
            TDataModul module;
            DataModul = &module;
            module.onCreate();
            CurrentLogin = QStringLiteral("ivanov");
            module.OpenJournalForUser(QStringLiteral("ivanov"));
            db::Dataset& journal = *module.QueryZur;
            journal.append();
            module.QueryZurdata->setAsDate(QDate(2024, 1, 6));
            module.QueryZursobyt->setAsString(QStringLiteral("Ночь"));
            module.QueryZurusers_login->setAsString(QStringLiteral("ivanov"));
            journal.post();
            DataModul = nullptr;
        }
        QVERIFY(app::ScriptedAnswers::shown().empty());
        QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM zurnal")).toLongLong(), 2);
        ToolRun run = check(install);
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.out.contains(QLatin1String("History: none;")), qPrintable(run.out));

        const QStringList upgrade{QStringLiteral("upgrade"), install.dir()};
        run = runTool(upgrade, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QLatin1String("give --owner ROLE")), qPrintable(run.err));
        const QStringList asOwner =
            upgrade + QStringList{QStringLiteral("--owner"), qEnvironmentVariable("PGUSER")};
        run = runTool(asOwner, QDir::tempPath());
        QVERIFY2(run.code == int(tool::Success), qPrintable(run.out + run.err));
        QVERIFY2(run.out.startsWith(QLatin1String("Added the history to the journal")),
                 qPrintable(run.out));
        const QString seal = sealOf(run);
        QVERIFY2(seal.startsWith(QLatin1String("1-")), qPrintable(run.out));
        run = check(install);
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.out.contains(QLatin1String("History: 1 records, ok\n")), qPrintable(run.out));
        QCOMPARE(sealOf(run), seal);
        QCOMPARE(runTool(asOwner, QDir::tempPath()).out,
                 QStringLiteral("The journal (%1) has its history already\n")
                     .arg(server.ownerAddress().describe()));

        // The program's role records its changes from now on...
        server.connectAsRole()->execute("UPDATE zurnal SET sobyt = 'Сон' WHERE data = "
                                        "'2024-01-06'");
        run = check(install, {QStringLiteral("--seal"), seal});
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.out.contains(QLatin1String("History: 2 records, ok\n")), qPrintable(run.out));
        // ...and a sealed row changed behind the history's back shows.
        ownerSession(server)->execute("ALTER TABLE users DISABLE TRIGGER users_history; UPDATE "
                                      "users SET fam = 'Петров'; ALTER TABLE users ENABLE TRIGGER "
                                      "users_history");
        run = check(install);
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QLatin1String("from record #1 on")), qPrintable(run.err));
    }

    // A file whose triggers have the form an earlier version wrote takes the current
    // one on the next opening; a trigger rewritten by hand is left for check to see.
    void earlierTriggersAreBroughtUpToDate_data()
    {
        QTest::addColumn<bool>("byHand");
        QTest::newRow("earlier form") << false;
        QTest::newRow("rewritten by hand") << true;
    }

    void earlierTriggersAreBroughtUpToDate()
    {
        LOVENTAR_FILE_ONLY("the file's own triggers");
        QFETCH(bool, byHand);
        TempInstall install;
        fillByTool(install);
        const QString triggers = QStringLiteral(
            "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
        QMap<QString, QString> written;
        QString earlier;
        for (const QVariantList& row : install.select(triggers)) {
            QString sql = row[1].toString();
            QVERIFY(sql.contains(QLatin1String("OR FAIL INTO")) ||
                    sql.contains(QLatin1String("RAISE(FAIL,")));
            written.insert(row[0].toString(), sql);
            sql.replace(QLatin1String("INSERT OR FAIL INTO"), QLatin1String("INSERT INTO"));
            sql.replace(QLatin1String("RAISE(FAIL,"), QLatin1String("RAISE(ABORT,"));
            if (byHand && row[0] == QLatin1String("zurnal_history_update"))
                sql.replace(QLatin1String("'outside the program'"), QLatin1String("'nobody'"));
            earlier += QStringLiteral("DROP TRIGGER %1;\n%2;\n").arg(row[0].toString(), sql);
        }
        QCOMPARE(written.size(), 8);
        {
            OtherCopy shell(install.databasePath(), Password);
            QVERIFY(shell.run(earlier));
        }

        const ToolRun run = check(install);
        QVERIFY2(run.code == int(tool::Success), qPrintable(run.out + run.err));
        for (const QVariantList& row : install.select(triggers)) {
            const QString name = row[0].toString();
            if (byHand && name == QLatin1String("zurnal_history_update"))
                QVERIFY(row[1].toString().contains(QLatin1String("'nobody'")));
            else
                QCOMPARE(row[1].toString(), written.value(name));
        }
        // The triggers as they now stand record and chain the next change.
        tool::openDatabase(install.databasePath(), Password)
            ->execute("DELETE FROM zurnal WHERE rowid = 2");
        QCOMPARE(records(install).size(), 5);
        QCOMPARE(check(install).code, int(tool::Success));
    }

    // The history cannot be changed or emptied while its guards stand.
    void historyIsAppendOnly_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("delete") << QStringLiteral("DELETE FROM history WHERE id = 1");
        QTest::newRow("update content") << QStringLiteral("UPDATE history SET new_values = 'x'");
        QTest::newRow("update hash") << QStringLiteral("UPDATE history SET hash = NULL");
        QTest::newRow("restamp the tool's record")
            << QStringLiteral("UPDATE history SET who = 'kovra' WHERE id = 1");
    }

    void historyIsAppendOnly()
    {
        LOVENTAR_FILE_ONLY("filled through the file's own connection");
        QFETCH(QString, sql);
        TempInstall install;
        fillByTool(install);
        auto connection = install.connect();
        QVERIFY_THROWS_EXCEPTION(db::Error, connection->execute(sql.toUtf8().constData()));
        QCOMPARE(check(install).code, int(tool::Success));
    }
};

LOVENTAR_TEST_MAIN(TestHistory)
#include "test_history.moc"
