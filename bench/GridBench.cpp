#include "GridBench.h"

#include "DatabaseFile.h"
#include "Measure.h"
#include "ServerBench.h"
#include "app/Application.h"
#include "data/DatMd.h"
#include "db/Connection.h"
#include "db/Statement.h"
#include "forms/Main.h"
#include "settings/Paths.h"
#include "widgets/DbGrid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("wexa-()");

struct Options
{
    std::vector<int> sizes{100000, 1000000, 3000000};
    int trials = 3;
    QString keep;
    bool server = false; // the first screen also on the PostgreSQL server the PG* variables name
    bool end = false;    // only Ctrl+End right after the view appears, against a small journal
};

using bench::Sample;
using bench::Stopwatch;

struct Samples
{
    std::vector<double> wall, cpu;
    void add(const Stopwatch& w)
    {
        wall.push_back(w.wallMs());
        cpu.push_back(w.cpuMs());
    }
    QString median(int decimals = 1) const
    {
        return QStringLiteral("%1 ms (cpu %2 ms)")
            .arg(bench::median(wall), 0, 'f', decimals)
            .arg(bench::median(cpu), 0, 'f', decimals);
    }
    QString slowest(int decimals = 1) const
    {
        return QStringLiteral("%1 ms (cpu %2 ms)")
            .arg(*std::max_element(wall.begin(), wall.end()), 0, 'f', decimals)
            .arg(*std::max_element(cpu.begin(), cpu.end()), 0, 'f', decimals);
    }
};

// The baseline: the engine alone reading rows of the same SQL, connected before the
// clock starts.
struct ScreenReader
{
    virtual ~ScreenReader() = default;
    virtual int read(const QByteArray& sql) = 0;
};

// The file's engine on a fresh handle, keyed, with the program's page cache.
struct RawReader : ScreenReader
{
    sqlite3* db = nullptr;
    explicit RawReader(const QString& file)
    {
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        const QByteArray key = kPassword.toUtf8();
        sqlite3_key(db, key.constData(), key.size());
        sqlite3_exec(db, "PRAGMA cipher_page_size = 4096", nullptr, nullptr, nullptr);
        const QByteArray cache =
            "PRAGMA cache_size = -" + QByteArray::number(db::Connection::DefaultCacheSizeKiB);
        sqlite3_exec(db, cache.constData(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    ~RawReader() override { sqlite3_close(db); }
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;
    int read(const QByteArray& sql) override
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
            return -1;
        int rows = 0;
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                sqlite3_column_text(st, c);
                sqlite3_column_bytes(st, c);
            }
            ++rows;
        }
        sqlite3_finalize(st);
        return rows;
    }
};

// libpq alone on the server's journal, connected as the data module connects.
struct ServerReader : ScreenReader
{
    std::unique_ptr<bench::Baseline> libpq;
    explicit ServerReader(const QString& folder) : libpq(bench::openServerBaseline(folder)) {}
    int read(const QByteArray& sql) override { return libpq->readSql(sql); }
};

// The window as the program has it: the data module, then the main window, shown.
struct Program
{
    std::unique_ptr<TDataModul> module;
    std::unique_ptr<TMainForm> window;

    Program()
    {
        module = std::make_unique<TDataModul>();
        DataModul = module.get();
        module->onCreate();
        window = std::make_unique<TMainForm>();
        MainForm = window.get();
        window->show();
        window->DBGrid1->setFocus();
        QCoreApplication::processEvents();
    }
    ~Program()
    {
        window.reset();
        MainForm = nullptr;
        module.reset();
        DataModul = nullptr;
    }
    widgets::DbGrid* grid() const { return window->DBGrid1; }
    // Whatever is pending (layouts, updates), then the grid's screen painted now.
    void paint() const
    {
        QCoreApplication::processEvents();
        grid()->viewport()->repaint();
    }
    void press(int key, Qt::KeyboardModifiers modifiers) const
    {
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(grid(), &down);
        QApplication::sendEvent(grid(), &up);
    }
};

// The rows of the grid's first screen.
int screenRowsOf(const QString& folder)
{
    app::setInstallDir(folder);
    Program p;
    return p.grid()->viewport()->height() / p.grid()->verticalHeader()->defaultSectionSize() + 1;
}

QByteArray firstScreenSql(int screenRows)
{
    return "select * from zurnal order by data limit " + QByteArray::number(screenRows);
}

// Enter in the administrator's login (the password already checked: the program
// connected before the clock starts) to the all-users view's first screen painted,
// against the engine alone reading just the rows of that screen. Each side on a
// fresh connection. `shown` tells whether every trial had the screen's rows.
bench::Pairs firstScreen(const QString& folder, int trials, int screenRows,
                         const std::function<std::unique_ptr<ScreenReader>()>& openRaw, bool& shown)
{
    app::setInstallDir(folder);
    shown = true;
    bench::Pairs pairs;
    pairs.run(
        trials,
        [&] {
            const auto raw = openRaw();
            return bench::measure([&] { raw->read(firstScreenSql(screenRows)); });
        },
        [&] {
            Program p;
            const Sample s = bench::measure([&] {
                p.module->OpenJournalAll();
                p.paint();
            });
            shown = shown && p.module->QueryZur->loadedCount() >= screenRows;
            return s;
        });
    return pairs;
}

// Enter to every row in memory, the grid answering meanwhile (once).
double everyRowMs(const QString& folder, int& rows)
{
    app::setInstallDir(folder);
    Program p;
    Stopwatch w;
    p.module->OpenJournalAll();
    p.paint();
    while (p.module->QueryZur->isFetching())
        QCoreApplication::processEvents();
    rows = p.module->QueryZur->loadedCount();
    return w.wallMs();
}

// The window, the all-users view painted, and the process's resident memory, in a
// process of its own.
qint64 residentBytes(const QString& folder)
{
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--grid"), QStringLiteral("--rss-probe"), folder});
    probe.waitForFinished(-1);
    return probe.readAllStandardOutput().trimmed().toLongLong();
}

QString residentMemory(const QString& folder)
{
    return QStringLiteral("%1 MB").arg(double(residentBytes(folder)) / 1e6, 0, 'f', 0);
}

void measureScrolling(const QString& folder, const Options& o, QTextStream& out)
{
    app::setInstallDir(folder);
    Program p;
    p.module->OpenJournalAll();
    p.paint();
    while (p.module->QueryZur->isFetching())
        QCoreApplication::processEvents();
    widgets::DbGrid* grid = p.grid();
    // Out of the date column: there every key release stamps the row, and every
    // move then stores it. Scrolling is what is measured here.
    p.press(Qt::Key_Right, Qt::NoModifier);
    const int perScreen = grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize();

    // Ctrl+End, as the user jumps to the last row, and Ctrl+Home back.
    Samples toEnd, toStart;
    for (int trial = 0; trial < o.trials; ++trial) {
        Stopwatch w;
        p.press(Qt::Key_End, Qt::ControlModifier);
        p.paint();
        toEnd.add(w);
        w.restart();
        p.press(Qt::Key_Home, Qt::ControlModifier);
        p.paint();
        toStart.add(w);
    }
    p.press(Qt::Key_End, Qt::ControlModifier);
    p.paint();
    const bool atEnd = grid->currentIndex().row() == p.module->QueryZur->recordCount() - 1 &&
                       grid->verticalScrollBar()->value() == grid->verticalScrollBar()->maximum();
    out << QStringLiteral("to the last row (Ctrl+End, painted):  %1%2\n")
               .arg(toEnd.median())
               .arg(atEnd ? QString() : QStringLiteral(" (did not reach it!)"));
    out << QStringLiteral("back to the first (Ctrl+Home, painted):  %1\n").arg(toStart.median());

    // Scrolling on: a row and a page at a time with the keyboard, and the scroll bar
    // dragged to places all over the journal.
    p.press(Qt::Key_Home, Qt::ControlModifier);
    p.paint();
    Samples lines, pages, jumps;
    for (int i = 0; i < 100; ++i) {
        Stopwatch w;
        p.press(Qt::Key_Down, Qt::NoModifier);
        p.paint();
        lines.add(w);
    }
    for (int i = 0; i < 100; ++i) {
        Stopwatch w;
        p.press(Qt::Key_PageDown, Qt::NoModifier);
        p.paint();
        pages.add(w);
    }
    QScrollBar* bar = grid->verticalScrollBar();
    QRandomGenerator random(5);
    for (int i = 0; i < 100; ++i) {
        Stopwatch w;
        bar->setValue(int(random.bounded(bar->maximum() + 1)));
        p.paint();
        jumps.add(w);
    }
    out << QStringLiteral("Down, painted:  median %1, slowest %2\n")
               .arg(lines.median(2), lines.slowest(2));
    out << QStringLiteral("Page Down (%1 rows a page), painted:  median %2, slowest %3\n")
               .arg(perScreen)
               .arg(pages.median(2), pages.slowest(2));
    out << QStringLiteral("scroll bar dragged anywhere, painted:  median %1, slowest %2\n")
               .arg(jumps.median(2), jumps.slowest(2));
    out.flush();
}

// A plain SQLite copy of the journal, made once and kept beside it: the peer below
// opens no SQLCipher file.
QString plainCopyOf(const QString& folder)
{
    const QString plain = QDir(folder).filePath(QStringLiteral("plain.db"));
    if (QFile::exists(plain))
        return plain;
    RawReader raw(QDir(folder).filePath(QStringLiteral("data/loventar.mdb")));
    // That handle creates no file: an empty one is a new database to the engine.
    QFile(plain).open(QIODevice::WriteOnly);
    QByteArray path = QFile::encodeName(plain);
    path.replace('\'', "''");
    const QByteArray sql = "ATTACH DATABASE '" + path +
                           "' AS plain KEY ''; SELECT sqlcipher_export('plain'); "
                           "DETACH DATABASE plain;";
    char* message = nullptr;
    if (sqlite3_exec(raw.db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        QTextStream(stderr) << "loventar-bench: no plain copy of the journal: "
                            << (message ? message : "") << '\n';
        sqlite3_free(message);
        QFile::remove(plain);
        return QString();
    }
    return plain;
}

// DB Browser for SQLite browsing the journal's table in a plain copy: its resident
// memory once it has settled (unchanged for 3 s, at most 2 minutes). 0 when it is not
// installed or did not start.
qint64 peerResident(const QString& plain)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("sqlitebrowser"));
    if (exe.isEmpty() || plain.isEmpty())
        return 0;
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QGuiApplication::platformName());
    peer.setProcessEnvironment(environment);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(exe, {QStringLiteral("-t"), QStringLiteral("zurnal"), plain});
    if (!peer.waitForStarted())
        return 0;
    QFile statm(QStringLiteral("/proc/%1/statm").arg(peer.processId()));
    qint64 resident = 0;
    QElapsedTimer running, unchanged;
    running.start();
    unchanged.start();
    while (running.elapsed() < 120000 && unchanged.elapsed() < 3000 && !peer.waitForFinished(200)) {
        if (!statm.open(QIODevice::ReadOnly))
            break;
        const QList<QByteArray> parts = statm.readAll().split(' ');
        statm.close();
        const qint64 now = parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
        if (now != resident) {
            resident = now;
            unchanged.restart();
        }
    }
    peer.kill();
    peer.waitForFinished();
    return resident;
}

// Ctrl+End right after the all-users view appears (the rest of the rows still being
// read), to the newest rows painted. `reached`: every trial ended on the last row, shown.
Sample endRightAfterOpen(const QString& folder, bool& reached)
{
    app::setInstallDir(folder);
    Program p;
    p.module->OpenJournalAll();
    p.paint();
    // Out of the date column: a key released there stamps the row.
    p.press(Qt::Key_Right, Qt::NoModifier);
    p.paint();
    const Sample s = bench::measure([&] {
        p.press(Qt::Key_End, Qt::ControlModifier);
        p.paint();
    });
    widgets::DbGrid* grid = p.grid();
    const int last = grid->model()->rowCount() - 1;
    reached = reached && p.module->QueryZur->eof() && grid->currentIndex().row() == last &&
              grid->viewport()->rect().intersects(grid->visualRect(grid->currentIndex()));
    return s;
}

// Ctrl+End right after open on each journal against the same on a journal of
// `smallRows`, measured in turn.
void measureEndRightAfterOpen(const std::vector<QString>& folders, const std::vector<int>& sizes,
                              const QString& smallFolder, int smallRows, int trials,
                              const QString& where, QTextStream& out)
{
    out << QStringLiteral("\nCtrl+End right after the all-users view appears, to the newest rows "
                          "painted, %1 (raw: the same on a journal of %2 rows):\n")
               .arg(where)
               .arg(smallRows);
    for (size_t i = 0; i < folders.size(); ++i) {
        bool reached = true;
        bench::Pairs pairs;
        pairs.run(
            trials, [&] { return endRightAfterOpen(smallFolder, reached); },
            [&] { return endRightAfterOpen(folders[i], reached); });
        out << QStringLiteral("  %1 rows:  %2%3\n")
                   .arg(sizes[i])
                   .arg(pairs.report(1), reached ? QString() : QStringLiteral(" (not reached!)"));
        out.flush();
    }
}

// The window, the all-users view painted, and this process's resident memory.
int rssProbe(const QString& folder)
{
    app::setInstallDir(folder);
    {
        Program p;
        p.module->OpenJournalAll();
        p.paint();
        while (p.module->QueryZur->isFetching())
            QCoreApplication::processEvents();
        p.paint();
        QTextStream(stdout) << bench::residentBytes() << '\n';
    }
    return 0;
}

} // namespace

int gridBench(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    app::Application application(argc, argv);
    QTextStream out(stdout);

    Options o;
    const QStringList args = application.arguments();
    for (int i = 2; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--rows")) {
            o.sizes.clear();
            for (const QString& n : value().split(QLatin1Char(',')))
                o.sizes.push_back(n.toInt());
        } else if (a == QLatin1String("--trials"))
            o.trials = std::max(3, value().toInt());
        else if (a == QLatin1String("--rss-probe"))
            return rssProbe(value());
        else if (a == QLatin1String("--keep"))
            o.keep = value();
        else if (a == QLatin1String("--server"))
            o.server = true;
        else if (a == QLatin1String("--end"))
            o.end = true;
        else {
            QTextStream(stderr) << "Usage: loventar-bench --grid [--rows N[,N...]] [--trials N] "
                                   "[--keep FOLDER] [--server]\n";
            return a == QLatin1String("--help") ? 0 : 2;
        }
    }
    for (int n : o.sizes)
        if (n < 1) {
            QTextStream(stderr) << "loventar-bench: need rows >= 1\n";
            return 2;
        }
    if (o.server && !bench::serverMissing().isEmpty()) {
        QTextStream(stderr) << "loventar-bench: --server needs a cluster (missing "
                            << bench::serverMissing()
                            << "); run it through scripts/with-server.sh\n";
        return 2;
    }

    QTemporaryDir temporary;
    const QString root = o.keep.isEmpty() ? temporary.path() : QDir(o.keep).absolutePath();
    // A journal's folder, made (and the journal generated) when missing.
    auto journalFolder = [&](int rows) {
        const QString folder = QDir(root).filePath(QStringLiteral("grid-%1-p4096").arg(rows));
        QDir().mkpath(folder);
        {
            QSettings ini(QDir(folder).filePath(QStringLiteral("loventar.ini")),
                          QSettings::IniFormat);
            ini.setValue(QStringLiteral("DatabasePassword"), kPassword);
        }
        const QString file = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
        if (!QFile::exists(file)) {
            bench::Journal journal;
            journal.rows = rows;
            journal.journalUsers = 200;
            journal.users = 1000;
            bench::generate(file, kPassword, journal, out);
        }
        return folder;
    };
    // The same journal on the server (throws what the server says).
    auto serverFolder = [&](int rows) {
        const QString folder = QDir(root).filePath(QStringLiteral("grid-server-%1").arg(rows));
        QDir().mkpath(folder);
        bench::Journal journal;
        journal.rows = rows;
        journal.journalUsers = 200;
        journal.users = 1000;
        bench::prepareServerJournal(folder, QStringLiteral("loventar_bench_grid_%1").arg(rows),
                                    kPassword, journal, out);
        return folder;
    };
    if (o.end) {
        constexpr int SmallRows = 10000;
        out << QStringLiteral("loventar-bench --grid --end: the journal window (platform %1), 4 "
                              "KiB cipher pages\n")
                   .arg(QGuiApplication::platformName());
        // Every size's journal, made where missing, then the case measured on them.
        auto endOn = [&](const std::function<QString(int)>& folderOf, const QString& where) {
            const QString small = folderOf(SmallRows);
            std::vector<QString> folders;
            for (int rows : o.sizes)
                folders.push_back(folderOf(rows));
            measureEndRightAfterOpen(folders, o.sizes, small, SmallRows, o.trials, where, out);
            return folders;
        };
        const std::vector<QString> folders = endOn(journalFolder, QStringLiteral("on the file"));
        if (o.server) {
            try {
                endOn(serverFolder, QStringLiteral("on the server"));
            } catch (const std::exception& e) {
                out << "the server: " << e.what() << '\n';
                return 1;
            }
        }
        // What every row read costs in memory, the largest journal, beside the peer
        // browsing the same rows (a plain copy: it opens no SQLCipher file).
        const qint64 ours = residentBytes(folders.back());
        const qint64 peer = peerResident(plainCopyOf(folders.back()));
        out << QStringLiteral("\nresident memory with the journal's %1 rows on screen:\n"
                              "  the program, all-users view, every row read:  %2 MB\n")
                   .arg(o.sizes.back())
                   .arg(ours / 1e6, 0, 'f', 0);
        if (peer > 0)
            out << QStringLiteral("  DB Browser for SQLite, the table browsed in a plain SQLite "
                                  "copy:  %1 MB; ours against it: %2\n")
                       .arg(peer / 1e6, 0, 'f', 0)
                       .arg(double(ours) / double(peer), 0, 'f', 2);
        else
            out << "  DB Browser for SQLite (sqlitebrowser): no figure (not installed, or no "
                   "plain copy)\n";
        return 0;
    }
    out << QStringLiteral(
               "loventar-bench --grid: the journal window (platform %1), 4 KiB cipher pages\n")
               .arg(QGuiApplication::platformName());
    for (int rows : o.sizes) {
        out << QStringLiteral("\n== %1 rows, dates in the order entries happen ==\n").arg(rows);
        const QString folder = journalFolder(rows);
        const QString file = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
        const int screenRows = screenRowsOf(folder);
        bool shown = false;
        const bench::Pairs onFile = firstScreen(
            folder, o.trials, screenRows, [&] { return std::make_unique<RawReader>(file); }, shown);
        out << QStringLiteral("Enter to the all-users view's first screen painted (%1 rows on "
                              "it; raw: the engine alone reading that screen's rows):\n"
                              "  on the file:    %2%3\n")
                   .arg(screenRows)
                   .arg(onFile.report(1), shown ? QString() : QStringLiteral(" (not shown!)"));
        out.flush();
        if (o.server) {
            // The same journal on the server (raw: libpq alone), beside the file's.
            try {
                const QString onServerFolder = serverFolder(rows);
                const bench::Pairs onServer = firstScreen(
                    onServerFolder, o.trials, screenRows,
                    [&] { return std::make_unique<ServerReader>(onServerFolder); }, shown);
                out << QStringLiteral("  on the server:  %1%2\n"
                                      "  the server's median against the file's: %3 ms / %4 ms "
                                      "= %5\n")
                           .arg(onServer.report(1),
                                shown ? QString() : QStringLiteral(" (not shown!)"))
                           .arg(onServer.medianWall(), 0, 'f', 1)
                           .arg(onFile.medianWall(), 0, 'f', 1)
                           .arg(onServer.medianWall() / onFile.medianWall(), 0, 'f', 2);
                out.flush();
                int fileRows = 0, serverRows = 0;
                const double fileAll = everyRowMs(folder, fileRows);
                const double serverAll = everyRowMs(onServerFolder, serverRows);
                out << QStringLiteral("Enter to every row in memory (read in the background, the "
                                      "grid answering meanwhile):\n"
                                      "  on the file: %1 rows in %2 s; on the server: %3 rows in "
                                      "%4 s\n")
                           .arg(fileRows)
                           .arg(fileAll / 1000, 0, 'f', 2)
                           .arg(serverRows)
                           .arg(serverAll / 1000, 0, 'f', 2);
                out << QStringLiteral("the program's resident memory with every row of the "
                                      "all-users view read, on the server:  %1\n")
                           .arg(residentMemory(onServerFolder));
                out.flush();
            } catch (const std::exception& e) {
                out << "the server: " << e.what() << '\n';
                return 1;
            }
        }
        if (rows == o.sizes.back() || rows == 1000000)
            measureScrolling(folder, o, out);
        out << QStringLiteral("the program's resident memory with the all-users view on screen, "
                              "on the file:  %1\n")
                   .arg(residentMemory(folder));
        out.flush();
    }
    return 0;
}
