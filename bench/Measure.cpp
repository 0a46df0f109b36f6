/*
 * Supplies the benchmarks with timing, summary figures and test journals. Work is timed as a
 * Sample of wall and processor milliseconds; Pairs and Samples collect these and reduce them to
 * medians only when a report is asked for. The journal generator derives its rows by formula from
 * the row number, with no random source, and then chains the history records over a second
 * connection once the rows are committed.
 */
#include "Measure.h"

#include "DatabaseFile.h"
#include "db/Connection.h"
#include "db/Statement.h"
#include "history/History.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <unistd.h>

namespace bench {

namespace {

// The steady clock does not follow changes of the system time, so the difference of two readings
// can't be negative.
qint64 wallNowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// std::clock() is the processor time of the whole process, in microseconds here.
qint64 cpuNowNs()
{
    // POSIX sets CLOCKS_PER_SEC at 1,000,000, so the factor is a whole 1000 and the integer
    // division loses nothing.
    return qint64(std::clock()) * (1000000000 / CLOCKS_PER_SEC);
}

QString ms(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

void Stopwatch::restart()
{
    wallNs_ = wallNowNs();
    cpuNs_ = cpuNowNs();
}

double Stopwatch::wallMs() const
{
    return double(wallNowNs() - wallNs_) / 1e6;
}

double Stopwatch::cpuMs() const
{
    return double(cpuNowNs() - cpuNs_) / 1e6;
}

// Works on a copy, so the sort leaves the caller's samples in the order they were run. An even
// count gives the mean of the two middle values: 4, 1, 3, 2 gives 2.5. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The braces evaluate from left to right, so the wall clock is read before the processor time. An
// exception from work passes through and yields no sample.
Sample measure(const std::function<void()>& work)
{
    Stopwatch w;
    work();
    return Sample{w.wallMs(), w.cpuMs()};
}

// Both vectors grow by one per pair whichever side goes first, so ours[i] and raw[i] belong to the
// same pair, which report relies on. Results are appended: a second run on the same object adds to
// the first.
void Pairs::run(int pairs, const std::function<Sample()>& measureRaw,
                const std::function<Sample()>& measureOurs)
{
    pairs = std::max(3, pairs);
    for (int p = 0; p < pairs; ++p) {
        if (p % 2 == 0) {
            raw.push_back(measureRaw());
            ours.push_back(measureOurs());
        } else {
            ours.push_back(measureOurs());
            raw.push_back(measureRaw());
        }
    }
}

double Pairs::medianWall() const
{
    std::vector<double> v;
    for (const Sample& s : ours)
        v.push_back(s.wall);
    return median(v);
}

double Pairs::medianCpu() const
{
    std::vector<double> v;
    for (const Sample& s : ours)
        v.push_back(s.cpu);
    return median(v);
}

// The ratio is taken within a pair and the median afterwards, so a slow spell of the machine that
// hits both sides of a pair largely cancels out. With ours 12, 30, 22 and raw 10, 20, 20 the
// ratios are 1.2, 1.5, 1.1 and their median 1.2, though the two medians, 22 and 20, would give
// 1.1.
QString Pairs::report(int decimals) const
{
    std::vector<double> ow, oc, rw, rc, ratioWall, ratioCpu;
    for (size_t i = 0; i < ours.size() && i < raw.size(); ++i) {
        ow.push_back(ours[i].wall);
        oc.push_back(ours[i].cpu);
        rw.push_back(raw[i].wall);
        rc.push_back(raw[i].cpu);
        // A baseline that reads zero gives the ratio 0 instead of a division by zero.
        ratioWall.push_back(raw[i].wall > 0 ? ours[i].wall / raw[i].wall : 0);
        ratioCpu.push_back(raw[i].cpu > 0 ? ours[i].cpu / raw[i].cpu : 0);
    }
    const auto lowest = [](const std::vector<double>& v) {
        return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    };
    // An arg call fills the lowest-numbered places still open, so the order of the calls must
    // follow the numbers: %1 to %4, then %5, then %6 to %9.
    return QStringLiteral(
               "ours %1 ms (cpu %2), raw %3 ms (cpu %4), %5 pairs; ratio wall min %6 median %7, "
               "cpu min %8 median %9")
        .arg(ms(median(ow), decimals), ms(median(oc), decimals), ms(median(rw), decimals),
             ms(median(rc), decimals))
        .arg(ours.size())
        .arg(ms(lowest(ratioWall), 2), ms(median(ratioWall), 2), ms(lowest(ratioCpu), 2),
             ms(median(ratioCpu), 2));
}

QString Samples::report(int decimals) const
{
    std::vector<double> w, c;
    for (const Sample& s : all) {
        w.push_back(s.wall);
        c.push_back(s.cpu);
    }
    if (w.empty())
        return QStringLiteral("no samples");
    // The slowest wall time and the slowest processor time are looked up separately and may come
    // from different samples.
    return QStringLiteral("median %1 ms (cpu %2 ms), slowest %3 ms (cpu %4 ms), %5 samples")
        .arg(ms(median(w), decimals), ms(median(c), decimals),
             ms(*std::max_element(w.begin(), w.end()), decimals),
             ms(*std::max_element(c.begin(), c.end()), decimals))
        .arg(all.size());
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident size in pages: 1200 with pages of 4096 bytes gives
    // 4,915,200. An unreadable file or a missing field gives 0.
    const QList<QByteArray> parts = statm.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// User 6 is дежурный00006 and user 7 guard00007. The SQL in generate and in the server's fill
// spells out the same rule, so all three must change together, or entries would name logins that
// users doesn't hold.
QString loginOf(int user)
{
    // Latin and Cyrillic logins, as a real list has.
    return user % 3 == 0 ? QStringLiteral("дежурный%1").arg(user, 5, 10, QLatin1Char('0'))
                         : QStringLiteral("guard%1").arg(user, 5, 10, QLatin1Char('0'));
}

QString journalWords()
{
    return QStringLiteral(
        "обход территории без замечаний проверка сигнализации принял смену сдал смену ключи от "
        "склада "
        "посетитель в журнале записан обход территории проверка ворот замечаний нет принял ключи "
        "от склада "
        "сдал смену без замечаний посетитель записан в журнале проверка сигнализации обход "
        "территории "
        "принял смену сдал ключи замечаний нет посетитель в журнале записан проверка ворот обход");
}

void generate(const QString& file, const QString& password, const Journal& j, QTextStream& out)
{
    Stopwatch timer;
    tool::createDatabase(file, password, j.cipherPageSize);
    db::Connection c;
    c.setDatabase(file);
    c.setPassword(password);
    c.setCipherPageSize(j.cipherPageSize);
    c.setCacheSizeKiB(512 * 1024);
    c.open();
    // Waiting for the disk would only slow the filling, and a file spoilt by a power cut can be
    // generated again.
    c.execute("PRAGMA synchronous = OFF");
    db::Transaction t(c);
    {
        db::Statement s(c, QStringLiteral("INSERT INTO users (fam, pass, login) VALUES (?, ?, ?)"));
        for (int u = 0; u < j.users; ++u) {
            s.bind(1, QStringLiteral("Фамилия%1 Имя Отчество").arg(u));
            // A cheap text in place of a computed hash. User 9,999 gives nine base-36 digits; five
            // repeats after the prefix make 49 characters, cut to 48. Small numbers give shorter
            // texts.
            s.bind(2, QStringLiteral("$a2$%1")
                          .arg(QString::number(quint64(u) * 2654435761u, 36).repeated(5))
                          .left(48));
            s.bind(3, loginOf(u));
            s.exec();
            s.reset();
        }
    }
    // Entries happen in date order as the journal grows; the worst case has them in
    // no order at all. Multiplicative hashes of the row number stand in for chance.
    db::Statement s(
        c,
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < :rows - 1) "
            "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) "
            "SELECT datetime('2015-01-01', '+' || (CASE WHEN :random "
            "    THEN (i * 2654435761) % 4294967291 % 3650 ELSE i * 3650 / :rows END) || ' days'), "
            "  CASE i % 4 WHEN 0 THEN '08:00-20:00' WHEN 1 THEN '20:00-08:00' WHEN 2 THEN 'сутки' "
            "    ELSE '9-18' END, "
            "  substr(:words, 1 + (i * 7919) % 200, 15 + (i * 104729) % 190), "
            "  (SELECT CASE WHEN u % 3 = 0 THEN 'дежурный' ELSE 'guard' END || printf('%05d', u) "
            "   FROM (SELECT ((i * 40503) % 65521 % :journalUsers) * (:users / :journalUsers) AS "
            "u)) "
            "FROM n"));
    // In date order the rows are spread over 3,650 days: of 1,000,000 rows, row 500,000 falls on
    // day 1,825.
    s.bind(QStringLiteral("rows"), j.rows);
    s.bind(QStringLiteral("random"), j.randomDates ? 1 : 0);
    // Row 1 takes 54 characters from the 120th on. Where the words run out, substr returns a
    // shorter text.
    s.bind(QStringLiteral("words"), journalWords());
    // The entries' users are spread over the whole list: with 10,000 users and 200 in the journal
    // the step is 50, and row 1 goes to 103 * 50, user 5,150. journalUsers must not exceed users,
    // or the step becomes 0 and the entries all go to user 0.
    s.bind(QStringLiteral("journalUsers"), j.journalUsers);
    s.bind(QStringLiteral("users"), j.users);
    s.exec();
    t.commit();
    // The triggers recorded every row in the history; the program chains each record
    // as it writes it, so a journal it wrote has them chained: so does this one.
    {
        // A separate connection, opened after the commit so that it sees the new rows. The history
        // is attached before the open, and the password and page size must match those the file
        // was created with.
        db::Connection chaining;
        chaining.setDatabase(file);
        chaining.setPassword(password);
        chaining.setCipherPageSize(j.cipherPageSize);
        chaining.setCacheSizeKiB(512 * 1024);
        history::attach(chaining, [] { return QStringLiteral("loventar-bench"); });
        chaining.open();
        history::sealNow(chaining);
    }
    // The time shown includes creating the database and chaining the history, not just the
    // inserts.
    out << QStringLiteral("  generated %1 rows in %2 s (%3 MB)\n")
               .arg(j.rows)
               .arg(timer.wallMs() / 1000, 0, 'f', 1)
               .arg(QFileInfo(file).size() / 1e6, 0, 'f', 0);
    out.flush();
}

} // namespace bench
