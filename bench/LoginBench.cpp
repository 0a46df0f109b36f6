/*
 * Builds a throwaway journal in a temporary folder, points the application at it and times a login
 * kTrials times through the program's own data module. A run has three timed parts in the order a
 * login needs them: find the user's row, check the password against the hash in that row, open
 * that user's journal. The check reads the row the lookup left current, so the parts can't be
 * reordered. The install folder must be set before the data module is created and is cleared again
 * at the end.
 */
#include "LoginBench.h"

#include "DatabaseFile.h"
#include "Measure.h"
#include "data/DatMd.h"
#include "db/Connection.h"
#include "db/Statement.h"
#include "security/PasswordHash.h"
#include "settings/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <memory>
#include <vector>

namespace {

using bench::loginOf;
using bench::median;

constexpr int kUsers = 10000;
constexpr int kUserRows = 5000;
constexpr int kOtherRows = 20000; // the rest of the journal, which the index skips
constexpr int kTrials = 7;
const QString kDatabasePassword = QStringLiteral("wexa-()");
const QString kPassword = QStringLiteral("пароль дежурного");

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void fill(const QString& file, const QString& target)
{
    tool::createDatabase(file, kDatabasePassword);
    db::Connection c;
    c.setDatabase(file);
    c.setPassword(kDatabasePassword);
    c.open();
    // One transaction covers both tables; without it the 35,000 inserts would commit one by one.
    db::Transaction t(c);
    {
        // Every row holds a hash of the stored form; computing 10,000 of them would
        // only measure the generator, so the others share one.
        const QString othersHash = security::hashPassword(QStringLiteral("other"));
        db::Statement s(c, QStringLiteral("INSERT INTO users (fam, pass, login) VALUES (?, ?, ?)"));
        for (int u = 0; u < kUsers; ++u) {
            const QString login = u == kUsers - 1 ? target : loginOf(u);
            s.bind(1, QStringLiteral("Фамилия%1 Имя Отчество").arg(u));
            // Only the target's row gets a hash of kPassword, the one the trials verify against.
            s.bind(2, login == target ? security::hashPassword(kPassword) : othersHash);
            s.bind(3, login);
            s.exec();
            s.reset();
        }
    }
    db::Statement s(
        c, QStringLiteral(
               "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) VALUES (?, ?, ?, ?)"));
    const QDateTime start(QDate(2015, 1, 1), QTime(0, 0));
    for (int i = 0; i < kUserRows + kOtherRows; ++i) {
        // 25,000 rows over 5,000 gives 5, so rows 0, 5, 10 and so on go to the target, spread
        // evenly through the table. The rest go to users 0 to 499, and the target is user 9,999,
        // so it ends up with exactly kUserRows rows.
        const bool mine = i % ((kUserRows + kOtherRows) / kUserRows) == 0;
        // An entry every three hours: the target's rows lie 15 hours apart and the journal spans
        // about 3,125 days.
        s.bind(1, start.addSecs(qint64(i) * 3 * 3600));
        s.bind(2, QStringLiteral("08:00-20:00"));
        s.bind(3, QStringLiteral("обход территории без замечаний, запись %1").arg(i));
        s.bind(4, mine ? target : loginOf(i % 500));
        s.exec();
        s.reset();
    }
    t.commit();
}

} // namespace

void benchLogin(QTextStream& out)
{
    QTemporaryDir dir;
    {
        QFile ini(dir.filePath(QStringLiteral("loventar.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            out << "login: cannot write the settings file\n";
            return;
        }
        ini.write("[General]\nDatabasePassword=\"" + kDatabasePassword.toUtf8() + "\"\n");
    }
    // The last user of the table: the lookup has the whole table to go through.
    const QString target = QStringLiteral("дежурный-последний");
    fill(dir.filePath(QStringLiteral("data/loventar.mdb")), target);

    app::setInstallDir(dir.path());
    {
        auto module = std::make_unique<TDataModul>();
        module->DataModuleCreate();
        db::Table& users = *module->TableUsers;

        std::vector<double> lookup, verify, journal, total;
        int journalRows = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
            QElapsedTimer all, step;
            all.start();
            step.start();
            users.open();
            const bool found = users.locate(QStringLiteral("login"), target);
            lookup.push_back(msSince(step));
            step.start();
            // Reads the hash from the row locate stopped at. When nothing was found the hash isn't
            // read and the trial fails below.
            const bool right =
                found && security::verifyPassword(kPassword, module->TableUserspass->asString());
            verify.push_back(msSince(step));
            step.start();
            module->OpenJournalForUser(target);
            journal.push_back(msSince(step));
            users.close();
            // The total also takes in closing the users table, so it exceeds the sum of the three
            // parts. The row count is asked for afterwards, outside the timing.
            total.push_back(msSince(all));
            journalRows = module->QueryZur->recordCount();
            // A failed check or a wrong row count means something other than a login was timed, so
            // the figures are dropped.
            if (!right || journalRows != kUserRows) {
                out << "login: the user was not logged in as expected\n";
                app::setInstallDir(QString());
                return;
            }
        }
        // The first login, on a freshly created module, is shown by itself. The total's median is
        // over the other six (the mean of the third and fourth), while the medians of the parts
        // are over all seven.
        out << QStringLiteral("\n== login ==\n"
                              "one login among %1 users, journal of %2 rows (of %3):\n"
                              "  first %4 ms; then median %5 ms over %6 logins\n"
                              "  median parts: users table open + locate %7 ms, "
                              "hash verification %8 ms, journal open %9 ms\n")
                   .arg(kUsers)
                   .arg(journalRows)
                   .arg(kUserRows + kOtherRows)
                   .arg(total.front(), 0, 'f', 1)
                   .arg(median(std::vector<double>(total.begin() + 1, total.end())), 0, 'f', 1)
                   .arg(kTrials - 1)
                   .arg(median(lookup), 0, 'f', 1)
                   .arg(median(verify), 0, 'f', 1)
                   .arg(median(journal), 0, 'f', 1);
    }
    app::setInstallDir(QString());
}
