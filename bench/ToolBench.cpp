/*
 * Runs pairs of shell command lines against each other and prints their time ratios and peak
 * memory. toolBench parses the options, makes or reuses the journals and builds the command lines;
 * compare hands each pair to bench::Pairs, whose two callbacks go through runShell. For each line,
 * runShell starts this same executable again with --tool --measure; that process returns through
 * measureLine and prints three figures, which runShell reads back from its standard output. A
 * command that fails ends the whole benchmark, so a printed comparison comes from runs that
 * succeeded.
 */
#include "ToolBench.h"

#include "Measure.h"
#include "ServerBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

QTextStream out(stdout);
// Keys the generated journals, goes into each folder's loventar.ini and is what keyed() gives the
// shell. A journal kept by --keep stays under the key it was made with while its ini is rewritten
// on every run, so changing this value means deleting the kept folders.
const QString Password = QStringLiteral("bench-key");
const QString NewPassword = QStringLiteral("bench-key-2");
// Used for the CSV export and for both ends of the server copy, so the SELECT and the \copy agree
// on the columns and their order.
const QString EntryColumns = QStringLiteral("data, vremdezur, sobyt, users_login");
const QString UserColumns = QStringLiteral("fam, pass, login");

// One run of a shell command line: wall and processor time, and the peak resident
// memory of the largest process it started.
struct Run
{
    Sample time;
    double peakMb = 0;
};

// Runs the line under bash, waits for it and prints "wall-ms cpu-ms peak-KiB". Called
// in a process of its own (see runShell), whose memory is small: a process started
// by exec inherits the peak of the image it replaced, so a command started straight
// from the benchmark, which holds a journal's pages, would show the benchmark's peak.
int measureLine(const QByteArray& line)
{
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The command's own output must not reach standard output, where runShell expects nothing
        // but the three figures. Standard error is left alone, so its messages still reach the
        // terminal.
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        // With pipefail a failure in any stage of a pipeline fails the line; without it bash would
        // report the last stage only, and a failed sqlcipher in front of psql would pass as a fast
        // run.
        execl("/bin/bash", "bash", "-o", "pipefail", "-c", line.constData(),
              static_cast<char*>(nullptr));
        // Reached only if bash could not be started. _exit ends the child without running the exit
        // handlers or flushing the stream buffers copied from the parent, and 127 makes the check
        // after wait4 report a failure.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 rather than waitpid, because it also hands over the resource usage of this one child.
    wait4(pid, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    // The figures the kernel hands over include those of every process the shell
    // waited for itself: the peak is the largest of them.
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    out << wall << ' ' << ms(usage.ru_utime) + ms(usage.ru_stime) << ' ' << usage.ru_maxrss << '\n';
    return 0;
}

Run runShell(const QString& commandLine)
{
    // The benchmark is started again as a process of its own, so a QCoreApplication must already
    // exist for applicationFilePath to work; toolBench creates it first.
    QProcess measurer;
    measurer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    measurer.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--tool"), QStringLiteral("--measure"), commandLine});
    // -1 waits without a time limit: a command on a large journal may well outlast the default of
    // 30 seconds.
    measurer.waitForFinished(-1);
    const QStringList figures =
        QString::fromLatin1(measurer.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (measurer.exitStatus() != QProcess::NormalExit || measurer.exitCode() != 0 ||
        figures.size() != 3) {
        QTextStream(stderr) << "loventar-bench: failed: " << commandLine << '\n';
        std::exit(1);
    }
    Run run;
    run.time = {figures[0].toDouble(), figures[1].toDouble()};
    // ru_maxrss is in KiB on Linux, so 51200 becomes 50.0 MB.
    run.peakMb = figures[2].toDouble() / 1024.0;
    return run;
}

QString quoted(const QString& text)
{
    QString q = text;
    // Within single quotes the shell has no escape for a quote, so each one closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Ours against theirs, `trials` pairs in turn; prints times as ratios and the peaks.
void compare(const QString& title, int trials, const std::function<QString()>& prepare,
             const QString& ours, const QString& theirs)
{
    Pairs pairs;
    double oursPeak = 0, theirsPeak = 0;
    // Makes the callback for one side. The line is copied because the callback outlives this call,
    // while the peak is held by reference and keeps the largest value over the trials. The
    // preparation goes through a runShell of its own whose result is dropped, so neither its time
    // nor its memory counts.
    auto side = [&](const QString& line, double& peak) {
        return [&, line] {
            const QString before = prepare ? prepare() : QString();
            if (!before.isEmpty())
                runShell(before);
            const Run run = runShell(line);
            peak = std::max(peak, run.peakMb);
            return run.time;
        };
    };
    // Pairs.run takes the baseline first and our side second, the reverse of this function's own
    // parameters.
    pairs.run(trials, side(theirs, theirsPeak), side(ours, oursPeak));
    out << title << ":\n  " << pairs.report() << '\n'
        << QStringLiteral("  peak resident memory: ours %1 MB, theirs %2 MB\n")
               .arg(oursPeak, 0, 'f', 1)
               .arg(theirsPeak, 0, 'f', 1);
    out.flush();
}

// Gives the folder of an installation with its ini and journal, named by kind and row count, such
// as tool-1000000. An existing journal file is taken as it is, so a change to the figures below
// has no effect on kept folders.
QString makeFolder(const QString& root, const QString& name, int rows)
{
    const QString folder = QDir(root).filePath(QStringLiteral("%1-%2").arg(name).arg(rows));
    QDir().mkpath(folder);
    QSettings ini(QDir(folder).filePath(QStringLiteral("loventar.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("DatabasePassword"), Password);
    // Puts the ini on disk now, before any other process needs the password from it.
    ini.sync();
    const QString file = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
    if (!QFile::exists(file)) {
        Journal journal;
        journal.rows = rows;
        journal.journalUsers = 200;
        journal.users = 1000;
        generate(file, Password, journal, out);
    }
    return folder;
}

// The shell's first lines: the journal's page size (the shell's engine takes 1 KiB
// unless told) and its key.
QString keyed()
{
    return quoted(QStringLiteral("PRAGMA cipher_default_page_size = 4096;")) + QLatin1Char(' ') +
           quoted(QStringLiteral("PRAGMA key = '%1';").arg(Password));
}

// The engine's shell on the journal file, keyed, with these dot-commands and SQL.
QString shell(const QString& file, const QString& script)
{
    // printf repeats its format for each argument, so the two lines of keyed() and the script
    // arrive as separate input lines, the key ahead of any SQL that reads the file. Both arguments
    // go into one arg() call, which does not look for place markers in the text it has just
    // inserted.
    return QStringLiteral("printf '%s\\n' %1 | sqlcipher -batch %2 >/dev/null")
        .arg(keyed() + QLatin1Char(' ') + quoted(script), quoted(file));
}

} // namespace

int toolBench(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int rows = 1000000;
    int trials = 3;
    bool server = false;
    bool onlyRekey = false;
    QString keep;
    const QStringList args = application.arguments();
    // This is the process runShell started. It has to be caught before the option loop, which
    // would answer --measure with the usage text.
    if (args.size() == 4 && args[2] == QLatin1String("--measure"))
        return measureLine(args[3].toUtf8());
    for (int i = 2; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the word after the option and moves i past it. If there is none the result is
        // empty and toInt gives 0, which for --rows is refused below.
        auto value = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--rows"))
            rows = value().toInt();
        else if (a == QLatin1String("--trials"))
            trials = value().toInt();
        else if (a == QLatin1String("--keep"))
            keep = value();
        else if (a == QLatin1String("--server"))
            server = true;
        else if (a == QLatin1String("--rekey"))
            onlyRekey = true;
        else {
            QTextStream(stderr) << "Usage: loventar-bench --tool [--rows N] [--trials N] "
                                   "[--keep FOLDER] [--server] [--rekey]\n";
            return a == QLatin1String("--help") ? 0 : 2;
        }
    }
    if (rows < 1) {
        QTextStream(stderr) << "loventar-bench: need rows >= 1\n";
        return 2;
    }
    // Checked before any journal is generated, as that can take long and the first shell command
    // would then end the run.
    if (QStandardPaths::findExecutable(QStringLiteral("sqlcipher")).isEmpty()) {
        QTextStream(stderr) << "loventar-bench: the sqlcipher shell is not installed\n";
        return 1;
    }
    const QString tool =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("loventar-db"));
    QTemporaryDir temporary;
    const QString root = keep.isEmpty() ? temporary.path() : QDir(keep).absolutePath();
    // Output files and working copies go to the temporary folder even with --keep; only the
    // journals, and the server's folder, are under root.
    const QString work = QDir(temporary.path()).filePath(QStringLiteral("out"));
    QDir().mkpath(work);
    out << QStringLiteral("loventar-bench --tool: %1 rows, %2 pairs; wall and processor time of "
                          "each process with its children\n")
               .arg(rows)
               .arg(trials);

    const QString folder = makeFolder(root, QStringLiteral("tool"), rows);
    const QString file = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
    const QString csv = QDir(work).filePath(QStringLiteral("r.csv"));
    const QString period = QStringLiteral("--from 2000-01-01 --to 2099-12-31");
    // Both sides write to the same path, so the file is removed before each run and neither side
    // finds the other's.
    const QString removeCsv = QStringLiteral("rm -f %1").arg(quoted(csv));

    // --rekey: that comparison alone.
    if (!onlyRekey)
        compare(
            QStringLiteral("export --format csv, every row, against the shell's .mode csv"), trials,
            [&] { return removeCsv; },
            QStringLiteral("%1 export %2 %3 --output %4 >/dev/null")
                .arg(quoted(tool), quoted(folder), period, quoted(csv)),
            shell(file, QStringLiteral(".mode csv\n.output %1\nSELECT %2 FROM zurnal ORDER BY "
                                       "data, rowid;")
                            .arg(csv, EntryColumns)));

    // The PDF's time against its own at a tenth of the rows: linear means 10x.
    if (!onlyRekey) {
        // The large journal is exactly ten times the small one and, for 10 rows or more, no larger
        // than asked for: 1000000 rows give 10000 and 100000, 25 give 2 and 20. Below 10 the
        // division gives 0, so it is raised to 1 and the large one has 10.
        const int small = std::max(1, std::min(rows, 100000) / 10);
        const int large = small * 10;
        const QString smallFolder = makeFolder(root, QStringLiteral("pdf"), small);
        const QString largeFolder = makeFolder(root, QStringLiteral("pdf"), large);
        const QString pdf = QDir(work).filePath(QStringLiteral("r.pdf"));
        auto exportPdf = [&](const QString& f) {
            return QStringLiteral("rm -f %1 && %2 export %3 %4 --format pdf --output %1 >/dev/null")
                .arg(quoted(pdf), quoted(tool), quoted(f), period);
        };
        // Both sides are the tool here: in the report "ours" is the large journal and "theirs" the
        // small one.
        compare(QStringLiteral("export --format pdf, %1 rows against %2 rows (linear: ratio 10)")
                    .arg(large)
                    .arg(small),
                trials, {}, exportPdf(largeFolder), exportPdf(smallFolder));
    }

    // rekey against sqlcipher_export into a new key: both write the whole file once
    // more under the new key; the tool also checks it.
    {
        const QString copy = QDir(work).filePath(QStringLiteral("rekey"));
        const QString copyFile = QDir(copy).filePath(QStringLiteral("data/loventar.mdb"));
        const QString exported = QDir(work).filePath(QStringLiteral("exported.mdb"));
        // Both sides open the copy with the old key, and the tool's run leaves it under the new
        // one, so each run needs a new copy. The exported file goes too, since ATTACH would open
        // an existing one instead of starting empty.
        auto fresh = [&] {
            return QStringLiteral("rm -rf %1 %2 && mkdir -p %1/data && cp %3 %1/ && cp %4 %1/data/")
                .arg(quoted(copy), quoted(exported),
                     quoted(QDir(folder).filePath(QStringLiteral("loventar.ini"))), quoted(file));
        };
        // The new key is sent as two identical lines on the tool's standard input.
        compare(QStringLiteral("rekey against sqlcipher_export into a new key"), trials, fresh,
                QStringLiteral("printf '%s\\n%s\\n' %1 %1 | %2 rekey %3 >/dev/null 2>&1")
                    .arg(quoted(NewPassword), quoted(tool), quoted(copy)),
                shell(copyFile, QStringLiteral("ATTACH DATABASE '%1' AS fresh KEY '%2';\n"
                                               "SELECT sqlcipher_export('fresh');\nDETACH "
                                               "DATABASE fresh;")
                                    .arg(exported, NewPassword)));
    }

    if (server) {
        const QString missing = serverMissing();
        if (!missing.isEmpty()) {
            out << "the server: " << missing << '\n';
            return 1;
        }
        // An empty journal on the server, filled by each side in turn.
        const QString serverFolder = QDir(root).filePath(QStringLiteral("copy-server"));
        QDir().mkpath(serverFolder);
        Journal none;
        none.rows = 0;
        none.users = 0;
        none.journalUsers = 1;
        const QString database = QStringLiteral("loventar_bench_copy");
        prepareServerJournal(serverFolder, database, Password, none, out);
        QDir().mkpath(QDir(serverFolder).filePath(QStringLiteral("data")));
        // QFile::copy refuses to overwrite, so a journal left in a kept folder has to go first.
        QFile::remove(QDir(serverFolder).filePath(QStringLiteral("data/loventar.mdb")));
        QFile::copy(file, QDir(serverFolder).filePath(QStringLiteral("data/loventar.mdb")));
        // -X keeps a personal psqlrc from changing the run, and ON_ERROR_STOP turns an SQL error
        // into a failing exit status, which runShell notices. The cluster and user come from the
        // PG* variables the process inherits.
        const QString psql = QStringLiteral("psql -q -X -v ON_ERROR_STOP=1 -d %1").arg(database);
        // Run before each trial of either side, so both fill empty tables with the identity
        // counters back at their start.
        const QString empty =
            QStringLiteral("%1 -c 'TRUNCATE users, zurnal RESTART IDENTITY'").arg(psql);
        // Streams one table from the journal file to the server with no file in between. The
        // columns are named on both ends because the CSV carries no header to match them by.
        auto pipeTable = [&](const QString& table, const QString& columns) {
            return QStringLiteral("printf '%s\\n' %1 %2 | sqlcipher -batch -csv %3 | %4 -c %5")
                .arg(
                    keyed(),
                    quoted(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid;").arg(columns, table)),
                    quoted(file), psql,
                    quoted(QStringLiteral("\\copy %1 (%2) FROM STDIN CSV").arg(table, columns)));
        };
        compare(
            QStringLiteral("copy --to-server against the shell's CSV into psql's \\copy"), trials,
            [&] { return empty; },
            QStringLiteral("%1 copy %2 --to-server </dev/null >/dev/null 2>&1")
                .arg(quoted(tool), quoted(serverFolder)),
            pipeTable(QStringLiteral("users"), UserColumns) + QStringLiteral(" && ") +
                pipeTable(QStringLiteral("zurnal"), EntryColumns));
    }
    return 0;
}

} // namespace bench
