#include "GridBench.h"

#include "DatabaseFile.h"
#include "app/Application.h"
#include "app/Paths.h"
#include "data/DatMd.h"
#include "db/Connection.h"
#include "db/Statement.h"
#include "forms/Main.h"
#include "widgets/DbGrid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <ctime>
#include <memory>
#include <numeric>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("wexa-()");

struct Options
{
    int rows = 1000000;
    int trials = 3;
    QString keep;
};

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Wall time and this thread's processor time: the machine may be shared, and the
// processor time shows what the work itself costs.
class Stopwatch
{
public:
    Stopwatch() { restart(); }
    void restart()
    {
        wall_.start();
        cpu_ = cpuNow();
    }
    double wallMs() const { return msSince(wall_); }
    double cpuMs() const { return (cpuNow() - cpu_) / 1e6; }

private:
    static double cpuNow()
    {
        // Processor time of the whole process, in nanoseconds.
        return double(std::clock()) * (1e9 / CLOCKS_PER_SEC);
    }
    QElapsedTimer wall_;
    double cpu_ = 0;
};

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
        return QStringLiteral("%1 ms (processor %2 ms)")
            .arg(::median(wall), 0, 'f', decimals)
            .arg(::median(cpu), 0, 'f', decimals);
    }
    QString slowest(int decimals = 1) const
    {
        return QStringLiteral("%1 ms (processor %2 ms)")
            .arg(*std::max_element(wall.begin(), wall.end()), 0, 'f', decimals)
            .arg(*std::max_element(cpu.begin(), cpu.end()), 0, 'f', decimals);
    }
};

void generate(const QString& file, int rows, QTextStream& out)
{
    Stopwatch timer;
    tool::createDatabase(file, kPassword);
    db::Connection c;
    c.setDatabase(file);
    c.setPassword(kPassword);
    c.open();
    db::Transaction t(c);
    db::Statement s(c, QStringLiteral("INSERT INTO zurnal (data, vremdezur, sobyt, users_login) "
                                      "VALUES (?, ?, ?, ?)"));
    QRandomGenerator random(11);
    const QDateTime start(QDate(2015, 1, 1), QTime(0, 0));
    for (int i = 0; i < rows; ++i) {
        s.bind(1, start.addDays(qint64(i) * 3650 / rows));
        s.bind(2, i % 2 ? QStringLiteral("08:00-20:00") : QStringLiteral("20:00-08:00"));
        s.bind(3, QStringLiteral("обход территории, запись %1, замечаний нет").arg(i));
        s.bind(4, QStringLiteral("guard%1").arg(random.bounded(200), 3, 10, QLatin1Char('0')));
        s.exec();
        s.reset();
    }
    t.commit();
    out << QStringLiteral("  generated %1 rows in %2 s\n")
               .arg(rows)
               .arg(timer.wallMs() / 1000, 0, 'f', 1);
    out.flush();
}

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

void measure(const QString& folder, const Options& o, QTextStream& out)
{
    app::setInstallDir(folder);

    // The open with the grid bound, against the same open with the grid unbound (as
    // administrator mode leaves it), each on a fresh data module and window.
    Samples unbound, bound, firstScreen;
    int rows = 0;
    for (int trial = 0; trial < o.trials; ++trial) {
        {
            Program p;
            p.grid()->setDataSource(nullptr);
            Stopwatch w;
            p.module->OpenJournalAll();
            unbound.add(w);
        }
        {
            Program p;
            Stopwatch w;
            p.module->OpenJournalAll();
            bound.add(w);
            p.paint();
            firstScreen.add(w);
            rows = p.grid()->model()->rowCount();
        }
    }
    out << QStringLiteral("OpenJournalAll, %1 rows, grid unbound:  %2\n")
               .arg(rows)
               .arg(unbound.median(0));
    out << QStringLiteral("OpenJournalAll, grid bound:  %1\n").arg(bound.median(0));
    out << QStringLiteral("  ... to the grid's first screen painted:  %1\n")
               .arg(firstScreen.median(0));

    Program p;
    p.module->OpenJournalAll();
    p.paint();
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
    const bool atEnd = grid->currentIndex().row() == rows - 1 &&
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
        if (a == QLatin1String("--rows"))
            o.rows = value().toInt();
        else if (a == QLatin1String("--trials"))
            o.trials = std::max(1, value().toInt());
        else if (a == QLatin1String("--keep"))
            o.keep = value();
        else {
            QTextStream(stderr)
                << "Usage: loventar-bench --grid [--rows N] [--trials N] [--keep FOLDER]\n";
            return a == QLatin1String("--help") ? 0 : 2;
        }
    }
    if (o.rows < 1) {
        QTextStream(stderr) << "loventar-bench: need rows >= 1\n";
        return 2;
    }

    QTemporaryDir temporary;
    const QString root = o.keep.isEmpty() ? temporary.path() : QDir(o.keep).absolutePath();
    const QString folder = QDir(root).filePath(QStringLiteral("grid-%1").arg(o.rows));
    QDir().mkpath(folder);
    {
        QSettings ini(QDir(folder).filePath(QStringLiteral("loventar.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("DatabasePassword"), kPassword);
    }
    out << QStringLiteral("loventar-bench --grid: the journal window over %1 rows (platform %2)\n")
               .arg(o.rows)
               .arg(QGuiApplication::platformName());
    const QString file = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
    if (!QFile::exists(file))
        generate(file, o.rows, out);
    measure(folder, o, out);
    return 0;
}
