// Every command of the companion tool on both engines: one table of cases, each run
// once with the journal in the file and once on a server (scripts/with-server.sh's
// cluster), with the same expectations. An installation on a server keeps a stale
// file beside it, as a site that moved its journal there does: no command may read
// it, write it or report success on it.

#include "Command.h"
#include "CopyCommand.h"
#include "DatabaseFile.h"
#include "RekeyCommand.h"
#include "TempInstall.h"
#include "TempServer.h"
#include "TestMain.h"
#include "ToolRun.h"
#include "db/Connection.h"
#include "db/ServerStatement.h"
#include "db/Statement.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

using testsupport::OtherCopy;
using testsupport::runCommand;
using testsupport::runTool;
using testsupport::TempInstall;
using testsupport::TempServer;
using testsupport::ToolRun;

namespace {

// TempInstall's own key for the journal file, used as the default key below. On a server site the
// same text is the role's password, so the check at the end of the test that no output contains it
// covers both secrets.
const QString Password = QString::fromLatin1(TempInstall::DatabasePassword);

// An invalid QVariant becomes the word NULL and an empty string stays empty, so a comparison of
// rows tells a missing value from a blank one.
QString text(const QVariant& value)
{
    return value.isValid() ? value.toString() : QStringLiteral("NULL");
}

// Flattens each row to one string with the table name in front, such as "users|Новый|n|novy". The
// prefix keeps the rows of the two tables apart once their lists are joined, and a failed
// comparison prints readable text.
QStringList lines(const QList<QVariantList>& rows, const QString& table)
{
    QStringList result;
    for (const QVariantList& row : rows) {
        QStringList cells{table};
        for (const QVariant& value : row)
            cells << text(value);
        result << cells.join(QLatin1Char('|'));
    }
    return result;
}

// The columns are named rather than selected with *, so the server's id stays out of the result
// and rows from either engine compare equal. %1 is the ordering column: rowid in a file, id on a
// server.
const QString UsersSql = QStringLiteral("SELECT fam, pass, login FROM users ORDER BY %1");
const QString EntriesSql =
    QStringLiteral("SELECT data, vremdezur, sobyt, users_login FROM zurnal ORDER BY %1");

// Both tables of a journal file, in the order the rows were written.
QStringList fileRows(const QString& file, const QString& key = Password)
{
    // The connection lives only as long as this call, so reading the rows leaves no session of the
    // test's own open on the file when a command runs next.
    auto connection = tool::openDatabase(file, key);
    auto select = [&](const QString& sql) {
        QList<QVariantList> rows;
        db::Statement statement(*connection, sql.arg(QStringLiteral("rowid")));
        while (statement.step()) {
            QVariantList row;
            for (int c = 0; c < statement.columnCount(); ++c)
                row << statement.valueAt(c);
            rows << row;
        }
        return rows;
    };
    return lines(select(UsersSql), QStringLiteral("users")) +
           lines(select(EntriesSql), QStringLiteral("zurnal"));
}

// A command that reads its secrets from the given text instead of the terminal.
struct Input
{
    // fmemopen reads straight from the buffer it is given, so the struct keeps its own copy of the
    // text. The non-const data() detaches that copy from the caller's array, and the destructor
    // body closes the stream before bytes is destroyed.
    explicit Input(const QByteArray& text) : bytes(text)
    {
        file = fmemopen(bytes.data(), size_t(bytes.size()), "r");
    }
    ~Input()
    {
        if (file)
            std::fclose(file);
    }
    QByteArray bytes;
    std::FILE* file = nullptr;
};

// Files made under the loosest umask show the modes the tool sets itself.
class LooseUmask
{
public:
    // A mask of 0 removes nothing from a requested mode. Under a mask of 077 a file asked for as
    // 0666 would come out as 0600 and hide a mode the tool forgot to set. The mask belongs to the
    // whole process, so it is put back as soon as the scope ends.
    LooseUmask() : saved_(::umask(0)) {}
    ~LooseUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

// Hidden and system entries are listed too, so a leftover temporary or side file shows up in a
// comparison with the expected names. Subfolders are not listed.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// An installation whose journal is in its file or on a server.
class Site
{
public:
    // A file site is the fresh TempInstall as it stands. A server site gets its schema and
    // settings first, then rows in the file that must never turn up in a command's result.
    explicit Site(bool onServer)
    {
        if (!onServer)
            return;
        server_ = std::make_unique<TempServer>();
        server_->createSchema();
        server_->writeSettings(install);
        // The file the site used before the move, with rows of its own.
        install.addUser(QStringLiteral("Старый"), QStringLiteral("s"), QStringLiteral("stale"));
        install.addEntry(QDate(2024, 1, 5), QStringLiteral("8-20"),
                         QStringLiteral("устаревшая запись"), QStringLiteral("stale"));
        // Taken after the last write to the stale file. A test step that wrote to that file later
        // through install would make verifyStaleFileUntouched fail.
        staleHash_ = install.databaseHash();
    }

    TempInstall install;

    bool onServer() const { return server_ != nullptr; }
    // Only for a site built with onServer true; a file site has no server to refer to.
    TempServer& server() const { return *server_; }

    // SQL on the journal the program opens.
    int exec(const QString& sql, const QVariantList& values = {}) const
    {
        // With a server present the statement goes there and never to the stale file, so the cases
        // can change the journal with the same SQL and the same ? placeholders on both engines.
        return server_ ? server_->exec(sql, values) : install.exec(sql, values);
    }
    // Gives both engines' rows in one format and in the order they were written, which lets a
    // backup file or a copy be compared directly with a server's journal.
    QStringList rows() const
    {
        if (!server_)
            return fileRows(install.databasePath());
        return lines(server_->select(UsersSql.arg(QStringLiteral("id"))), QStringLiteral("users")) +
               lines(server_->select(EntriesSql.arg(QStringLiteral("id"))),
                     QStringLiteral("zurnal"));
    }

    // A journal worth copying: Cyrillic, quotes and line breaks, an entry whose user
    // was deleted, one without a date and one without an owner.
    void fill() const
    {
        // The expected numbers in the table of cases depend on these rows: 2 users and 5 entries.
        // A row added here changes the results of check, export and copy.
        const QString user =
            QStringLiteral("INSERT INTO users (fam, pass, login) VALUES (?, ?, ?)");
        exec(user, {QStringLiteral("Иванов Иван Иванович"), QStringLiteral("секрет"),
                    QStringLiteral("ivanov")});
        exec(user,
             {QStringLiteral("O'Brien \"Пётр\""), QStringLiteral("p"), QStringLiteral("petrov")});
        const QString entry = QStringLiteral(
            "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) VALUES (?, ?, ?, ?)");
        exec(entry, {QStringLiteral("2024-01-05 00:00:00"), QStringLiteral("8-20"),
                     QStringLiteral("Обход,\nвсё \"в норме\""), QStringLiteral("ivanov")});
        exec(entry, {QStringLiteral("2024-01-06 00:00:00"), QStringLiteral("20-8"),
                     QStringLiteral("Сдал смену"), QStringLiteral("petrov")});
        // Serves two cases: sidorov is not among the users, which check counts, and the date lies
        // one day before the range that export asks for.
        exec(entry, {QStringLiteral("2023-12-31 00:00:00"), QStringLiteral("8-20"),
                     QStringLiteral("Старая запись"), QStringLiteral("sidorov")});
        // Having no date, this entry falls outside any export range, so with the December one
        // above it brings the 5 entries down to the 3 exported.
        exec(entry, {QVariant(), QString(), QStringLiteral("без даты"), QStringLiteral("ivanov")});
        exec(entry, {QStringLiteral("2024-01-07 00:00:00"), QStringLiteral("8-20"),
                     QStringLiteral("без владельца"), QVariant()});
    }

    // The stale file beside a server's journal is as it was.
    void verifyStaleFileUntouched() const
    {
        // A failed QCOMPARE here returns from this method only; the test function carries on with
        // its next check, though the case is already marked as failed.
        if (server_)
            QCOMPARE(install.databaseHash(), staleHash_);
    }

private:
    std::unique_ptr<TempServer> server_;
    QByteArray staleHash_;
};

} // namespace

// QtTest calls the _data slot once and then the test slot for each of its rows. Each run builds a
// new Site, so no case sees another's changes, takes the branch its command names, and ends in
// checks shared by all the cases.
class TestToolEngines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyCommandWorksOnTheJournalTheProgramOpens_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected"); // in the output when done, else in the error
        // A case with the same outcome on either engine, and one whose outcome is
        // the engine's own.
        auto both = [](const char* name, const QString& command, int code,
                       const QString& expected) {
            // Adds two rows for each call, named for instance "check, file" and "check, server".
            // The 8 calls of both and the 5 of each make 26 rows.
            for (bool server : {false, true})
                QTest::addRow("%s, %s", name, server ? "server" : "file")
                    << server << command << code << expected;
        };
        auto each = [](const char* name, const QString& command, int fileCode,
                       const QString& fileExpected, int serverCode, const QString& serverExpected) {
            QTest::addRow("%s, file", name) << false << command << fileCode << fileExpected;
            QTest::addRow("%s, server", name) << true << command << serverCode << serverExpected;
        };
        // Held as int so that the type streamed into a row is the type the code column was
        // declared with, which QtTest requires.
        const int done = tool::Success;
        const int failed = tool::Failure;
        both("check", "check", done, "Schema: ok");
        both("check finds a missing index", "check index", failed,
             "the schema is wrong: zurnal has no index on (data)");
        both("export, only the journal's rows", "export", done, "Exported 3 entries");
        both("import", "import", done, "Imported 1 users (1 passwords stored as hashes)");
        both("import refuses a login the journal has", "import taken", failed,
             "already has the logins ivanov");
        both("backup", "backup", done, "integrity ok");
        both("backup restored into an emptied journal", "restore", done, "Restored ");
        both("restore refused while the journal is in use", "restore in use", failed,
             "close the program there first");
        each("rekey", "rekey", done, "Changed the key of", failed,
             "on a database server (database '");
        each("upgrade", "upgrade", done, "has 4096-byte pages already", done,
             "has its history already");
        each("create", "create", failed, "already exists", failed,
             "\"create --server\" builds the tables on the server");
        each("copy --to-server from a file keyed with another key", "copy to server", failed,
             "names no server", done, "Copied 2 users and 5 entries from ");
        each("copy --to-file", "copy to file", failed, "names no server", done,
             "Copied 2 users and 5 entries from database '");
    }

    void everyCommandWorksOnTheJournalTheProgramOpens()
    {
        QFETCH(bool, server);
        QFETCH(QString, command);
        QFETCH(int, code);
        QFETCH(QString, expected);
        // Stands before the Site, whose constructor already creates a TempServer.
        if (server)
            LOVENTAR_REQUIRE_SERVER();
        Site site(server);
        const QString dir = site.install.dir();
        const QString data = dir + QStringLiteral("/data");
        // The copy cases lay out their own source: one needs the rows in a file with another key
        // and an empty server, the other fills the server inside its branch.
        const bool copying = command.startsWith(QLatin1String("copy"));
        if (!copying)
            site.fill();
        // Read after fill and before any command, as the state that a refused command must leave
        // behind and a restore must bring back.
        const QStringList before = site.rows();
        // A folder outside the installation for backups, reports and CSV files, so what a command
        // leaves there can be told from the installation's own files.
        QTemporaryDir away;
        const QString dest = away.filePath(QStringLiteral("journal-backup.mdb"));
        // The lambda has the name of the namespace, yet tool::Success below still compiles: a name
        // before :: is looked up only among namespaces and types, never variables.
        auto tool = [&](const QStringList& arguments) { return runTool(arguments, away.path()); };

        ToolRun run;
        if (command == QLatin1String("check")) {
            run = tool({QStringLiteral("check"), dir});
            // The line breaks are part of the match, so "Users: 2" cannot pass on "Users: 21". The
            // entry without an owner is counted on its own line and not among the logins without a
            // user, which therefore stay at 1.
            for (const char* line :
                 {"Users: 2\n", "Entries: 5\n", "Entries whose login has no user: 1 (normal",
                  "Entries without a date: 1\n", "Entries without an owner: 1\n"})
                QVERIFY2(run.out.contains(QLatin1String(line)), qPrintable(run.out));
        } else if (command == QLatin1String("check index")) {
            site.exec(QStringLiteral("DROP INDEX zurnal_data"));
            run = tool({QStringLiteral("check"), dir});
            // With a wrong schema the command has to stop before it prints any counts.
            QVERIFY(!run.out.contains(QLatin1String("Users:")));
        } else if (command == QLatin1String("export")) {
            const QString report = away.filePath(QStringLiteral("report.csv"));
            run = tool({QStringLiteral("export"), dir, QStringLiteral("--from"),
                        QStringLiteral("2024-01-01"), QStringLiteral("--to"),
                        QStringLiteral("2024-01-31"), QStringLiteral("--output"), report});
            QFile file(report);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The first event holds a comma, a line break and quotes, so it is quoted and its
            // inner quotes are doubled, while plain fields stay bare. Records end in CRLF but the
            // break inside the field stays a single LF, and a missing owner becomes an empty last
            // field.
            QCOMPARE(testsupport::withoutSeal(file.readAll()),
                     QByteArray("\xEF\xBB\xBF") +
                         QStringLiteral("Дата,Время дежурства,Событие,Пользователь\r\n"
                                        "2024-01-05,8-20,\"Обход,\nвсё \"\"в норме\"\"\",ivanov\r\n"
                                        "2024-01-06,20-8,Сдал смену,petrov\r\n"
                                        "2024-01-07,8-20,без владельца,\r\n")
                             .toUtf8());
        } else if (command.startsWith(QLatin1String("import"))) {
            // The "taken" variant reuses ivanov, a login that fill has already written; the other
            // brings sidorov, which is new among the users.
            QFile users(away.filePath(QStringLiteral("users.csv")));
            QVERIFY(users.open(QIODevice::WriteOnly));
            users.write(command.endsWith(QLatin1String("taken"))
                            ? "ID,fam,pass,login\n1,\"Другой\",\"x\",\"ivanov\"\n"
                            : "ID,fam,pass,login\n1,\"Сидоров\",\"x\",\"sidorov\"\n");
            // Closing flushes Qt's write buffer; without it the tool could read an empty or
            // partial file.
            users.close();
            QFile entries(away.filePath(QStringLiteral("zurnal.csv")));
            QVERIFY(entries.open(QIODevice::WriteOnly));
            // The date is month first: 02/01/24 must arrive as 2024-02-01, the first of February,
            // as the check below expects.
            entries.write("ID,data,vremdezur,sobyt,users_login\n"
                          "1,\"02/01/24 00:00:00\",\"8-20\",\"Из старой программы\",\"sidorov\"\n");
            entries.close();
            run = tool({QStringLiteral("import"), dir, QStringLiteral("--users"), users.fileName(),
                        QStringLiteral("--journal"), entries.fileName()});
            // One user and one entry make the 2 added rows. After a refusal the shared check at
            // the end compares the rows with before, so the entry must not slip in without its
            // user.
            if (run.code == tool::Success) {
                const QStringList after = site.rows();
                QCOMPARE(after.size(), before.size() + 2);
                QVERIFY(after.contains(
                    QStringLiteral("zurnal|2024-02-01 00:00:00|8-20|Из старой программы|sidorov")));
            }
        } else if (command == QLatin1String("backup")) {
            LooseUmask loose;
            run = tool({QStringLiteral("backup"), dir, dest});
            // Listed before the backup is opened, so the list shows what the command itself left:
            // one file and no temporary or side files.
            QCOMPARE(filesIn(away.path()), QStringList{"journal-backup.mdb"});
            QCOMPARE(tool::fileMode(dest), 0600);
            QCOMPARE(tool::openDatabase(dest, Password)->cipherPageSize(), 4096);
            // The backup is a keyed file on either engine. For a server this also proves that the
            // id order survives as the order of rowid.
            QCOMPARE(fileRows(dest), before);
        } else if (command == QLatin1String("restore")) {
            QCOMPARE(tool({QStringLiteral("backup"), dir, dest}).code, int(tool::Success));
            // The journal loses its rows and gains one the backup does not have.
            site.exec(QStringLiteral("DELETE FROM zurnal"));
            site.exec(QStringLiteral("DELETE FROM users"));
            site.exec(QStringLiteral("INSERT INTO users (fam, pass, login) VALUES ('Новый', 'n', "
                                     "'novy')"));
            // The arguments are the other way round from backup: the source file first, then the
            // installation.
            run = tool({QStringLiteral("restore"), dest, dir});
            QCOMPARE(site.rows(), before);
            // The replaced rows can be had back.
            const QStringList kept = filesIn(data).filter(QStringLiteral("replaced"));
            QCOMPARE(kept.size(), 1);
            QVERIFY2(run.out.contains(kept.first()), qPrintable(run.out));
            // Only the user added after the backup is in the kept file, as zurnal was empty when
            // the restore began. On a server too the kept rows are written to a file in the data
            // folder.
            QCOMPARE(fileRows(data + QLatin1Char('/') + kept.first()),
                     QStringList{"users|Новый|n|novy"});
        } else if (command == QLatin1String("restore in use")) {
            QCOMPARE(tool({QStringLiteral("backup"), dir, dest}).code, int(tool::Success));
            // Makes the journal differ from the backup. If the refused restore had written
            // anything after all, the 5 entries would be back and the comparison with changed
            // would fail.
            site.exec(QStringLiteral("DELETE FROM zurnal"));
            const QStringList changed = site.rows();
            qint64 pid = 0;
            // Declared outside the branches so that the other user of the journal stays connected
            // until the restore has been refused.
            std::unique_ptr<OtherCopy> otherCopy;
            std::unique_ptr<db::ServerConnection> otherSession;
            if (server) {
                otherSession = site.server().connectAsRole();
                // PostgreSQL reports the process serving this very session, which is the one the
                // refusal has to name.
                db::ServerStatement backend(*otherSession,
                                            QStringLiteral("SELECT pg_backend_pid()"));
                QVERIFY(backend.step());
                pid = backend.int64At(0);
                backend.exec();
            } else {
                otherCopy = std::make_unique<OtherCopy>(site.install.databasePath(), Password);
                pid = otherCopy->pid();
            }
            run = tool({QStringLiteral("restore"), dest, dir});
            // The opening bracket ends the number, so pid 12 does not match a message about pid
            // 123.
            QVERIFY2(run.err.contains(QStringLiteral("pid %1 (").arg(pid)), qPrintable(run.err));
            QCOMPARE(site.rows(), changed);
            // The refusal must come before the current rows are set aside, so no kept file may
            // appear.
            QCOMPARE(filesIn(data).filter(QStringLiteral("replaced")), QStringList());
        } else if (command == QLatin1String("rekey")) {
            // Read before the command runs: on a server the refused rekey must leave the settings
            // byte for byte the same.
            const QByteArray settings = [&] {
                QFile ini(site.install.settingsPath());
                return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
            }();
            // The new key is given twice, once more as its confirmation. The input is declared
            // before the command, so the stream outlives the command that holds it.
            Input input("новый ключ\nновый ключ\n");
            tool::RekeyCommand rekey(away.path(), input.file);
            run = runCommand(rekey, {dir});
            QFile ini(site.install.settingsPath());
            QVERIFY(ini.open(QIODevice::ReadOnly));
            if (server) {
                QCOMPARE(ini.readAll(), settings);
                QCOMPARE(site.rows(), before);
            } else {
                // Opening the file with the new key proves the change, and equal rows prove that
                // nothing was lost in it.
                QCOMPARE(fileRows(site.install.databasePath(), QStringLiteral("новый ключ")),
                         before);
            }
        } else if (command == QLatin1String("upgrade")) {
            run = tool({QStringLiteral("upgrade"), dir});
        } else if (command == QLatin1String("create")) {
            run = tool({QStringLiteral("create"), dir});
            QCOMPARE(site.rows(), before);
        } else if (command == QLatin1String("copy to server")) {
            // The file is keyed with the site's own key, DatabasePassword being the
            // role's password: the key comes on standard input.
            site.install.removeDatabase();
            site.install.createDatabase(QStringLiteral("ключ сайта"));
            {
                // The block closes the statements and the connection before the rows are read back
                // and the command opens the file.
                auto file = site.install.connect(QStringLiteral("ключ сайта"));
                // No columns are named, so the values follow the file's table order: fam, pass,
                // login. The first row is "Ф ivanov", "п", "ivanov".
                db::Statement user(*file, QStringLiteral("INSERT INTO users VALUES (?, ?, ?)"));
                for (const QString& login : {QStringLiteral("ivanov"), QStringLiteral("petrov")}) {
                    user.bind(1, QStringLiteral("Ф ") + login);
                    user.bind(2, QStringLiteral("п"));
                    user.bind(3, login);
                    user.exec();
                    user.reset();
                }
                db::Statement entry(*file,
                                    QStringLiteral("INSERT INTO zurnal VALUES (?, ?, ?, ?)"));
                for (int i = 0; i < 5; ++i) {
                    // i runs from 0 to 4 and gives the dates 2024-01-01, 02 and 03, then none for
                    // i = 3, then 2024-01-05. The last entry has no owner, so both kinds of
                    // missing value cross to the server.
                    entry.bind(
                        1, i == 3 ? QVariant()
                                  : QVariant(QStringLiteral("2024-01-0%1 00:00:00").arg(i + 1)));
                    entry.bind(2, QStringLiteral("8-20"));
                    entry.bind(3, QStringLiteral("Запись %1").arg(i));
                    entry.bind(4, i == 4 ? QVariant() : QVariant(QStringLiteral("ivanov")));
                    entry.exec();
                    entry.reset();
                }
            }
            const QStringList inFile =
                fileRows(site.install.databasePath(), QStringLiteral("ключ сайта"));
            Input input("ключ сайта\n");
            tool::CopyCommand copy(away.path(), input.file);
            run = runCommand(copy, {QStringLiteral("--to-server"), dir});
            // On a file site the command is refused for want of a server, and the shared checks at
            // the end cover that.
            if (server)
                QCOMPARE(site.rows(), inFile);
        } else if (command == QLatin1String("copy to file")) {
            if (server) {
                site.fill();
                // With the data folder gone, the stale file goes too and the command has to create
                // the folder itself, so the 0700 below is a mode it chose.
                QVERIFY(QDir(data).removeRecursively());
            }
            LooseUmask loose;
            run = tool({QStringLiteral("copy"), QStringLiteral("--to-file"), dir});
            if (server) {
                QCOMPARE(tool::fileMode(data), 0700);
                // Checked before the test opens the copy, so a side file found here could only
                // come from the command.
                QCOMPARE(filesIn(data), QStringList{"loventar.mdb"});
                QCOMPARE(tool::fileMode(site.install.databasePath()), 0600);
                QCOMPARE(
                    tool::openDatabase(site.install.databasePath(), Password)->cipherPageSize(),
                    4096);
                QCOMPARE(fileRows(site.install.databasePath()), site.rows());
            }
        } else {
            // A row whose command has no branch would otherwise reach the checks below with a
            // ToolRun that no command filled in.
            QFAIL(qPrintable(QStringLiteral("no case '%1'").arg(command)));
        }

        QCOMPARE(run.code, code);
        QVERIFY2((code == tool::Success ? run.out : run.err).contains(expected),
                 qPrintable(run.out + run.err));
        // A refusal is exactly one line on the error stream, so a second message or a missing line
        // break fails the case.
        if (code != tool::Success)
            QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QVERIFY(!(run.out + run.err).contains(Password));
        // The copy cases replace or remove the file beside the server on purpose, so its old hash
        // no longer applies to them.
        if (!copying)
            site.verifyStaleFileUntouched();
        // This leaves the refused import, create and rekey on a server. The restore in use has
        // changed the rows since before was read and compares them itself, a refused copy may have
        // had its file rebuilt, and the index case only dropped an index.
        if (code != tool::Success && !copying && !command.startsWith(QLatin1String("restore")) &&
            command != QLatin1String("check index"))
            QCOMPARE(site.rows(), before);
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so moc's output is included below, after
// the class definition it needs.
LOVENTAR_TEST_MAIN(TestToolEngines)
#include "test_toolengines.moc"
