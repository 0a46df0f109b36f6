// The companion tool against hostile files and inputs, run as its executable: a link
// another account planted where a report goes, an endless input, a killed command's
// temporaries, a core dump while the key is held, settings that are no file, side
// files that are not the journal's, a folder the account may not write.

#include "Command.h"
#include "DatabaseFile.h"
#include "FileAccess.h"
#include "RekeyCommand.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "ToolRun.h"
#include "db/Connection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::runTool;
using testsupport::TempInstall;
using testsupport::ToolRun;

namespace {

const QString Tool = QStringLiteral(LOVENTAR_BIN_DIR "/loventar-db");
const QString Program = QStringLiteral(LOVENTAR_BIN_DIR "/loventar");
// An account that is not the caller's: the one nobody uses.
constexpr uid_t OtherAccount = 65534;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Runs a step as the other account, in a child process, as that account would.
bool asOtherAccount(const std::function<bool()>& step)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const bool done = ::setgid(OtherAccount) == 0 && ::setuid(OtherAccount) == 0 && step();
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The tool's executable, as the caller or as the other account.
ToolRun runExecutable(const QStringList& arguments, bool asOther = false)
{
    QProcess process;
    if (asOther)
        process.setChildProcessModifier([] {
            if (::setgid(OtherAccount) != 0 || ::setuid(OtherAccount) != 0)
                ::_exit(126);
        });
    process.start(Tool, arguments);
    ToolRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("<the tool did not return>");
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList temporariesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.partial-*")}, QDir::Files | QDir::Hidden);
}

// A child started the raw way, so the test reads its exact wait status (whether the
// kernel wrote a core) and gives it a core limit and a folder of its own.
struct Child
{
    pid_t pid = -1;
    int input = -1; // its standard input, held open so it waits there

    Child(const QString& program, const QStringList& arguments, const QString& folder,
          const QStringList& environment = {})
    {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return;
        QList<QByteArray> words{QFile::encodeName(program)};
        for (const QString& argument : arguments)
            words << argument.toUtf8();
        std::vector<char*> argv;
        for (QByteArray& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        QList<QByteArray> settings;
        for (const QString& variable : environment)
            settings << variable.toUtf8();
        const QByteArray where = QFile::encodeName(folder);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeEnds[0], 0);
            ::close(pipeEnds[1]);
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &unlimited);
            if (::chdir(where.constData()) != 0)
                ::_exit(127);
            for (QByteArray& variable : settings)
                ::putenv(variable.data());
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeEnds[0]);
        input = pipeEnds[1];
    }
    ~Child()
    {
        if (input >= 0)
            ::close(input);
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Whether it has the file open (it has read the key from the settings then).
    bool holds(const QString& file) const
    {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QFileInfo& fd :
             QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget() == file)
                return true;
        return false;
    }
    // Ends it with the signal; the wait status.
    int endWith(int signal)
    {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

} // namespace

class TestToolHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // In a folder where every account may create files (sticky, as /tmp), another
    // account plants the report's name as a link to a file the caller owns, or owns
    // the name itself: the tool writes neither through the link nor over that file.
    // A regular file of the caller's own is replaced by the new report.
    void aReportNeverGoesWhereAnotherAccountPointsIt_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("refusal");
        const QStringList csv{QStringLiteral("export"), QStringLiteral("--from=2024-05-01"),
                              QStringLiteral("--to=2024-05-31"), QStringLiteral("--output")};
        const QStringList pdf{QStringLiteral("export"), QStringLiteral("--from=2024-05-01"),
                              QStringLiteral("--to=2024-05-31"), QStringLiteral("--format=pdf"),
                              QStringLiteral("--output")};
        const QStringList backup{QStringLiteral("backup")};
        QTest::newRow("csv, another account's link") << "their link" << csv << "symbolic link";
        QTest::newRow("pdf, another account's link") << "their link" << pdf << "symbolic link";
        QTest::newRow("backup, another account's link")
            << "their link" << backup << "already exists";
        QTest::newRow("csv, the caller's own link") << "own link" << csv << "symbolic link";
        QTest::newRow("csv, another account's file")
            << "their file" << csv << "belongs to another account";
        QTest::newRow("csv, a folder") << "folder" << csv << "not a regular file";
        QTest::newRow("csv, the caller's own file") << "own file" << csv << "";
    }

    void aReportNeverGoesWhereAnotherAccountPointsIt()
    {
        QFETCH(QString, planted);
        QFETCH(QStringList, command);
        QFETCH(QString, refusal);
        if (::geteuid() != 0)
            QSKIP("a second account is played by root's child taking another uid");
        TempInstall install;
        install.addEntry(QDate(2024, 5, 1), QStringLiteral("8-20"), QStringLiteral("Обход"),
                         QStringLiteral("ivanov"));
        QTemporaryDir shared;
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        QTemporaryDir own;
        const QString victim = own.filePath(QStringLiteral("victim"));
        writeFile(victim, "precious\n");
        ::chmod(QFile::encodeName(victim).constData(), 0644);
        const QString name = shared.filePath(QStringLiteral("r.out"));
        const QByteArray target = QFile::encodeName(name);
        const QByteArray victimName = QFile::encodeName(victim);
        if (planted == QLatin1String("their link"))
            QVERIFY(asOtherAccount(
                [&] { return ::symlink(victimName.constData(), target.constData()) == 0; }));
        else if (planted == QLatin1String("own link"))
            QVERIFY(::symlink(victimName.constData(), target.constData()) == 0);
        else if (planted == QLatin1String("their file"))
            QVERIFY(asOtherAccount([&] {
                const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                return fd >= 0 && ::write(fd, "theirs\n", 7) == 7 && ::close(fd) == 0;
            }));
        else if (planted == QLatin1String("folder"))
            QVERIFY(::mkdir(target.constData(), 0700) == 0);
        else
            writeFile(name, "old report\n");

        const ToolRun run = runExecutable(QStringList{command.first(), install.dir()} +
                                          command.mid(1) + QStringList{name});
        QCOMPARE(readAll(victim), QByteArray("precious\n"));
        if (refusal.isEmpty()) {
            QCOMPARE(run.code, int(tool::Success));
            QVERIFY(readAll(name).contains("Обход"));
            QCOMPARE(tool::fileMode(name), 0600);
        } else {
            QCOMPARE(run.code, int(tool::Failure));
            QVERIFY2(run.err.contains(refusal), qPrintable(run.err));
            QVERIFY2(run.err.contains(QDir::toNativeSeparators(name)), qPrintable(run.err));
            if (planted == QLatin1String("their file"))
                QCOMPARE(readAll(name), QByteArray("theirs\n"));
        }
        QCOMPARE(temporariesIn(shared.path()), QStringList());
    }

    // An input without end (a device, a wrong file) stops at once with the line,
    // in bounded memory: the tool runs with an address space it could not read
    // such an input into, and must return.
    void anEndlessInputStopsAtOnceWithItsLine_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("users") << "--users";
        QTest::newRow("journal") << "--journal";
    }

    void anEndlessInputStopsAtOnceWithItsLine()
    {
        QFETCH(QString, option);
        TempInstall install;
        QProcess process;
#ifndef __SANITIZE_ADDRESS__
        // (AddressSanitizer reserves terabytes of address space for its shadow: under
        // it only the time bounds the reading.)
        process.setChildProcessModifier([] {
            const rlimit space{768ull << 20, 768ull << 20};
            ::setrlimit(RLIMIT_AS, &space);
        });
#endif
        process.start(
            Tool, {QStringLiteral("import"), install.dir(), option, QStringLiteral("/dev/zero")});
        const bool returned = process.waitForFinished(120000);
        if (!returned)
            process.kill();
        QVERIFY2(returned, "the tool went on reading /dev/zero");
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), int(tool::Failure));
        QVERIFY2(err.contains(QLatin1String("zero, line 1: a field longer than")), qPrintable(err));
        QCOMPARE(install.count(QStringLiteral("users")), 0);
    }

    // A command killed part-way: SIGINT, SIGTERM and SIGHUP take its temporaries
    // with it; after SIGKILL, which nothing can catch, the next run of the command
    // finds them (the process in their name is gone), removes them and says so.
    void aKilledCommandLeavesNoTemporaries_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("signal");
        for (const char* command : {"backup", "upgrade"})
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL})
                QTest::addRow("%s, signal %d", command, signal) << command << signal;
    }

    void aKilledCommandLeavesNoTemporaries()
    {
        QFETCH(QString, command);
        QFETCH(int, signal);
        LOVENTAR_FILE_ONLY("the temporaries are files beside the journal file");
        TempInstall install(TempInstall::Content::SettingsOnly);
        const QString password = QString::fromLatin1(TempInstall::DatabasePassword);
        QDir(install.dir()).mkpath(QStringLiteral("data"));
        // Old 1 KiB pages give upgrade its work; rows give both a moment's work.
        tool::createDatabase(install.databasePath(), password,
                             command == QLatin1String("upgrade")
                                 ? db::Connection::LegacyCipherPageSize
                                 : db::Connection::NewFileCipherPageSize,
                             tool::FileAccess());
        QList<TempInstall::Entry> rows;
        for (int i = 0; i < 3000; ++i)
            rows.append({0, QStringLiteral("2024-05-01 00:00:00"), QStringLiteral("8-20"),
                         QStringLiteral("Запись %1").arg(i), QStringLiteral("ivanov")});
        install.addEntries(rows);
        QTemporaryDir away;
        const QString destination = away.filePath(QStringLiteral("copy.mdb"));
        const QString folder = command == QLatin1String("backup")
                                   ? away.path()
                                   : QFileInfo(install.databasePath()).absolutePath();
        const QStringList arguments = command == QLatin1String("backup")
                                          ? QStringList{command, install.dir(), destination}
                                          : QStringList{command, install.dir()};

        // The command is stopped the moment its temporary is there, then gets the
        // signal. A run that was done before it could be stopped tries again.
        bool caught = false;
        qint64 killed = 0;
        for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
            QProcess process;
            process.start(Tool, arguments);
            QVERIFY(process.waitForStarted(30000));
            while (temporariesIn(folder).isEmpty() && process.state() == QProcess::Running)
                ::usleep(500);
            if (process.state() == QProcess::Running &&
                ::kill(pid_t(process.processId()), SIGSTOP) == 0 &&
                !temporariesIn(folder).isEmpty()) {
                killed = process.processId();
                ::kill(pid_t(killed), signal);
                ::kill(pid_t(killed), SIGCONT);
                QVERIFY(process.waitForFinished(60000));
                QCOMPARE(process.exitStatus(), QProcess::CrashExit);
                caught = true;
            } else {
                ::kill(pid_t(process.processId()), SIGCONT);
                process.waitForFinished(60000);
                // Done meanwhile: put things back as they were for another try.
                QFile::remove(destination);
                if (command == QLatin1String("upgrade")) {
                    QFile::remove(install.databasePath());
                    QFile::rename(install.databasePath() + QStringLiteral(".1k"),
                                  install.databasePath());
                }
            }
        }
        QVERIFY2(caught, "the command was never caught while it had a temporary");

        const QStringList left = temporariesIn(folder);
        if (signal != SIGKILL) {
            QCOMPARE(left, QStringList());
        } else {
            QVERIFY(!left.isEmpty());
            QVERIFY(left.first().contains(QStringLiteral(".partial-%1-").arg(killed)));
            const ToolRun next = runExecutable(arguments);
            QCOMPARE(next.code, int(tool::Success));
            for (const QString& name : left)
                if (!name.endsWith(QLatin1String("-shm")) &&
                    !name.endsWith(QLatin1String("-wal")) &&
                    !name.endsWith(QLatin1String("-journal")))
                    QVERIFY2(next.err.contains(QStringLiteral("removed '%1', left by an "
                                                              "interrupted run")
                                                   .arg(QDir(folder).filePath(name))),
                             qPrintable(next.err));
            QCOMPARE(temporariesIn(folder), QStringList());
        }
        QCOMPARE(runTool({QStringLiteral("check"), install.dir()}, QDir::tempPath()).code,
                 int(tool::Success));
    }

    // The tool waiting for a new key and the program at its login both hold the
    // journal's key: an abort then writes no core, whatever the core limit says.
    void noCoreHoldsTheKey_data()
    {
        QTest::addColumn<bool>("program");
        QTest::newRow("tool, rekey at its prompt") << false;
        QTest::newRow("program, at its login") << true;
    }

    void noCoreHoldsTheKey()
    {
        QFETCH(bool, program);
        LOVENTAR_FILE_ONLY("the key held is the file's");
        TempInstall install;
        QString executable = Tool;
        QStringList arguments{QStringLiteral("rekey"), install.dir()};
        if (program) {
            // The program finds its settings and journal beside itself.
            executable = QDir(install.dir()).filePath(QStringLiteral("loventar"));
            QVERIFY(QFile::copy(Program, executable));
            arguments.clear();
        }
        Child child(executable, arguments, install.dir(),
                    {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        QVERIFY(child.pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(child.holds(install.databasePath()), 120000);
        const int status = child.endWith(SIGABRT);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGABRT);
        QVERIFY2(!WCOREDUMP(status), "the kernel wrote a core of the process");
        QCOMPARE(QDir(install.dir()).entryList({QStringLiteral("core*")}, QDir::Files),
                 QStringList());
    }

    // rekey rewrites the settings by a rename: a loventar.ini that is a link is
    // refused before the journal's key changes, and the file it points to is kept.
    void rekeyNeverReplacesALinkedSettingsFile()
    {
        LOVENTAR_FILE_ONLY("rekey changes the file's key");
        TempInstall install;
        QTemporaryDir elsewhere;
        const QString real = elsewhere.filePath(QStringLiteral("loventar.ini"));
        QVERIFY(QFile::rename(install.settingsPath(), real));
        QVERIFY(QFile::link(real, install.settingsPath()));
        const QByteArray before = readAll(real);
        QByteArray keys("новый\nновый\n");
        std::FILE* input = ::fmemopen(keys.data(), size_t(keys.size()), "r");
        QVERIFY(input);
        tool::RekeyCommand rekey(QDir::tempPath(), input);
        const ToolRun run = testsupport::runCommand(rekey, {install.dir()});
        std::fclose(input);
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QLatin1String("is a symbolic link")), qPrintable(run.err));
        QCOMPARE(readAll(real), before);
        QVERIFY(QFileInfo(install.settingsPath()).isSymLink());
        QCOMPARE(install.count(QStringLiteral("users")), 0); // still the shipped key
    }

    // A manual install copies the settings, which hold the key, with mode 0644:
    // create and check say so and how to fix it; owner-only or group-only settings
    // get no warning.
    void settingsEveryAccountMayReadAreWarnedOf_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("warned");
        for (const char* command : {"create", "check"}) {
            QTest::addRow("%s, 0644", command) << command << 0644 << true;
            QTest::addRow("%s, 0604", command) << command << 0604 << true;
            QTest::addRow("%s, 0640", command) << command << 0640 << false;
            QTest::addRow("%s, 0600", command) << command << 0600 << false;
        }
    }

    void settingsEveryAccountMayReadAreWarnedOf()
    {
        QFETCH(QString, command);
        QFETCH(int, mode);
        QFETCH(bool, warned);
        LOVENTAR_FILE_ONLY("create makes the file here");
        TempInstall install(command == QLatin1String("create")
                                ? TempInstall::Content::SettingsOnly
                                : TempInstall::Content::SettingsAndDatabase);
        QCOMPARE(::chmod(QFile::encodeName(install.settingsPath()).constData(), mode_t(mode)), 0);
        const ToolRun run = runTool({command, install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QCOMPARE(run.err.contains(QStringLiteral("loventar-db %1: warning: %2 is readable by every "
                                                 "account")
                                      .arg(command, install.settingsPath())),
                 warned);
        QCOMPARE(run.err.contains(QStringLiteral("(chmod o-rwx %1)").arg(install.settingsPath())),
                 warned);
    }

    // Messages that name the cause where the engine names none.
    void enginesTerseErrorsNameTheirCause_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a -wal of another key")
            << "foreign log" << QStringList{"does not belong to it", "-wal"};
        QTest::newRow("settings that are a FIFO")
            << "fifo" << QStringList{"is not a regular file", "named pipe"};
        QTest::newRow("settings that are a folder")
            << "folder" << QStringList{"is not a regular file", "it is a folder"};
        QTest::newRow("data/ read-only")
            << "read-only" << QStringList{"no permission to write in that folder", "mode 0555"};
        QTest::newRow("full disk, the journal written")
            << "full disk" << QStringList{"no space left on the disk", "MiB free"};
        QTest::newRow("full disk, a report written")
            << "full report" << QStringList{"cannot write", "no space left on the disk"};
        QTest::newRow("full disk, a PDF written")
            << "full pdf" << QStringList{"cannot write", "no space left on the disk"};
    }

    void enginesTerseErrorsNameTheirCause()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, expected);
        LOVENTAR_FILE_ONLY("the faults are of the journal file and its folder");
        TempInstall install;
        install.addEntry(QDate(2024, 5, 1), QStringLiteral("8-20"), QStringLiteral("Обход"),
                         QStringLiteral("ivanov"));
        const QString data = QFileInfo(install.databasePath()).absolutePath();
        const QByteArray settings = QFile::encodeName(install.settingsPath());
        QStringList command{QStringLiteral("check"), install.dir()};
        QString mounted;
        const auto unmount = qScopeGuard([&] {
            if (!mounted.isEmpty())
                QProcess::execute(QStringLiteral("umount"), {mounted});
        });
        if (fault == QLatin1String("foreign log")) {
            // Another journal's log, keyed otherwise, left beside this one.
            QTemporaryDir other;
            const QString file = other.filePath(QStringLiteral("other.mdb"));
            tool::createDatabase(file, QStringLiteral("другой ключ"),
                                 db::Connection::NewFileCipherPageSize, tool::FileAccess());
            {
                auto writer = tool::openDatabase(file, QStringLiteral("другой ключ"));
                writer->execute("PRAGMA wal_autocheckpoint = 0");
                writer->execute("INSERT INTO users VALUES ('x', 'y', 'z')");
                QVERIFY(QFile::copy(file + QStringLiteral("-wal"),
                                    install.databasePath() + QStringLiteral("-wal")));
            }
            QFile::remove(install.databasePath() + QStringLiteral("-shm"));
        } else if (fault == QLatin1String("fifo")) {
            QFile::remove(install.settingsPath());
            QCOMPARE(::mkfifo(settings.constData(), 0600), 0);
        } else if (fault == QLatin1String("folder")) {
            QFile::remove(install.settingsPath());
            QCOMPARE(::mkdir(settings.constData(), 0700), 0);
        } else if (fault.startsWith(QLatin1String("full"))) {
            // A small disk of its own, filled up: under data/ for the journal, beside
            // it for a report.
            const bool journal = fault == QLatin1String("full disk");
            const QString disk =
                journal ? data : QDir(install.dir()).filePath(QStringLiteral("full"));
            const QString kept = QDir(install.dir()).filePath(QStringLiteral("kept.mdb"));
            if (journal)
                QVERIFY(QFile::rename(install.databasePath(), kept));
            else
                QVERIFY(QDir(install.dir()).mkdir(QStringLiteral("full")));
            if (QProcess::execute(QStringLiteral("mount"),
                                  {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                   QStringLiteral("-o"), QStringLiteral("size=512k"),
                                   QStringLiteral("tmpfs"), disk}) != 0)
                QSKIP("no small disk can be mounted here (mount -t tmpfs needs root)");
            mounted = disk;
            if (journal)
                QVERIFY(QFile::copy(kept, install.databasePath()));
            QFile filler(QDir(disk).filePath(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            filler.close();
            if (journal) {
                QByteArray rows = "ID,data,vremdezur,sobyt,users_login\n";
                for (int i = 0; i < 2000; ++i)
                    rows += QByteArray::number(i) + ",,\"8-20\",\"" + QByteArray(200, 'x') +
                            "\",\"ivanov\"\n";
                const QString csv = QDir(install.dir()).filePath(QStringLiteral("zurnal.csv"));
                writeFile(csv, rows);
                command = QStringList{QStringLiteral("import"), install.dir(),
                                      QStringLiteral("--journal"), csv};
            } else {
                command = QStringList{QStringLiteral("export"),
                                      install.dir(),
                                      QStringLiteral("--from=2024-05-01"),
                                      QStringLiteral("--to=2024-05-31"),
                                      QStringLiteral("--output"),
                                      QDir(disk).filePath(QStringLiteral("report"))};
                if (fault == QLatin1String("full pdf"))
                    command << QStringLiteral("--format=pdf");
            }
        } else {
            QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0555), 0);
        }
        // Root writes in any folder: the read-only folder is the other account's, and
        // that account runs the tool on its installation.
        const bool asOther = fault == QLatin1String("read-only") && ::geteuid() == 0;
        if (asOther)
            for (const QString& path :
                 {install.dir(), install.settingsPath(), data, install.databasePath()})
                QCOMPARE(::chown(QFile::encodeName(path).constData(), OtherAccount, OtherAccount),
                         0);
        const ToolRun run = runExecutable(command, asOther);
        ::chmod(QFile::encodeName(data).constData(), 0700);
        QCOMPARE(run.code, int(tool::Failure));
        for (const QString& text : expected)
            QVERIFY2(run.err.contains(text), qPrintable(run.err));
        if (fault == QLatin1String("foreign log")) {
            // As the message says: with the side files moved away, the journal opens whole.
            QFile::remove(install.databasePath() + QStringLiteral("-wal"));
            QFile::remove(install.databasePath() + QStringLiteral("-shm"));
            const ToolRun again = runExecutable({QStringLiteral("check"), install.dir()});
            QVERIFY2(again.code == int(tool::Success), qPrintable(again.err));
            QCOMPARE(install.count(QStringLiteral("zurnal")), 1);
        }
    }
};

LOVENTAR_TEST_MAIN(TestToolHostile)
#include "test_toolhostile.moc"
