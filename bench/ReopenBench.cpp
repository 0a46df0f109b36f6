/*
 * Compares two ways of opening the same journal query again on one connection: the data module's
 * long-lived query object, and a new dataset for each open. Both sides fetch their rows to the end
 * and give up the previous result inside the measured part, so what differs is mainly how row
 * memory is reused. Time goes through bench::Pairs; the page faults are gathered beside it by the
 * same callbacks.
 */
#include "ReopenBench.h"

#include "Measure.h"
#include "data/DatMd.h"
#include "db/Connection.h"
#include "db/Query.h"

#include <QTextStream>
#include <algorithm>
#include <memory>
#include <sys/resource.h>

namespace {

// The kernel's count runs from the start of the process and covers all its threads, so only a
// difference of two readings means anything.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Faulted
{
    bench::Sample time;
    long faults = 0;
};

// The fault count is read outside the timed part, so the getrusage calls don't add to the time.
template <typename Work> Faulted measureFaults(Work&& work)
{
    const long before = minorFaults();
    const bench::Sample time = bench::measure(work);
    return Faulted{time, minorFaults() - before};
}

// The journal query as the data module builds it, for one open only.
std::unique_ptr<db::Query> freshJournalQuery(TDataModul& module, const QString& sql,
                                             const QString* login)
{
    // The SQL, first-rows setting and fields have to stay in step with the data module's own
    // query, or the two sides would no longer do the same work. A null login leaves the parameter
    // unset, for SQL that has none.
    auto query = std::make_unique<db::Query>();
    query->setObjectName(QStringLiteral("FreshZur"));
    query->setConnection(module.ADOConnection1);
    query->addSql(sql);
    query->setBackgroundFetch(TDataModul::JournalFirstRows);
    query->addField(QStringLiteral("data"), db::FieldKind::DateTime);
    query->addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
    query->addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
    query->addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);
    if (login)
        query->params().paramByName(QStringLiteral("login")).value = *login;
    return query;
}

void reopens(TDataModul& module, const QString& what, const QString& sql, const QString* login,
             int pairs, QTextStream& out)
{
    auto openOurs = [&] {
        if (login)
            module.OpenJournalForUser(*login);
        else
            module.OpenJournalAll();
        // The rows past the first batch arrive in the background; without waiting for them the
        // timing would stop early.
        module.QueryZur->finishFetch();
    };
    // Once each beforehand: the page cache is warm for both, and the program's query
    // has rows to give up on its first measured re-open.
    openOurs();
    std::unique_ptr<db::Query> previous = freshJournalQuery(module, sql, login);
    previous->open();
    previous->finishFetch();

    bench::Pairs time;
    std::vector<double> oursFaults, freshFaults;
    time.run(
        pairs,
        [&] {
            auto next = freshJournalQuery(module, sql, login);
            // The new query object is built before the timing starts, but freeing the old one's
            // rows is timed, because the program's query also has to give up its rows when it
            // re-opens.
            const Faulted f = measureFaults([&] {
                previous.reset();
                next->open();
                next->finishFetch();
            });
            // Kept open until the next round, which then has a full set of rows to free.
            previous = std::move(next);
            freshFaults.push_back(double(f.faults));
            return f.time;
        },
        [&] {
            const Faulted f = measureFaults(openOurs);
            oursFaults.push_back(double(f.faults));
            return f.time;
        });
    out << QStringLiteral("re-open of %1, %2 rows (raw: a dataset made afresh):  %3\n")
               .arg(what)
               .arg(module.QueryZur->recordCount())
               .arg(time.report(1));
    out << QStringLiteral("  minor page faults per re-open: median %1 (fresh dataset %2)\n")
               .arg(bench::median(oursFaults), 0, 'f', 0)
               .arg(bench::median(freshFaults), 0, 'f', 0);
    // Both results are dropped here, so the next view measured doesn't start with this one's rows
    // in memory.
    previous.reset();
    module.QueryZur->close();
}

} // namespace

void benchReopens(const QString& login, int trials, QTextStream& out)
{
    TDataModul module;
    DataModul = &module;
    module.onCreate();
    if (!module.ADOConnection1->isConnected()) {
        out << "re-opens: cannot connect\n";
        return;
    }
    // A single user's journal is a short open, so it gets at least 20 pairs; the all-users view
    // runs as many as asked, with the minimum of three that Pairs::run applies.
    reopens(module, QStringLiteral("one user's journal"), TDataModul::JournalForUserSql, &login,
            std::max(20, trials), out);
    reopens(module, QStringLiteral("the all-users view"), TDataModul::JournalAllSql, nullptr,
            trials, out);
    out.flush();
    DataModul = nullptr;
}
