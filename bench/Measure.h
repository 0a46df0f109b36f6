#pragma once

// What every figure of the benchmark shares: a stopwatch that reads the wall clock and
// the process's processor time, pairs of product and baseline taken in turn, and the
// journal generator.

#include <QString>
#include <QTextStream>
#include <functional>
#include <vector>

namespace bench {

// Wall clock and processor time of the whole process (every thread), in ms. The
// machine may be shared: the processor time is what the work itself costs.
class Stopwatch
{
public:
    Stopwatch() { restart(); }
    void restart();
    double wallMs() const;
    double cpuMs() const;

private:
    qint64 wallNs_ = 0;
    qint64 cpuNs_ = 0;
};

struct Sample
{
    double wall = 0;
    double cpu = 0;
};

double median(std::vector<double> values);

// Product and baseline measured in turn, `pairs` times (at least three), the order
// swapped every pair so neither side always pays for the other's leftovers.
struct Pairs
{
    std::vector<Sample> ours, raw;
    void run(int pairs, const std::function<Sample()>& measureRaw,
             const std::function<Sample()>& measureOurs);
    // "ours 123 ms (cpu 120 ms), raw 100 ms (cpu 98 ms); ratio min 1.18 median 1.23
    // (cpu min 1.20 median 1.22)"
    QString report(int decimals = 0) const;
    double medianWall() const;
    double medianCpu() const;
};

// A single side, several times.
struct Samples
{
    std::vector<Sample> all;
    void add(const Sample& s) { all.push_back(s); }
    QString report(int decimals = 1) const; // "median 5.2 ms (cpu 5.0 ms), slowest ..."
};

Sample measure(const std::function<void()>& work);

// Resident memory of this process in bytes.
qint64 residentBytes();

// A journal file: `rows` entries over `journalUsers` users (about rows/journalUsers
// each), `users` rows in users; dates in the order entries happen or at random
// (deterministic: the same file every time). Generated inside the engine, so a few
// million rows take seconds, not minutes.
struct Journal
{
    int rows = 1000000;
    int journalUsers = 200;
    int users = 10000;
    bool randomDates = false;
    int cipherPageSize = 4096;
};
void generate(const QString& file, const QString& password, const Journal& journal,
              QTextStream& out);
QString loginOf(int user);
// The words the entries' texts are cut from.
QString journalWords();

} // namespace bench
