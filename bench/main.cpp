// loventar-bench: the data layer's, the program's and the tool's figures. Not a timed
// test: it prints what it measures, each next to the raw SQLCipher reading of the
// same SQL on the same file in the same run.
//
//   loventar-bench [--rows N] [--journal-users N] [--users N] [--trials N]
//                  [--keep FOLDER] [--only ordered|random] [--compare] [--server]
//
// --keep FOLDER keeps the generated files there and reuses them on the next run.
// --compare adds the figures behind the choice of indexes and page cache.
// --server adds the same cases on a PostgreSQL server, against libpq alone: run it
// inside a cluster, scripts/with-server.sh loventar-bench --server.

#include "DatabaseFile.h"
#include "GridBench.h"
#include "HistoryBench.h"
#include "LoginBench.h"
#include "Measure.h"
#include "ReopenBench.h"
#include "ServerBench.h"
#include "ToolBench.h"
#include "data/DatMd.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "db/Statement.h"
#include "settings/Paths.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace {

const QString Password = QStringLiteral("wexa-()");
QTextStream out(stdout);

struct Options
{
    int rows = 1000000;
    int journalUsers = 200;
    int users = 10000;
    int trials = 3;
    QString keep;
    QString only;
    bool compare = false;
    bool server = false;       // the same cases on the PostgreSQL server the PG* variables name
    int cipherPageSize = 4096; // new files'; 1024 for files of earlier versions
};
int cipherPageSize = 0;

double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

using bench::loginOf;
using bench::median;
using bench::residentBytes;

// --- the raw baseline -----------------------------------------------------------------

struct Raw : bench::Baseline
{
    sqlite3* db = nullptr;
    // The same page cache as the program's connection, so the ratio shows what the
    // data layer adds, not what the cache saves.
    explicit Raw(const QString& file, int cacheKiB = db::Connection::DefaultCacheSizeKiB)
    {
        // The program's connection opens without SQLite's own mutexes (one thread
        // per connection); so does the baseline, or the ratio would show the mutexes.
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        const QByteArray key = Password.toUtf8();
        sqlite3_key(db, key.constData(), key.size());
        if (cipherPageSize > 0) {
            const QByteArray size =
                "PRAGMA cipher_page_size = " + QByteArray::number(cipherPageSize);
            sqlite3_exec(db, size.constData(), nullptr, nullptr, nullptr);
        }
        const QByteArray pragma = "PRAGMA cache_size = -" + QByteArray::number(cacheKiB);
        sqlite3_exec(db, pragma.constData(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    ~Raw() override { sqlite3_close(db); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    int readAll() override { return read(TDataModul::JournalAllSql.toUtf8().constData()); }
    int readUser(const QByteArray& login) override
    {
        return read(TDataModul::JournalForUserSql.toUtf8().constData(), login);
    }
    int readUsers() override { return read("SELECT * FROM users"); }
    int readSql(const QByteArray& sql) override { return read(sql.constData()); }
    QString loginWithAbout(int rows) override;
    // prepare, step, read every column; returns the rows.
    int read(const char* sql, const QByteArray& bound = QByteArray()) const
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            out << "raw prepare failed: " << sqlite3_errmsg(db) << '\n';
            return -1;
        }
        if (!bound.isNull())
            sqlite3_bind_text(st, 1, bound.constData(), bound.size(), SQLITE_STATIC);
        int rows = 0;
        const int columns = sqlite3_column_count(st);
        size_t bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                sqlite3_column_text(st, c);
                bytes += size_t(sqlite3_column_bytes(st, c));
            }
            ++rows;
        }
        sqlite3_finalize(st);
        return bytes ? rows : rows;
    }
};

// --- the program's side ------------------------------------------------------------------

std::unique_ptr<TDataModul> makeModule()
{
    auto module = std::make_unique<TDataModul>();
    DataModul = module.get();
    module->ADOConnection1->setCipherPageSize(cipherPageSize);
    module->onCreate();
    if (!module->ADOConnection1->isConnected()) {
        out << "cannot connect\n";
        std::exit(1);
    }
    return module;
}

// The rest of the rows, read as the program reads them: from the event loop.
void untilAllRowsRead(db::Dataset& d)
{
    while (d.isFetching())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

qint64 textBytes(const db::Dataset& d)
{
    qint64 total = 0;
    for (int r = 0; r < d.recordCount(); ++r)
        for (int f = 1; f < d.fieldCount(); ++f)
            total += d.valueAt(r, f).toString().toUtf8().size();
    return total;
}

QString Raw::loginWithAbout(int wanted)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT users_login, count(*) AS n FROM zurnal GROUP BY users_login ORDER "
                       "BY abs(n - ?), users_login LIMIT 1",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, wanted);
    QString login;
    if (sqlite3_step(st) == SQLITE_ROW)
        login = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return login;
}

// Run in a fresh process: resident memory before and after OpenJournalAll.
int memoryProbe(const QString& folder)
{
    app::setInstallDir(folder);
    auto module = makeModule();
    const qint64 before = residentBytes();
    module->OpenJournalAll();
    untilAllRowsRead(*module->QueryZur);
    const qint64 after = residentBytes();
    int current = 0;
    // The journal is read through the connection's second handle: its cache is the one
    // filled (the view holds it while its rows' long texts are read from it).
    if (!module->ADOConnection1->isServer())
        for (db::Connection* reader : module->ADOConnection1->openReaders()) {
            int used = 0, highest = 0;
            sqlite3_db_status(reader->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
            current += used;
        }
    out << module->QueryZur->recordCount() << ' ' << textBytes(*module->QueryZur) << ' '
        << (after - before) << ' ' << current << ' ' << after << '\n';
    out.flush();
    return 0;
}

using OpenBaseline = std::function<std::unique_ptr<bench::Baseline>()>;

// The data module on the folder's installation (its loventar.ini names the file or
// the server) against the engine alone, case by case.
void measure(const QString& folder, const QString& label, const Options& o,
             const OpenBaseline& openBaseline)
{
    app::setInstallDir(folder);
    out << "\n== " << label << " ==\n";

    // OpenJournalAll against the raw reading of the same SQL, each on a fresh
    // connection (cold page cache, key derived before the clock starts), in turn.
    int rows = 0;
    bench::Pairs all;
    all.run(
        o.trials,
        [&] {
            const auto raw = openBaseline();
            return bench::measure([&] { rows = raw->readAll(); });
        },
        [&] {
            auto module = makeModule();
            const bench::Sample s = bench::measure([&] {
                module->OpenJournalAll();
                untilAllRowsRead(*module->QueryZur);
            });
            // Freeing a million rows is the next open's business, not this one's.
            module->QueryZur->close();
            return s;
        });
    out << QStringLiteral("OpenJournalAll, %1 rows, until every row is read (the rest from the "
                          "event loop):  %2\n")
               .arg(rows)
               .arg(all.report());
    // Memory in a process of its own: a heap that has held a million rows before
    // hides the next million.
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--memory-probe"), folder, QString::number(cipherPageSize)});
    probe.waitForFinished(-1);
    const QList<QByteArray> m = probe.readAllStandardOutput().trimmed().split(' ');
    if (m.size() == 5) {
        const double n = m[0].toDouble(), text = m[1].toDouble(), added = m[2].toDouble(),
                     cache = m[3].toDouble();
        out << QStringLiteral("  resident memory added: %1 MB, of which the page cache %2 MB; the "
                              "process then: %3 MB\n")
                   .arg(added / 1e6, 0, 'f', 1)
                   .arg(cache / 1e6, 0, 'f', 1)
                   .arg(m[4].toDouble() / 1e6, 0, 'f', 0);
        out << QStringLiteral("  rows in memory: %1 bytes/row, of which text %2 bytes/row: %3 "
                              "bytes/row beyond the text\n")
                   .arg((added - cache) / n, 0, 'f', 1)
                   .arg(text / n, 0, 'f', 1)
                   .arg((added - cache - text) / n, 0, 'f', 1);
    } else {
        out << "  memory probe failed\n";
    }
    out.flush();

    // One user's journal: the administrator's per-keystroke re-open.
    const QString login = openBaseline()->loginWithAbout(5000);
    const QByteArray loginUtf8 = login.toUtf8();
    {
        int userRows = 0;
        bench::Pairs first, again;
        first.run(
            o.trials,
            [&] {
                const auto raw = openBaseline();
                const bench::Sample s =
                    bench::measure([&] { userRows = raw->readUser(loginUtf8); });
                again.raw.push_back(bench::measure([&] { raw->readUser(loginUtf8); }));
                return s;
            },
            [&] {
                auto module = makeModule();
                const bench::Sample s = bench::measure([&] {
                    module->OpenJournalForUser(login);
                    module->QueryZur->finishFetch();
                });
                again.ours.push_back(bench::measure([&] {
                    module->OpenJournalForUser(login);
                    module->QueryZur->finishFetch();
                }));
                return s;
            });
        out << QStringLiteral("OpenJournalForUser, %1 rows, first read, every row:  %2\n")
                   .arg(userRows)
                   .arg(first.report(1));
        out << QStringLiteral("  the same user again:  %1\n").arg(again.report(1));
        // Typing a login letter by letter: each prefix is re-opened once.
        auto module = makeModule();
        std::vector<double> keystrokes;
        for (int n = 1; n <= login.size(); ++n) {
            QElapsedTimer t;
            t.start();
            module->OpenJournalForUser(login.left(n));
            module->QueryZur->finishFetch();
            keystrokes.push_back(ms(t));
        }
        out << QStringLiteral("  typing \"%1\" letter by letter: slowest keystroke %2 ms, all %3 "
                              "keystrokes %4 ms\n")
                   .arg(login)
                   .arg(*std::max_element(keystrokes.begin(), keystrokes.end()), 0, 'f', 1)
                   .arg(keystrokes.size())
                   .arg(std::accumulate(keystrokes.begin(), keystrokes.end(), 0.0), 0, 'f', 1);
        // After the all-users view (the administrator's start), back to one user.
        module->OpenJournalAll();
        module->QueryZur->finishFetch();
        QElapsedTimer t;
        t.start();
        module->OpenJournalForUser(login);
        module->QueryZur->finishFetch();
        out << QStringLiteral("  one user after the all-users view on the same connection: %1 ms\n")
                   .arg(ms(t), 0, 'f', 1);
    }

    // The users table: open and locate (every login, register and delete does this).
    {
        bench::Pairs users;
        bool found = true;
        users.run(
            o.trials,
            [&] {
                const auto raw = openBaseline();
                return bench::measure([&] { raw->readUsers(); });
            },
            [&] {
                auto module = makeModule();
                const bench::Sample s = bench::measure([&] {
                    module->TableUsers->open();
                    found =
                        module->TableUsers->locate(QStringLiteral("login"), loginOf(o.users - 1)) &&
                        found;
                });
                module->TableUsers->close();
                return s;
            });
        out << QStringLiteral("TableUsers open + locate, %1 users (raw: the read alone):  %2%3\n")
                   .arg(o.users)
                   .arg(users.report(1))
                   .arg(found ? QString()
                              : QStringLiteral("  (locate did not find the last login!)"));
    }

    // One post of an inserted row (the write waits for the disk).
    {
        auto module = makeModule();
        module->OpenJournalForUser(login);
        std::vector<double> posts;
        for (int trial = 0; trial < o.trials; ++trial) {
            module->QueryZur->insert();
            module->QueryZurdata->setAsDateTime(QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
            module->QueryZurvremdezur->setAsString(QStringLiteral("08:00-20:00"));
            module->QueryZursobyt->setAsString(QStringLiteral("замер записи одной строки"));
            module->QueryZurusers_login->setAsString(login);
            QElapsedTimer t;
            t.start();
            module->QueryZur->post();
            posts.push_back(ms(t));
        }
        out << QStringLiteral("post of an inserted row:  %1 ms\n").arg(median(posts), 0, 'f', 1);
    }
    out.flush();
    benchReopens(login, o.trials, out);
}

// The figures behind the choices: the per-user read with and without the covering
// index, and the all-rows read under several page cache sizes.
void compare(const QString& folder, const Options& o)
{
    const QString file = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
    const QString login = Raw(file).loginWithAbout(5000);
    const QByteArray loginUtf8 = login.toUtf8();
    out << "\n-- choices, on " << QFileInfo(folder).fileName() << " --\n";
    {
        Raw raw(file);
        sqlite3_exec(raw.db, "CREATE INDEX IF NOT EXISTS bench_plain ON zurnal (users_login, data)",
                     nullptr, nullptr, nullptr);
    }
    struct Plan
    {
        const char* name;
        const char* sql;
    } plans[] = {
        {"covering index (users_login, data, vremdezur, sobyt)",
         "select * from zurnal indexed by zurnal_users_login_data where users_login=? order by "
         "data"},
        {"plain index (users_login, data)",
         "select * from zurnal indexed by bench_plain where users_login=? order by data"},
    };
    for (const Plan& plan : plans) {
        std::vector<double> cold, warm;
        for (int trial = 0; trial < o.trials; ++trial) {
            Raw raw(file);
            QElapsedTimer t;
            t.start();
            raw.read(plan.sql, loginUtf8);
            cold.push_back(ms(t));
            t.restart();
            raw.read(plan.sql, loginUtf8);
            warm.push_back(ms(t));
        }
        out << QStringLiteral("  one user, raw, %1: first %2 ms, again %3 ms\n")
                   .arg(QString::fromLatin1(plan.name))
                   .arg(median(cold), 0, 'f', 1)
                   .arg(median(warm), 0, 'f', 1);
    }
    {
        Raw raw(file);
        sqlite3_exec(raw.db, "DROP INDEX bench_plain", nullptr, nullptr, nullptr);
    }
    // The page cache: the all-rows read, and one user's journal read again (the
    // administrator going back to a user).
    for (int kib : {2000, 16384, 65536}) {
        Raw raw(file, kib);
        QElapsedTimer t;
        t.start();
        raw.read("select * from zurnal order by data");
        const double all = ms(t);
        Raw again(file, kib);
        again.read("select * from zurnal where users_login=? order by data", loginUtf8);
        t.restart();
        again.read("select * from zurnal where users_login=? order by data", loginUtf8);
        const double user = ms(t);
        out << QStringLiteral("  page cache %1 MB, raw: all rows %2 ms; one user again %3 ms\n")
                   .arg(kib / 1024.0, 0, 'f', 0)
                   .arg(all, 0, 'f', 0)
                   .arg(user, 0, 'f', 1);
    }
    out.flush();
    (void)o;
}

} // namespace

int main(int argc, char** argv)
{
    // The journal window's figures need a widget application of their own.
    if (argc > 1 && std::strcmp(argv[1], "--grid") == 0)
        return gridBench(argc, argv);
    // The companion tool's commands against their plain equivalents.
    if (argc > 1 && std::strcmp(argv[1], "--tool") == 0)
        return bench::toolBench(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--history") == 0)
        return bench::historyBench(argc, argv);
    QCoreApplication application(argc, argv);
    Options o;
    const QStringList args = application.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--profile-open")) {
        // For a profiler: the open alone, N times.
        cipherPageSize = args[3].toInt();
        app::setInstallDir(args[2]);
        for (int i = 0; i < args[4].toInt(); ++i) {
            auto module = makeModule();
            QElapsedTimer t;
            t.start();
            module->OpenJournalAll();
            out << ms(t) << " ms";
            t.restart();
            module->QueryZur->close();
            out << ", close " << ms(t) << " ms\n";
            out.flush();
        }
        return 0;
    }
    if (args.size() == 5 && args[1] == QLatin1String("--profile-raw")) {
        cipherPageSize = args[3].toInt();
        const QString file = QDir(args[2]).filePath(QStringLiteral("data/loventar.mdb"));
        for (int i = 0; i < args[4].toInt(); ++i) {
            Raw raw(file);
            QElapsedTimer t;
            t.start();
            raw.read("select * from zurnal order by data");
            out << ms(t) << " ms\n";
            out.flush();
        }
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("--reopens")) {
        // The re-open figures alone, on a kept journal folder.
        cipherPageSize = args[3].toInt();
        app::setInstallDir(args[2]);
        benchReopens(
            Raw(QDir(args[2]).filePath(QStringLiteral("data/loventar.mdb"))).loginWithAbout(5000),
            3, out);
        return 0;
    }
    if (args.size() == 4 && args[1] == QLatin1String("--memory-probe")) {
        cipherPageSize = args[3].toInt();
        return memoryProbe(args[2]);
    }
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--rows"))
            o.rows = value().toInt();
        else if (a == QLatin1String("--journal-users"))
            o.journalUsers = value().toInt();
        else if (a == QLatin1String("--users"))
            o.users = value().toInt();
        else if (a == QLatin1String("--trials"))
            o.trials = std::max(3, value().toInt());
        else if (a == QLatin1String("--keep"))
            o.keep = value();
        else if (a == QLatin1String("--only"))
            o.only = value();
        else if (a == QLatin1String("--compare"))
            o.compare = true;
        else if (a == QLatin1String("--server"))
            o.server = true;
        else if (a == QLatin1String("--cipher-page-size"))
            o.cipherPageSize = value().toInt();
        else {
            QTextStream(stderr)
                << "Usage: loventar-bench [--rows N] [--journal-users N] [--users N] [--trials N]\n"
                   "                      [--keep FOLDER] [--only ordered|random|login] "
                   "[--compare]\n"
                   "                      [--cipher-page-size BYTES] [--server]\n";
            return a == QLatin1String("--help") ? 0 : 2;
        }
    }
    if (o.journalUsers < 1 || o.users < o.journalUsers || o.rows < 1) {
        QTextStream(stderr) << "loventar-bench: need rows >= 1 and users >= journal users >= 1\n";
        return 2;
    }

    if (o.server && !bench::serverMissing().isEmpty()) {
        QTextStream(stderr) << "loventar-bench: --server needs a cluster (missing "
                            << bench::serverMissing()
                            << "); run it through scripts/with-server.sh\n";
        return 2;
    }
    cipherPageSize = o.cipherPageSize;
    QTemporaryDir temporary;
    const QString root = o.keep.isEmpty() ? temporary.path() : QDir(o.keep).absolutePath();
    out << QStringLiteral("loventar-bench: %1 journal rows over %2 users, %3 users; SQLite %4; "
                          "page cache %5 MB; cipher page size %6\n")
               .arg(o.rows)
               .arg(o.journalUsers)
               .arg(o.users)
               .arg(QString::fromLatin1(sqlite3_libversion()))
               .arg(db::Connection::DefaultCacheSizeKiB / 1024)
               .arg(o.cipherPageSize);
    for (bool randomDates : {false, true}) {
        const QString name = randomDates ? QStringLiteral("random") : QStringLiteral("ordered");
        if (!o.only.isEmpty() && o.only != name)
            continue;
        const QString folder = QDir(root).filePath(
            QStringLiteral("%1-%2-p%3").arg(name).arg(o.rows).arg(o.cipherPageSize));
        QDir().mkpath(folder);
        {
            QSettings ini(QDir(folder).filePath(QStringLiteral("loventar.ini")),
                          QSettings::IniFormat);
            ini.setValue(QStringLiteral("DatabasePassword"), Password);
        }
        const QString file = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
        if (!QFile::exists(file)) {
            bench::Journal journal;
            journal.rows = o.rows;
            journal.journalUsers = o.journalUsers;
            journal.users = o.users;
            journal.randomDates = randomDates;
            journal.cipherPageSize = o.cipherPageSize;
            bench::generate(file, Password, journal, out);
        }
        const QString label = randomDates ? QStringLiteral("random dates (worst case)")
                                          : QStringLiteral("dates in the order entries happen");
        {
            // The whole file into the system's cache first, so neither side pays the disk.
            QFile whole(file);
            if (whole.open(QIODevice::ReadOnly))
                while (!whole.read(1 << 20).isEmpty()) {
                }
        }
        measure(folder, label, o, [&] { return std::make_unique<Raw>(file); });
        if (o.compare)
            compare(folder, o);
        if (o.server) {
            // The same journal on the server, next to the file's figures.
            const QString serverFolder =
                QDir(root).filePath(QStringLiteral("server-%1-%2").arg(name).arg(o.rows));
            QDir().mkpath(serverFolder);
            bench::Journal journal;
            journal.rows = o.rows;
            journal.journalUsers = o.journalUsers;
            journal.users = o.users;
            journal.randomDates = randomDates;
            try {
                bench::prepareServerJournal(
                    serverFolder, QStringLiteral("loventar_bench_%1_%2").arg(name).arg(o.rows),
                    Password, journal, out);
                measure(serverFolder, label + QStringLiteral(", on the server (raw: libpq alone)"),
                        o, [&] { return bench::openServerBaseline(serverFolder); });
            } catch (const std::exception& e) {
                out << "the server: " << e.what() << '\n';
                return 1;
            }
        }
    }
    if (o.only.isEmpty() || o.only == QLatin1String("login"))
        benchLogin(out);
    return 0;
}
