// The companion tool and the database server: "create --server", "copy" both ways
// and "check", on a real cluster (scripts/with-server.sh).

#include "Command.h"
#include "TempInstall.h"
#include "TempServer.h"
#include "TestMain.h"
#include "ToolRun.h"
#include "db/Error.h"

#include <QDir>
#include <QFile>
#include <QSettings>

using testsupport::TempInstall;
using testsupport::TempServer;
using testsupport::ToolRun;

namespace {

// Hides the second argument, which is the same for every call here. The testsupport function is
// called by its full name, since an unqualified call would find this one.
ToolRun runTool(const QStringList& arguments)
{
    return testsupport::runTool(arguments, QDir::tempPath());
}

// The role that the test environment names, passed to create as the owner. The result is empty if
// the variable is not set.
QString owner()
{
    return qEnvironmentVariable("PGUSER");
}

// Every row of both tables, in the order they were written, as text.
QStringList fileRows(const TempInstall& install)
{
    QStringList rows;
    for (const auto& u : install.users())
        rows << QStringList{u.fam, u.pass, u.login}.join(QLatin1Char('|'));
    for (const auto& e : install.entries())
        rows << QStringList{e.data, e.vremdezur, e.sobyt, e.usersLogin}.join(QLatin1Char('|'));
    return rows;
}

// Gives the same columns in the same order as fileRows, so the two lists can be compared directly.
// A null cell becomes an empty string in both, which means the comparison does not tell null from
// empty.
QStringList serverRows(const TempServer& server)
{
    QStringList rows;
    auto add = [&](const QString& sql) {
        for (const auto& row : server.select(sql)) {
            QStringList cells;
            for (const QVariant& v : row)
                cells << v.toString();
            rows << cells.join(QLatin1Char('|'));
        }
    };
    // SQL promises no order without ORDER BY. The id is an identity column, so sorting by it gives
    // the order in which the rows were written.
    add(QStringLiteral("SELECT fam, pass, login FROM users ORDER BY id"));
    add(QStringLiteral("SELECT data, vremdezur, sobyt, users_login FROM zurnal ORDER BY id"));
    return rows;
}

// Three users and four entries, which the copy test expects word for word in the tool's output.
// The rows are chosen for what a transfer can spoil: quotes, a null password, a user with nothing
// but a login, texts at their full size, control characters and a missing date.
void fillFile(const TempInstall& install)
{
    install.addUser(QStringLiteral("Иванов Иван Иванович"), QStringLiteral("a1$hash"),
                    QStringLiteral("ivanov"));
    install.addUser(QStringLiteral("О'Брайен"), QString(), QStringLiteral("o'brien"));
    install.exec(QStringLiteral("INSERT INTO users (login) VALUES ('nobody')"));
    install.addEntry(QDate(2024, 1, 5), QStringLiteral("8-20"),
                     QStringLiteral("Обход; всё спокойно"), QStringLiteral("ivanov"));
    // The texts fill their columns exactly: 50 and 255 characters, the server's limits. In UTF-8
    // each of these letters takes two bytes, so a limit counted in bytes would reject them. The
    // time, 02:30 on this date, is one that clocks in much of Europe skip, while the server's
    // column has no time zone.
    install.addEntry(QDateTime(QDate(2024, 3, 31), QTime(2, 30)), QString(50, QChar(0x0416)),
                     QString(255, QChar(0x0436)), QStringLiteral("o'brien"));
    // What separates values and rows in a bulk copy's text goes through as it is.
    install.addEntry(QDate(2024, 1, 5), QString(),
                     QStringLiteral("тот же день\tтаб \\N \\ обратная\r\nчерта"),
                     QStringLiteral("ivanov"));
    install.exec(QStringLiteral("INSERT INTO zurnal (sobyt) VALUES ('без даты')"));
}

} // namespace

// An installation and a server are tied together by writeSettings, which has to run before the
// tool does, as the tool is given just the installation's folder. Tests that copy also call
// createSchema first; the test of create leaves that work to the tool.
class TestToolServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createBuildsTheSchemaAndGrantsWhatIsEnoughAndNoMore()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempInstall install(TempInstall::Content::SettingsOnly);
        TempServer server;
        server.writeSettings(install);
        ToolRun run = runTool({QStringLiteral("create"), QStringLiteral("--server"),
                               QStringLiteral("--owner"), owner(), install.dir()});
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QVERIFY(!run.out.contains(QLatin1String(TempServer::RolePassword)));
        QVERIFY(!QFile::exists(install.databasePath())); // the file is not made

        QStringList columns;
        // Each column becomes one text of table.column, type, length and identity. Types without a
        // length yield null, turned into 0, so a row reads "zurnal.sobyt character varying 255
        // NO". Sorting by position makes the order of columns part of what is compared.
        for (const auto& row :
             server.select(QStringLiteral("SELECT table_name, column_name, data_type, "
                                          "coalesce(character_maximum_length, 0), is_identity "
                                          "FROM information_schema.columns WHERE table_schema = "
                                          "'public' ORDER BY table_name, ordinal_position")))
            columns << QStringLiteral("%1.%2 %3 %4 %5")
                           .arg(row[0].toString(), row[1].toString(), row[2].toString(),
                                row[3].toString(), row[4].toString());
        QCOMPARE(
            columns,
            (QStringList{
                "history.id bigint 0 YES", "history.at_utc text 0 NO", "history.who text 0 NO",
                "history.table_name text 0 NO", "history.row_id bigint 0 NO",
                "history.change text 0 NO", "history.old_values text 0 NO",
                "history.new_values text 0 NO", "history.hash text 0 NO",
                "users.fam character varying 50 NO", "users.pass character varying 50 NO",
                "users.login character varying 50 NO", "users.id bigint 0 YES",
                "zurnal.data timestamp without time zone 0 NO",
                "zurnal.vremdezur character varying 50 NO", "zurnal.sobyt character varying 255 NO",
                "zurnal.users_login character varying 50 NO", "zurnal.id bigint 0 YES"}));
        // Primary key indexes are left out by name. The text is cut after " USING ", which drops
        // the index and table names but also the word UNIQUE, so the uniqueness of users_login is
        // checked separately below.
        QStringList indexes;
        for (const auto& row : server.select(
                 QStringLiteral("SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' AND "
                                "indexname NOT LIKE '%pkey' ORDER BY indexname")))
            indexes << row[0].toString().section(QStringLiteral(" USING "), 1);
        QCOMPARE(indexes, (QStringList{"btree (login)", "btree (data)",
                                       "btree (users_login, data) INCLUDE (vremdezur, sobyt)"}));
        QVERIFY(server
                    .select(QStringLiteral(
                        "SELECT indexdef FROM pg_indexes WHERE indexname = 'users_login'"))
                    .first()
                    .first()
                    .toString()
                    .startsWith(QLatin1String("CREATE UNIQUE INDEX")));

        // The tool gave the role its four rights on both tables and nothing else.
        QVERIFY2(run.out.contains(
                     QStringLiteral("Granted the program's role \"%1\"").arg(server.role())),
                 qPrintable(run.out));
        // Asks about all seven rights on both tables, 14 questions in all, and collects those
        // granted. A right too many fails the comparison just as a missing one does. The expected
        // list follows the order of the loops.
        QStringList rights;
        for (const char* table : {"users", "zurnal"})
            for (const char* right :
                 {"SELECT", "INSERT", "UPDATE", "DELETE", "TRUNCATE", "REFERENCES", "TRIGGER"})
                if (server
                        .scalar(QStringLiteral("SELECT has_table_privilege(?, ?, ?)"),
                                {server.role(), QLatin1String(table), QLatin1String(right)})
                        .toBool())
                    rights << QStringLiteral("%1 %2").arg(QLatin1String(table),
                                                          QLatin1String(right));
        QCOMPARE(rights,
                 (QStringList{"users SELECT", "users INSERT", "users UPDATE", "users DELETE",
                              "zurnal SELECT", "zurnal INSERT", "zurnal UPDATE", "zurnal DELETE"}));
        // And they are enough: the role writes, changes and deletes rows of both.
        auto role = server.connectAsRole();
        role->execute("INSERT INTO users (fam, pass, login) VALUES ('Ф', 'п', 'л')");
        role->execute("INSERT INTO zurnal (data, users_login) VALUES ('2024-01-05', 'л')");
        role->execute("UPDATE zurnal SET sobyt = 'с' WHERE users_login = 'л'");
        role->execute("DELETE FROM users WHERE login = 'л'");
        QVERIFY_THROWS_EXCEPTION(db::Error, role->execute("CREATE TABLE other (x int)"));

        // A second run finds the tables and changes nothing.
        run = runTool({QStringLiteral("create"), QStringLiteral("--server"),
                       QStringLiteral("--owner"), owner(), install.dir()});
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QLatin1String("already holds a table 'users'")),
                 qPrintable(run.err));
        // The entry the role wrote earlier is still there, although its user has been deleted
        // since. A second run that made the tables anew would leave 0.
        QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM zurnal")).toLongLong(), 1);
    }

    void copyMovesEveryRowToTheServerAndBackInOrder()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempInstall install;
        fillFile(install);
        // The one reference for both directions: the server's rows and later the new file's rows
        // are compared with this same list.
        const QStringList before = fileRows(install);
        TempServer server;
        server.createSchema();
        server.writeSettings(install);

        ToolRun run =
            runTool({QStringLiteral("copy"), QStringLiteral("--to-server"), install.dir()});
        QCOMPARE(run.code, int(tool::Success));
        // The counts match what fillFile writes. Only the start is compared, as the rest of the
        // line names the place.
        QVERIFY2(run.out.startsWith(QLatin1String("Copied 3 users and 4 entries from ")),
                 qPrintable(run.out));
        QVERIFY(!run.out.contains(QLatin1String(TempServer::RolePassword)));
        QCOMPARE(serverRows(server), before);
        // The program's role copies the rows alone; the file's history needs the owner.
        QVERIFY2(run.out.contains(QLatin1String("history stayed behind: the program's role")),
                 qPrintable(run.out));

        // Back into a new file, from the server alone.
        QVERIFY(
            QFile::rename(install.databasePath(), install.databasePath() + QStringLiteral(".old")));
        // The old journal was renamed because a copy to a file refuses to overwrite. It is also
        // out of the tool's reach under that name, so the rows must come from the server.
        run = runTool({QStringLiteral("copy"), QStringLiteral("--to-file"), install.dir()});
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.out.startsWith(QLatin1String("Copied 3 users and 4 entries from database '")),
                 qPrintable(run.out));
        QCOMPARE(fileRows(install), before);
        // Hidden entries and folders are listed too, so a temporary file left by the copy would
        // show.
        QCOMPARE(QDir(install.dir() + QStringLiteral("/data"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"loventar.mdb", "loventar.mdb.old"}));
    }

    void aCopyThatCannotBeCompleteChangesNothing_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("reason");
        // The trouble column is a word the test turns into a change to the server or the file;
        // direction goes to the tool as it stands.
        QTest::newRow("server tables hold rows") << "--to-server"
                                                 << "rows"
                                                 << "already hold 1 users and 0 entries";
        // fillFile writes four entries and the bad date is the fifth, so the range in the message
        // covers the whole batch. More entries in fillFile would change this text.
        QTest::newRow("a date the server cannot read") << "--to-server"
                                                       << "date"
                                                       << "zurnal rows 1 to 5";
        // One character too many: the test inserts a login of 51 letters where the server allows
        // 50. SQLite does not enforce the declared length, so the file accepts it.
        QTest::newRow("a text over its size") << "--to-server"
                                              << "long"
                                              << "value too long";
        // Needs no preparation, as the installation already has its journal.
        QTest::newRow("the file exists") << "--to-file"
                                         << "file"
                                         << "already exists";
    }
    void aCopyThatCannotBeCompleteChangesNothing()
    {
        LOVENTAR_REQUIRE_SERVER();
        QFETCH(QString, direction);
        QFETCH(QString, trouble);
        QFETCH(QString, reason);
        TempInstall install;
        fillFile(install);
        TempServer server;
        server.createSchema();
        server.writeSettings(install);
        if (trouble == QLatin1String("rows"))
            server.exec(QStringLiteral("INSERT INTO users (login) VALUES ('there')"));
        else if (trouble == QLatin1String("date"))
            install.exec(QStringLiteral("INSERT INTO zurnal (data) VALUES ('5 января')"));
        else if (trouble == QLatin1String("long"))
            install.exec(QStringLiteral("INSERT INTO users (login) VALUES (?)"),
                         {QString(51, QLatin1Char('x'))});
        // Both snapshots are taken after the trouble has been set up, so they differ from the
        // later state only if the tool itself changed something.
        const QStringList serverBefore = serverRows(server);
        const QByteArray fileBefore = install.databaseHash();

        const ToolRun run = runTool({QStringLiteral("copy"), direction, install.dir()});
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
        // Good rows stand beside the bad one in the file, so an unchanged server shows that none
        // of them was left behind by the failed copy.
        QCOMPARE(serverRows(server), serverBefore);
        QCOMPARE(install.databaseHash(), fileBefore);
        QCOMPARE(QDir(install.dir() + QStringLiteral("/data"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"loventar.mdb"});
    }

    void copyNeedsADirection()
    {
        // Neither a folder nor a server is given, so the missing direction has to be noticed from
        // the arguments alone, as a usage error and not as a failure.
        const ToolRun run = runTool({QStringLiteral("copy")});
        QCOMPARE(run.code, int(tool::UsageError));
        QVERIFY(run.err.contains(QLatin1String("--to-server or --to-file")));
    }

    void checkGivesTheReasonTheProgramOnlyWarnsAbout_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("file") << "file" << int(tool::Success) << "Integrity: ok";
        QTest::newRow("no file") << "no file" << int(tool::Failure) << "the file does not exist";
        QTest::newRow("server") << "server" << int(tool::Success) << "Server: database '";
        QTest::newRow("wrong password")
            << "wrong password" << int(tool::Failure) << "password authentication failed";
        QTest::newRow("no schema")
            << "no schema" << int(tool::Failure) << "table 'users' does not exist";
        QTest::newRow("bad port") << "bad port" << int(tool::Failure) << "is not a port number";
    }
    void checkGivesTheReasonTheProgramOnlyWarnsAbout()
    {
        QFETCH(QString, setup);
        QFETCH(int, code);
        QFETCH(QString, text);
        TempInstall install;
        std::unique_ptr<TempServer> server;
        if (setup == QLatin1String("no file")) {
            install.removeDatabase();
        } else if (setup != QLatin1String("file")) {
            // Asked for inside this branch, so the two rows about a plain file do not depend on a
            // server.
            LOVENTAR_REQUIRE_SERVER();
            server = std::make_unique<TempServer>();
            if (setup != QLatin1String("no schema"))
                server->createSchema();
            if (setup == QLatin1String("wrong password"))
                install.writeSettings(QStringLiteral("другой"));
            server->writeSettings(install);
            if (setup == QLatin1String("bad port")) {
                // QSettings writes its changes at the latest when it is destroyed, at the end of
                // this block and so before the tool reads the file. The value "54x" begins with
                // digits, so a reader that stopped at the first letter would accept it.
                QSettings ini(install.settingsPath(), QSettings::IniFormat);
                ini.setValue(QStringLiteral("Server/Port"), QStringLiteral("54x"));
            }
        }
        const ToolRun run = runTool({QStringLiteral("check"), install.dir()});
        QCOMPARE(run.code, code);
        // On success the text is expected in the normal output, on failure in the error output.
        // Both are printed if it is missing.
        QVERIFY2((code == 0 ? run.out : run.err).contains(text), qPrintable(run.out + run.err));
        QVERIFY(!(run.out + run.err).contains(QLatin1String(TempInstall::DatabasePassword)));
    }
};

LOVENTAR_TEST_MAIN(TestToolServer)
#include "test_toolserver.moc"
