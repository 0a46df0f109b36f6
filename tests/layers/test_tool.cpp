// The companion tool: "loventar-db create [FOLDER]" supplies the database file.

#include "Command.h"
#include "DatabaseFile.h"
#include "FileAccess.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "ToolError.h"
#include "ToolRun.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Statement.h"
#include "db/Table.h"
#include "security/PasswordHash.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <grp.h>
#include <new>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::runTool;
using testsupport::TempInstall;
using testsupport::ToolRun;

namespace {

// A command that fails the way the brief's kinds of fault do.
class Throwing : public tool::Command
{
public:
    // The fault is passed in as a function, so one class serves each row of the test data. The
    // command is called "fault", which is why the expected lines begin with "loventar-db fault:".
    explicit Throwing(std::function<void()> fault)
        : Command(QStringLiteral("fault"), QStringLiteral("Fails.")), fault_(std::move(fault))
    {
    }
    // Writes a line before failing, so the test can check that output produced ahead of a fault
    // still reaches the caller.
    void execute(const tool::Arguments&, QTextStream& out, QTextStream&) override
    {
        out << "started\n";
        fault_();
    }

private:
    std::function<void()> fault_;
};

// Gives the permission bits together with setuid, setgid and sticky, so a mode like 02770 can be
// compared whole. A path that cannot be examined gives -1, which equals no mode.
int modeOf(const QString& path)
{
    // The keyword "struct" is needed because stat is also the name of the function called below.
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// On failure the zeroed structure yields group 0, so the tests compare modeOf() for the same path
// first, which fails on a missing file.
gid_t groupOf(const QString& path)
{
    struct stat info
    {
    };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_gid;
}

// A group this account may give its files to, other than its own where it has one.
QString usableGroup()
{
    // With more than 64 groups getgroups() returns -1, the loop does not run, and the account's
    // own group is used.
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    // The last group that differs from the effective one wins: with effective group 1000 and the
    // list 1000, 27, 100 the result is 100.
    gid_t chosen = ::getegid();
    for (int i = 0; i < count; ++i)
        if (groups[i] != ::getegid())
            chosen = groups[i];
    // A group number may have no entry in the group database. The empty name returned then makes
    // the group tests skip.
    const group* entry = ::getgrgid(chosen);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// Files made under the loosest umask show the modes the tool sets itself.
class LooseUmask
{
public:
    // umask() returns the previous mask while setting the new one, so a single call both saves and
    // clears it.
    LooseUmask() : saved_(::umask(0)) {}
    // Restoring in the destructor also covers a failed check that returns early. The mask belongs
    // to the whole process, so later tests would otherwise run with none.
    ~LooseUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

} // namespace

// Most tests build a TempInstall, call runTool() inside this process and examine the code, output
// and error text it returns. The others start the built executable, where the real exit code,
// standard input or a memory limit matters.
class TestTool : public QObject
{
    Q_OBJECT

private:
    // Used in two ways: as the key that must open a created file, and as the text that must not
    // turn up in the tool's output.
    const QString password_ = QString::fromLatin1(TempInstall::DatabasePassword);

    // Compares complete lists, so an extra table, index or trigger fails as surely as a missing
    // one. A failed comparison returns from this helper only: the calling test is marked failed
    // but carries on.
    static void verifyOurSchema(const TempInstall& install)
    {
        // Sorting by type and then name gives a fixed order, whatever the order in which the
        // objects were created.
        const auto tables = install.select(
            QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master ORDER BY type, name"));
        QStringList names;
        for (const auto& row : tables)
            names << row[0].toString() + QLatin1Char(':') + row[1].toString();
        QCOMPARE(
            names,
            (QStringList{"index:users_login", "index:zurnal_data", "index:zurnal_users_login_data",
                         "table:history", "table:users", "table:zurnal",
                         "trigger:history_no_delete", "trigger:history_no_update",
                         "trigger:users_history_delete", "trigger:users_history_insert",
                         "trigger:users_history_update", "trigger:zurnal_history_delete",
                         "trigger:zurnal_history_insert", "trigger:zurnal_history_update"}));
        // The index name alone does not show that logins are kept unique, so its SQL text is
        // examined too.
        QCOMPARE(
            install.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='users_login'"))
                .toString()
                .contains(QLatin1String("UNIQUE")),
            true);
        // The columns and their declared types.
        QStringList columns;
        // Each row of table_info holds the column's position, name and declared type first, so
        // indexes 1 and 2 are the name and the type.
        for (const auto& row : install.select(QStringLiteral("PRAGMA table_info(zurnal)")))
            columns << row[1].toString() + QLatin1Char(' ') + row[2].toString();
        QCOMPARE(columns, (QStringList{"data DATETIME", "vremdezur VARCHAR(50)",
                                       "sobyt VARCHAR(255)", "users_login VARCHAR(50)"}));
        columns.clear();
        for (const auto& row : install.select(QStringLiteral("PRAGMA table_info(users)")))
            columns << row[1].toString() + QLatin1Char(' ') + row[2].toString();
        QCOMPARE(columns,
                 (QStringList{"fam VARCHAR(50)", "pass VARCHAR(50)", "login VARCHAR(50)"}));
    }

private Q_SLOTS:
    // Whatever a command throws, the tool ends with exit code 1 and one line naming it.
    void everyFaultEndsWithTheFailureCodeAndOneLine_data()
    {
        QTest::addColumn<std::function<void()>>("fault");
        QTest::addColumn<QString>("line");
        // The expected line is the program's name, the command's name and the exception's text.
        // The number given to the error does not appear in it.
        QTest::newRow("the data layer's error")
            << std::function<void()>([] { throw db::Error("disk I/O error", 10); })
            << "loventar-db fault: disk I/O error\n";
        QTest::newRow("the tool's own error")
            << std::function<void()>([] { throw tool::ToolError(QStringLiteral("нет")); })
            << "loventar-db fault: нет\n";
        QTest::newRow("memory refused") << std::function<void()>([] { throw std::bad_alloc(); })
                                        << "loventar-db fault: not enough memory\n";
        // The line break inside the message must become a blank, or the report would take two
        // lines.
        QTest::newRow("a library's error, two lines") << std::function<void()>([] {
            throw std::runtime_error("Password hashing failed:\nnot enough memory");
        }) << "loventar-db fault: Password hashing failed: not enough memory\n";
        // An int carries no message and is no std::exception, so only a catch-all handler can turn
        // it into a line.
        QTest::newRow("not an exception at all") << std::function<void()>([] { throw 42; })
                                                 << "loventar-db fault: an unexpected failure\n";
    }

    void everyFaultEndsWithTheFailureCodeAndOneLine()
    {
        QFETCH(std::function<void()>, fault);
        QFETCH(QString, line);
        std::vector<std::unique_ptr<tool::Command>> commands;
        // The list holds this one command, so the run tests the tool's handling of faults and none
        // of its real commands.
        commands.push_back(std::make_unique<Throwing>(fault));
        const ToolRun run = runTool(commands, {QStringLiteral("fault")}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QCOMPARE(run.err, line);
        // Text written before the fault is kept, and the error line does not get mixed into it.
        QCOMPARE(run.out, QStringLiteral("started\n"));
    }

    // The executable itself: hashing refused its memory used to abort (exit 134).
    void theExecutableEndsWithItsCodeWhenMemoryIsRefused()
    {
#if defined(__SANITIZE_ADDRESS__)
        // QSKIP returns from the test, so nothing below runs in a sanitizer build.
        QSKIP("the address sanitizer needs more memory than the limit leaves");
#endif
        QProcess process;
        // The modifier runs in the child between fork and exec, so the limit of 48 MiB (48 << 20
        // is 50331648 bytes) binds the tool and leaves this test program alone. It has to be set
        // before start().
        process.setChildProcessModifier([] {
            // Enough for the tool to start, too little for the password hash's 64 MiB.
            const rlimit limit{48u << 20, 48u << 20};
            ::setrlimit(RLIMIT_DATA, &limit);
        });
        process.start(QStringLiteral(LOVENTAR_BIN_DIR "/loventar-db"),
                      {QStringLiteral("hash-password")});
        QVERIFY(process.waitForStarted(30000));
        process.write("kovra\n");
        // Signals the end of input, so the tool has no more to wait for.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        // An abort would be reported as CrashExit, so this tells an orderly end apart from a
        // process killed by a signal.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QByteArray err = process.readAllStandardError();
        // Exactly one line break is allowed, which holds the executable to the same one-line rule
        // as the in-process runs.
        QVERIFY2(err.startsWith("loventar-db hash-password: ") && err.contains("memory") &&
                     err.count('\n') == 1,
                 err.constData());
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    // The journal and its key are nobody else's business: owner-only unless a group is
    // named, whatever the umask allows.
    void createMakesOwnerOnlyFilesUnlessAGroupIsNamed_data()
    {
        // The text selects the way the group is given: empty for none, "option" for the command
        // line, "setting" for the settings file.
        QTest::addColumn<QString>("how");
        QTest::newRow("owner-only") << "";
        QTest::newRow("--group") << "option";
        QTest::newRow("FileGroup setting") << "setting";
    }

    void createMakesOwnerOnlyFilesUnlessAGroupIsNamed()
    {
        QFETCH(QString, how);
        const QString groupName = usableGroup();
        // The owner-only row needs no group, so it runs on every account.
        if (!how.isEmpty() && groupName.isEmpty())
            QSKIP("this account has no group with a name");
        // Must come before the run: runTool() works inside this process, so the files it makes are
        // subject to this process's mask. With the mask at zero, any permission the tool fails to
        // withhold becomes visible.
        LooseUmask loose;
        TempInstall install(TempInstall::Content::SettingsOnly);
        QStringList arguments{QStringLiteral("create"), install.dir()};
        if (how == QLatin1String("option"))
            arguments << QStringLiteral("--group") << groupName;
        // The inner block matters: QSettings writes its pending changes when it is destroyed, so
        // the setting is in the file before the tool reads it.
        if (how == QLatin1String("setting")) {
            QSettings ini(install.settingsPath(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("FileGroup"), groupName);
        }
        const ToolRun run = runTool(arguments, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        const QString data = install.dir() + QStringLiteral("/data");
        // Without a group the owner alone gets access, 0600 for the file and 0700 for the folder,
        // which also needs the execute bit to be entered.
        if (how.isEmpty()) {
            QCOMPARE(modeOf(install.databasePath()), 0600);
            QCOMPARE(modeOf(data), 0700);
        } else {
            const gid_t gid = ::getgrnam(groupName.toLocal8Bit().constData())->gr_gid;
            QCOMPARE(modeOf(install.databasePath()), 0660);
            QCOMPARE(groupOf(install.databasePath()), gid);
            // The leading 2 is the setgid bit. Files made later in the folder take the folder's
            // group instead of that of the process creating them.
            QCOMPARE(modeOf(data), 02770);
            QCOMPARE(groupOf(data), gid);
        }
        // The engine's side files follow the file's mode.
        auto connection = install.connect();
        // In this journal mode the write that follows creates the "-wal" file. SQLite removes it
        // when the last connection closes, so its mode is read while this connection is still
        // open.
        connection->execute("PRAGMA journal_mode = WAL");
        connection->execute("CREATE TABLE side (x)");
        QCOMPARE(modeOf(install.databasePath() + QStringLiteral("-wal")),
                 how.isEmpty() ? 0600 : 0660);
    }

    void anUnknownGroupCreatesNothing()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        const ToolRun run =
            runTool({QStringLiteral("create"), install.dir(), QStringLiteral("--group"),
                     QStringLiteral("no-such-group-here")},
                    QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY(run.err.contains(QLatin1String("no group 'no-such-group-here'")));
        // The missing folder shows that the group is looked up before anything is made on disk.
        QVERIFY(!QFile::exists(install.dir() + QStringLiteral("/data")));
    }

    void anExistingFolderKeepsItsMode()
    {
        LooseUmask loose;
        TempInstall install(TempInstall::Content::SettingsOnly);
        const QString data = install.dir() + QStringLiteral("/data");
        // Under the zero mask the folder starts with every permission and is then set to 0750.
        // That differs from the 0700 the tool gives a folder of its own, so any change by the tool
        // would show.
        QVERIFY(QDir().mkdir(data));
        ::chmod(QFile::encodeName(data).constData(), 0750);
        QCOMPARE(runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath()).code, 0);
        QCOMPARE(modeOf(data), 0750);
        // Keeping the folder's mode does not loosen the file's: it is owner-only all the same.
        QCOMPARE(modeOf(install.databasePath()), 0600);
    }

    // The usage text goes to standard error here and the run fails, while a request for help
    // prints it to standard output and succeeds.
    void noArgumentsShowsUsageAsAnError()
    {
        const ToolRun run = runTool({}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::UsageError));
        QVERIFY(run.out.isEmpty());
        QVERIFY(run.err.startsWith(QLatin1String("Usage: loventar-db <command>")));
        QVERIFY(run.err.contains(QLatin1String("create [FOLDER]")));
    }

    void helpShowsUsage()
    {
        for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const ToolRun run = runTool({option}, QDir::tempPath());
            QCOMPARE(run.code, int(tool::Success));
            QVERIFY(run.out.contains(QLatin1String("create [FOLDER]")));
            QVERIFY(run.err.isEmpty());
        }
        // After a command name the option gives that command's own usage line instead of the
        // general list.
        const ToolRun run =
            runTool({QStringLiteral("create"), QStringLiteral("--help")}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY(run.out.startsWith(QLatin1String("Usage: loventar-db create [FOLDER]")));
    }

    // Each command explains itself and refuses what it does not know, before it
    // touches a file or reads standard input.
    void everyCommandHasItsHelpAndRefusesAnUnknownOption()
    {
        TempInstall install;
        // Taken once before the loop and compared once after it, so a single comparison covers all
        // the runs in between.
        const QByteArray before = install.databaseHash();
        const auto commands = tool::allCommands(install.dir());
        // Guards against a short or empty list, with which the loop would pass having tested
        // little or nothing.
        QVERIFY(commands.size() >= 8);
        for (const auto& command : commands) {
            const QString name = command->name();
            ToolRun run = runTool({name, QStringLiteral("--help")}, install.dir());
            QCOMPARE(run.code, int(tool::Success));
            QVERIFY2(run.out.startsWith(QStringLiteral("Usage: loventar-db ") + name),
                     qPrintable(name));
            QVERIFY(run.err.isEmpty());
            // The option is refused before the command starts its work, so there is an error line
            // naming the command and no output at all.
            run = runTool({name, QStringLiteral("--no-such-option")}, install.dir());
            QCOMPARE(run.code, int(tool::UsageError));
            QVERIFY2(run.err.startsWith(QStringLiteral("loventar-db %1: ").arg(name)),
                     qPrintable(run.err));
            QVERIFY(run.out.isEmpty());
        }
        QCOMPARE(install.databaseHash(), before);
    }

    void unknownCommandIsAUsageError()
    {
        const ToolRun run = runTool({QStringLiteral("drop")}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::UsageError));
        QVERIFY(run.err.contains(QLatin1String("unknown command 'drop'")));
        QVERIFY(run.out.isEmpty());
    }

    void tooManyArgumentsOrAnUnknownOptionAreUsageErrors()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        ToolRun run =
            runTool({QStringLiteral("create"), install.dir(), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::UsageError));
        QVERIFY(run.err.contains(QLatin1String("too many arguments")));
        // The unknown option stands before the folder here, and it must be refused instead of
        // being taken for a folder name.
        run = runTool({QStringLiteral("create"), QStringLiteral("--force"), install.dir()},
                      QDir::tempPath());
        QCOMPARE(run.code, int(tool::UsageError));
        // Neither of the two refused runs may have created the database.
        QVERIFY(!QFile::exists(install.databasePath()));
    }

    // A command line with several faults names the one each command checks first:
    // options, then what a command needs, then how many arguments it takes.
    void aWrongCommandLineNamesItsFirstFault_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        const QString tooMany = QStringLiteral("too many arguments");
        // Builds the expected line from the first argument, so {"create", "a", "b"} with the count
        // message becomes "loventar-db create: too many arguments".
        auto row =
            [](const char* name, const QStringList& arguments, const QString& message) {
                QTest::newRow(name)
                    << arguments
                    << QStringLiteral("loventar-db %1: %2").arg(arguments.first(), message);
            };
        row("create, two folders", {"create", "a", "b"}, tooMany);
        // The option is the later of the two faults on the line, yet it is the one reported,
        // because options are checked before arguments are counted.
        row("create, an unknown option after the folders", {"create", "a", "b", "--force"},
            "unknown option '--force'");
        // A known option is not counted as an argument, so it is the second folder that is one too
        // many.
        row("create --server, two folders", {"create", "--server", "a", "b"}, tooMany);
        row("check, two folders", {"check", "a", "b"}, tooMany);
        // This command has no such option, so it is reported as unknown. The same option at the
        // end of a backup line is known there and reported as lacking its value.
        row("check, an option without its value", {"check", "a", "b", "--group"},
            "unknown option '--group'");
        // With nothing given the missing destination is named, while three arguments are too many.
        row("backup, nothing", {"backup"}, "DEST is missing");
        row("backup, three", {"backup", "a", "b", "c"}, tooMany);
        row("backup, a group without its name", {"backup", "a", "b", "c", "--group"},
            "option '--group' needs a value");
        row("restore, nothing", {"restore"}, "BACKUP is missing");
        row("restore, three", {"restore", "a", "b", "c"}, tooMany);
        row("rekey, two folders", {"rekey", "a", "b"}, tooMany);
        // The surplus folder is reported ahead of the repeated option. The next row drops the
        // folders, and only then does the repetition show.
        row("export, two folders and a repeated option",
            {"export", "a", "b", "--from", "x", "--from", "y"}, tooMany);
        row("export, a repeated option", {"export", "--from", "x", "--from", "y"},
            "'--from' is given more than once");
        row("import, nothing", {"import"}, "give --users FILE, --journal FILE or both");
        // The surplus folder wins over the missing files here, whereas copy, in the next row, asks
        // for its direction before it counts folders.
        row("import, two folders and no file", {"import", "a", "b"}, tooMany);
        row("copy, two folders and no direction", {"copy", "a", "b"},
            "give --to-server or --to-file");
        row("copy, two folders", {"copy", "--to-file", "a", "b"}, tooMany);
        // The misplaced owner is the last thing checked: it stays hidden behind the surplus folder
        // and appears only in the row after this one.
        row("copy, two folders and a misplaced owner",
            {"copy", "--to-file", "--owner", "r", "a", "b"}, tooMany);
        row("copy, a misplaced owner", {"copy", "--to-file", "--owner", "r"},
            "--owner goes with --to-server");
        row("upgrade, two folders", {"upgrade", "a", "b"}, tooMany);
        // After "--" everything is an argument, so "--b" is a second folder and not an unknown
        // option.
        row("upgrade, a folder after the end of options", {"upgrade", "a", "--", "--b"}, tooMany);
        // The command takes no arguments, so a password typed there is refused, and the expected
        // message does not repeat it.
        row("hash-password, a password on the command line", {"hash-password", "secret"}, tooMany);
    }

    void aWrongCommandLineNamesItsFirstFault()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        // A complete installation, so a command that got past its argument checks would have a
        // real database to change.
        TempInstall install;
        const QByteArray before = install.databaseHash();
        // Hidden entries are included, so a temporary file left behind would show up as a
        // difference.
        const QStringList inFolder =
            QDir(install.dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const ToolRun run = runTool(arguments, install.dir());
        QCOMPARE(run.code, int(tool::UsageError));
        // Only the first line is compared, because the usage text follows it.
        QCOMPARE(run.err.section(QLatin1Char('\n'), 0, 0), line);
        QVERIFY(run.err.contains(QLatin1String("Usage: loventar-db ") + arguments.first()));
        QVERIFY(run.out.isEmpty());
        QCOMPARE(install.databaseHash(), before);
        QCOMPARE(
            QDir(install.dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            inFolder);
    }

    void createMakesTheFileInTheGivenFolder()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        // The tool's own folder is set to the temporary directory, so the file can appear in the
        // right place only if the argument is used.
        const ToolRun run = runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY(run.err.isEmpty());
        QVERIFY(run.out.contains(QLatin1String("loventar.mdb")));
        QVERIFY(!run.out.contains(password_));
        QVERIFY(QFile::exists(install.databasePath()));
        verifyOurSchema(install);
        // Nothing else is left in data/ (no temporary file, no journal).
        QCOMPARE(
            QDir(install.dir() + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden),
            QStringList{"loventar.mdb"});
    }

    void createDefaultsToTheToolsFolder()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        // No folder is given, so the last parameter, which stands for the tool's own folder,
        // decides where the file goes.
        const ToolRun run = runTool({QStringLiteral("create")}, install.dir());
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY(QFile::exists(install.databasePath()));
    }

    void theFileOpensWithThePasswordAndNotWithout()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        QCOMPARE(runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath()).code, 0);
        // An unencrypted SQLite file begins with this text, so its absence shows that even the
        // header is encrypted.
        QVERIFY(!install.databaseBytes().startsWith("SQLite format 3")); // encrypted
        QVERIFY(install.connect()->isConnected());
        // No password, a shortened one and one differing only in letter case must each be refused.
        for (const QString& wrong : {QString(), QStringLiteral("wexa-"), QStringLiteral("WEXA-()")})
            QVERIFY_THROWS_EXCEPTION(db::Error, install.connect(wrong));
        // And the program's datasets open it.
        auto connection = install.connect();
        // Opens the new file through the data set class as well, which must find the declared
        // fields, no rows and a table that can be written to.
        db::Table users;
        users.setObjectName(QStringLiteral("TableUsers"));
        users.setConnection(connection.get());
        users.setTableName(QStringLiteral("users"));
        users.addField(QStringLiteral("fam"), db::FieldKind::Text, 50);
        users.addField(QStringLiteral("pass"), db::FieldKind::Text, 50);
        users.addField(QStringLiteral("login"), db::FieldKind::Text, 50);
        users.open();
        QCOMPARE(users.recordCount(), 0);
        QVERIFY(!users.isReadOnly());
    }

    void theIniPasswordKeysTheFile()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        // Replaces the password before the run, so the file is keyed with the new one. The usual
        // password failing below proves that the key comes from the settings and is not built in.
        install.writeSettings(QStringLiteral("другой пароль"));
        QCOMPARE(runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath()).code, 0);
        QVERIFY(install.connect(QStringLiteral("другой пароль"))->isConnected());
        QVERIFY_THROWS_EXCEPTION(db::Error, install.connect(password_));
    }

    void anExistingFileIsNeverOverwritten()
    {
        TempInstall install;
        // Gives the file contents worth losing: a database made anew would have no such user.
        install.addUser(QStringLiteral("Иванов"), QStringLiteral("p"), QStringLiteral("ivanov"));
        const QByteArray before = install.databaseHash();
        const ToolRun run = runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY(run.err.contains(QLatin1String("already exists")));
        QVERIFY(run.out.isEmpty());
        QCOMPARE(install.databaseHash(), before);
        QCOMPARE(install.logins(), QStringList{"ivanov"});
    }

    void aForeignFileInThePlaceIsNotOverwrittenEither()
    {
        TempInstall install;
        // An empty file holds nothing to protect, but it still occupies the place, so the refusal
        // must depend on existence and not on content.
        install.writeDatabaseBytes(QByteArray());
        QCOMPARE(runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath()).code,
                 int(tool::Failure));
        QCOMPARE(QFileInfo(install.databasePath()).size(), 0);
    }

    void withoutSettingsNothingIsCreated()
    {
        TempInstall install(TempInstall::Content::Nothing);
        const ToolRun run = runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY(run.err.contains(QLatin1String("loventar.ini")));
        // The settings are needed for the password, so their absence has to stop the run before
        // the folder is made.
        QVERIFY(!QFile::exists(install.dir() + QStringLiteral("/data")));
    }

    void anEmptyPasswordIsRefused()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        // With an empty password the command must stop and name the setting to fill in, leaving no
        // database behind.
        install.writeSettings(QString());
        const ToolRun run = runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY(run.err.contains(QLatin1String("DatabasePassword")));
        QVERIFY(!QFile::exists(install.databasePath()));
    }

    void aMissingFolderIsAFailure()
    {
        QTemporaryDir dir;
        // The parent folder exists and only its last part is missing. The tool reports this and
        // does not create the folder.
        const ToolRun run = runTool(
            {QStringLiteral("create"), dir.path() + QStringLiteral("/nowhere")}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY(run.err.contains(QLatin1String("not a folder")));
    }

    void aFailureLeavesNothingHalfMade()
    {
        // data/ cannot be made: a file of that name is in the way.
        TempInstall install(TempInstall::Content::SettingsOnly);
        QFile blocker(install.dir() + QStringLiteral("/data"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const ToolRun run = runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        // Entries come sorted by name. The "data" found here is the blocking file, and nothing has
        // been added beside it.
        QCOMPARE(
            QDir(install.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"data", "loventar.ini"}));
    }

    void theErrorsNeverShowThePassword()
    {
        TempInstall install;
        // The installation already has its database, so this run fails and yields an error text to
        // search.
        ToolRun run = runTool({QStringLiteral("create"), install.dir()}, QDir::tempPath());
        QVERIFY(!run.err.contains(password_) && !run.out.contains(password_));
        QVERIFY_THROWS_EXCEPTION(tool::ToolError,
                                 tool::createDatabase(install.databasePath(), password_));
        // The macro above only proves which type is thrown. A second call catches the error so
        // that its text can be examined.
        try {
            tool::createDatabase(install.databasePath(), password_);
        } catch (const tool::ToolError& e) {
            QVERIFY(!QString::fromUtf8(e.what()).contains(password_));
        }
    }

    // "upgrade": a file of 1 KiB pages becomes one of 4 KiB pages with every row, the
    // old file kept beside it; a second run finds nothing to do.
    void upgradeRewritesOldPagesKeepingTheOldFile()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        // Calls the creating function directly because it takes the page size, here the old 1024
        // bytes that the upgrade has to replace.
        tool::createDatabase(install.databasePath(), password_, 1024);
        // A table and a column the program never reads go along too.
        install.exec(QStringLiteral("ALTER TABLE zurnal ADD COLUMN extra TEXT"));
        install.exec(QStringLiteral("CREATE TABLE notes (n INTEGER, body BLOB)"));
        // The length is passed explicitly because the zero byte at the front would otherwise end
        // the text at once.
        install.exec(QStringLiteral("INSERT INTO notes VALUES (?, ?)"),
                     {42, QByteArray("\x00\x01bytes", 7)});
        install.addUser(QStringLiteral("Иванов И. И."), QStringLiteral("p"),
                        QStringLiteral("ivanov"));
        {
            // The block closes the statement, the transaction and the connection before the file
            // is read and upgraded.
            auto c = install.connect();
            db::Transaction t(*c);
            // Values go in by position, so the added fifth column needs its own NULL.
            db::Statement s(*c, QStringLiteral("INSERT INTO zurnal VALUES (?, ?, ?, ?, NULL)"));
            for (int i = 0; i < 300; ++i) {
                s.bind(1, QDateTime(QDate(2024, 1, 1).addDays(i % 40), QTime(i % 24, 0)));
                s.bind(2, QStringLiteral("8-20"));
                // The length varies from nothing to eight copies: row 9 gets an empty text and row
                // 17 gets eight. Empty and non-ASCII texts must both survive the rewrite.
                s.bind(3, QStringLiteral("Событие %1").arg(i).repeated(i % 9));
                s.bind(4, QStringLiteral("ivanov"));
                s.exec();
                // SQLite refuses new values for a statement that has run until it is reset, so the
                // next pass depends on this.
                s.reset();
            }
            t.commit();
        }
        // Rowids run from 1 to 300 here, so this drops 7, 14 and so on up to 294, which is 42
        // rows, and leaves 258.
        install.exec(
            QStringLiteral("DELETE FROM zurnal WHERE rowid % 7 = 0")); // gaps in the rowids
        const auto entriesBefore = install.entries();
        const QString schemaSql =
            QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name");
        const auto schemaBefore = install.select(schemaSql);
        // Read after the last change to the file, since the kept copy must match it byte for byte.
        const QByteArray oldBytes = install.databaseBytes();

        ToolRun run = runTool({QStringLiteral("upgrade"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QVERIFY(run.out.contains(QLatin1String("1024-byte to 4096-byte")));
        QVERIFY(!run.out.contains(password_));

        const QString kept = install.databasePath() + QStringLiteral(".1k");
        // The engine's own -wal and -shm beside the file are no leftovers.
        const auto files = [&] {
            QStringList names =
                QDir(install.dir() + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden);
            names.removeIf([](const QString& n) {
                return n.endsWith(QLatin1String("-wal")) || n.endsWith(QLatin1String("-shm"));
            });
            return names;
        };
        QCOMPARE(files(), (QStringList{"loventar.mdb", "loventar.mdb.1k"}));
        QFile keptFile(kept);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), oldBytes);

        // Closed again at once: an open copy keeps the log's files beside the journal.
        QCOMPARE(install.connect()->cipherPageSize(), 4096);
        // The comparison covers the SQL text of each object, so the added column and the extra
        // table must be carried over exactly, along with the indexes and triggers.
        QCOMPARE(install.select(schemaSql), schemaBefore);
        const auto entriesAfter = install.entries();
        // Comes before the loop because the loop indexes the second list by positions in the
        // first.
        QCOMPARE(entriesAfter.size(), entriesBefore.size());
        for (int i = 0; i < entriesBefore.size(); ++i) {
            QCOMPARE(entriesAfter[i].data, entriesBefore[i].data);
            QCOMPARE(entriesAfter[i].sobyt, entriesBefore[i].sobyt);
            QCOMPARE(entriesAfter[i].usersLogin, entriesBefore[i].usersLogin);
        }
        QCOMPARE(install.logins(), QStringList{"ivanov"});
        QCOMPARE(install.select(QStringLiteral("SELECT n, body FROM notes")),
                 (QList<QVariantList>{
                     {qint64(42), QString::fromLatin1(QByteArray("\x00\x01bytes", 7))}}));

        // Run without a folder, so it also shows that the command falls back on the tool's own
        // folder. The unchanged file list below means that no second copy was kept.
        run = runTool({QStringLiteral("upgrade")}, install.dir());
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY(run.out.contains(QLatin1String("4096-byte pages already")));
        QCOMPARE(files(), (QStringList{"loventar.mdb", "loventar.mdb.1k"}));
    }

    void upgradeFailuresLeaveTheFileAsItWas()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        // No database has been made yet, so the first failure is simply the missing file.
        ToolRun run = runTool({QStringLiteral("upgrade"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY(run.err.contains(QLatin1String("does not exist")));

        tool::createDatabase(install.databasePath(), password_, 1024);
        install.addUser(QStringLiteral("Иванов"), QStringLiteral("p"), QStringLiteral("ivanov"));
        const QByteArray before = install.databaseHash();
        // The file keeps its old key while the settings now name another. SQLite cannot read the
        // header with the wrong key and reports the file as not a database.
        install.writeSettings(QStringLiteral("wrong-secret"));
        run = runTool({QStringLiteral("upgrade"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY(run.err.contains(QLatin1String("not a database")));
        QVERIFY(!run.err.contains(QLatin1String("wrong-secret")));

        // The same hash and a folder holding only the database show that the failed run neither
        // touched the file nor left a partial copy.
        QCOMPARE(install.databaseHash(), before);
        QCOMPARE(
            QDir(install.dir() + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden),
            QStringList{"loventar.mdb"});

        run = runTool({QStringLiteral("upgrade"), QStringLiteral("a"), QStringLiteral("b")},
                      install.dir());
        QCOMPARE(run.code, int(tool::UsageError));
    }

    void theInstalledExecutableReportsByExitCode()
    {
        // Uses the built program, so the codes checked are those a calling script sees: 0 for
        // success, 1 for a failure, 2 for wrong usage.
        const QString program = QStringLiteral(LOVENTAR_BIN_DIR "/loventar-db");
        if (!QFile::exists(program))
            QSKIP("loventar-db is not built");
        TempInstall install(TempInstall::Content::SettingsOnly);
        QProcess process;
        process.start(program, {QStringLiteral("create"), install.dir()});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(QFile::exists(install.databasePath()));
        // The same command again now meets the file made by the first run, which turns success
        // into failure.
        process.start(program, {QStringLiteral("create"), install.dir()});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardError().contains("already exists"));
        process.start(program, {});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("Usage: loventar-db"));
    }

    // The administrator's password for loventar.ini, read from standard input so it
    // stays off the command line.
    void hashPasswordPrintsAHashTheLoginAccepts_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QByteArray("kovra\n") << "kovra";
        // The end of input must end the line just as a line break does.
        QTest::newRow("no final newline") << QByteArray("kovra") << "kovra";
        // Both characters of the Windows line ending are dropped, but the blanks around the
        // password belong to it and must survive.
        QTest::newRow("blanks count") << QByteArray(" kovra \r\n") << " kovra ";
        QTest::newRow("cyrillic, comma") << QByteArray("пароль, да\n") << "пароль, да";
        // An empty line is a valid, empty password. Input that ends without any line is refused,
        // as hashPasswordWithoutInputFails() checks.
        QTest::newRow("empty line: the empty password") << QByteArray("\n") << "";
    }

    void hashPasswordPrintsAHashTheLoginAccepts()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, password);
        QProcess process;
        process.start(QStringLiteral(LOVENTAR_BIN_DIR "/loventar-db"),
                      {QStringLiteral("hash-password")});
        QVERIFY(process.waitForStarted(30000));
        process.write(input);
        // Needed above all for the row without a final newline, where only the end of input tells
        // the tool that the password is complete.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        // The line to paste into the settings in place of theirs.
        const QString line = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(line.startsWith(QLatin1String("AdminPassword=")) && line.endsWith(u'\n') &&
                     line.count(u'\n') == 1,
                 qPrintable(line));
        // "AdminPassword=" is 14 characters long, so the rest of the line is the hash, and
        // trimming takes off the line break.
        const QString printed = line.mid(14).trimmed();
        QVERIFY(security::isHashForm(printed));
        // Every text contains the empty one, so this check could not pass for the empty password
        // and is left out for it.
        if (!password.isEmpty())
            QVERIFY(!line.contains(password));
        QVERIFY(security::verifyPassword(password, printed));
        // One more character must be refused, or a verification that accepts anything would pass
        // the line above.
        QVERIFY(!security::verifyPassword(password + QLatin1Char('x'), printed));

        // Pasted over the shipped line, it reads back as the hash.
        TempInstall install(TempInstall::Content::Nothing);
        QFile shipped(QStringLiteral(LOVENTAR_SOURCE_DIR "/loventar.ini"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(shipped.readAll()).split(u'\n');
        // Only the password line is exchanged and the rest of the shipped file stays as it is, as
        // when an administrator edits it by hand.
        for (QString& text : lines)
            if (text.startsWith(QLatin1String("AdminPassword=")))
                text = line.trimmed();
        QFile pasted(install.settingsPath());
        QVERIFY(pasted.open(QIODevice::WriteOnly));
        pasted.write(lines.join(u'\n').toUtf8());
        // Closing writes out the buffered text, so the settings are complete when they are loaded
        // on the next line.
        pasted.close();
        // Compares the loaded value with the printed one, so a character that the settings format
        // would treat specially shows up here.
        QCOMPARE(app::Settings::load(install.settingsPath()).adminPassword, printed);
    }

    // The settings file the repository ships: the shipped values, the administrator's
    // password stored only as its hash.
    void theShippedSettingsHoldTheShippedValues()
    {
        const app::Settings shipped =
            app::Settings::load(QStringLiteral(LOVENTAR_SOURCE_DIR "/loventar.ini"));
        QCOMPARE(shipped.databasePassword, QStringLiteral("wexa-()"));
        QCOMPARE(shipped.adminLogin, QStringLiteral("kovra"));
        // The form is checked apart from the password, so a password stored as plain text fails
        // here whatever the verification says of it.
        QVERIFY(security::isHashForm(shipped.adminPassword));
        QVERIFY(security::verifyPassword(QStringLiteral("kovra"), shipped.adminPassword));
    }

    void hashPasswordWithoutInputFails()
    {
        QProcess process;
        process.start(QStringLiteral(LOVENTAR_BIN_DIR "/loventar-db"),
                      {QStringLiteral("hash-password")});
        QVERIFY(process.waitForStarted(30000));
        // Closes the input without writing anything, so the tool meets the end of input at once
        // and has to fail with a message instead of hashing an empty password.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardOutput().isEmpty());
        QVERIFY(process.readAllStandardError().contains("no password"));
    }
};

// The include that follows brings in the code moc generates for Q_OBJECT. It has to come after the
// class, because the class is defined in this source file and not in a header.
LOVENTAR_TEST_MAIN(TestTool)
#include "test_tool.moc"
