/*
 * Measures what the history costs: first the price of posting one journal row with it, then the
 * time to chain a large history and to verify it. For posts, two databases of the same schema are
 * made and the history is dropped from one. A Poster on each then posts identical kinds of rows,
 * with the two sides timed as pairs. The chain part fills one file in bulk, seals it, and sets
 * verification against libsodium hashing the same contents from memory. historyBench runs the
 * parts in order, the server one on request, and any standard exception ends the run with exit
 * code 1.
 */
#include "HistoryBench.h"

#include "DatabaseFile.h"
#include "Measure.h"
#include "ServerBench.h"
#include "ServerDatabase.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/ServerConnection.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"
#include "db/Table.h"
#include "history/History.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <array>
#include <cstring>
#include <sodium.h>
#include <vector>

namespace bench {

namespace {

const QString Password = QStringLiteral("bench-history");

struct Options
{
    int records = 1000000;
    int posts = 20; // per sample
    int trials = 5;
    bool server = false;
};

// The journal table as the program posts to it: a dataset over zurnal.
class Poster
{
public:
    // Takes over the connection, which must already be open, and opens the dataset on it. The
    // field pointers are kept while further fields are added, so this relies on addField returning
    // references that stay valid.
    explicit Poster(std::unique_ptr<db::Connection> connection) : connection_(std::move(connection))
    {
        table_.setConnection(connection_.get());
        table_.setTableName(QStringLiteral("zurnal"));
        data_ = &table_.addField(QStringLiteral("data"), db::FieldKind::DateTime);
        time_ = &table_.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        event_ = &table_.addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
        login_ = &table_.addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);
        table_.open();
    }

    // `count` posts of an inserted row, as one sample.
    Sample post(int count)
    {
        // Adds up the single posts and divides at the end, so the figure is per post whatever the
        // count: 20 posts taking 30 ms together give 1.5 ms.
        Sample total;
        for (int i = 0; i < count; ++i) {
            table_.append();
            data_->setAsDateTime(QDateTime(QDate(2025, 1, 1), QTime(8, 0)));
            time_->setAsString(QStringLiteral("08:00-20:00"));
            // The counter runs on across calls, so no two rows of one Poster carry the same text.
            // After the 3 warm-up posts the first measured row is number 4.
            event_->setAsString(QStringLiteral("замер записи одной строки %1").arg(++written_));
            login_->setAsString(QStringLiteral("ivanov"));
            // Only post() is inside the clock; appending the row and setting its fields are left
            // out on both sides.
            const Sample one = measure([&] { table_.post(); });
            total.wall += one.wall;
            total.cpu += one.cpu;
        }
        total.wall /= count;
        total.cpu /= count;
        return total;
    }

private:
    // Declared before table_, so it is destroyed after it: the table was given this connection as
    // a raw pointer.
    std::unique_ptr<db::Connection> connection_;
    db::Table table_;
    db::Field* data_ = nullptr;
    db::Field* time_ = nullptr;
    db::Field* event_ = nullptr;
    db::Field* login_ = nullptr;
    int written_ = 0;
};

// Opens the file without attaching the history. It serves for the baseline, for dropping the
// history, and for the bulk fill that plays another client.
std::unique_ptr<db::Connection> plainFile(const QString& file)
{
    auto connection = std::make_unique<db::Connection>();
    connection->setDatabase(file);
    connection->setPassword(Password);
    connection->open();
    return connection;
}

std::unique_ptr<db::Connection> fileWithHistory(const QString& file)
{
    auto connection = std::make_unique<db::Connection>();
    connection->setDatabase(file);
    connection->setPassword(Password);
    // Attached before open(), the same order serverJournal keeps. The callback returns a fixed
    // name, since nobody logs in here.
    history::attach(*connection, [] { return QStringLiteral("bench"); });
    connection->open();
    return connection;
}

// The same journal as before the history: no table, no triggers.
void removeHistory(const QString& file)
{
    auto connection = plainFile(file);
    // There is no IF EXISTS on purpose of the comparison: should a trigger be renamed in the
    // schema, SQLite reports an error here, where IF EXISTS would quietly leave the baseline
    // paying for it.
    connection->execute("DROP TRIGGER users_history_insert; DROP TRIGGER users_history_update; "
                        "DROP TRIGGER users_history_delete; DROP TRIGGER zurnal_history_insert; "
                        "DROP TRIGGER zurnal_history_update; DROP TRIGGER zurnal_history_delete; "
                        "DROP TABLE history;");
}

void benchFilePosts(const Options& o, QTextStream& out)
{
    // Declared before the Posters, so their connections are closed before the directory is
    // removed. Both files lie in it, so both sides write to the same file system.
    QTemporaryDir dir;
    const QString with = dir.filePath(QStringLiteral("with.mdb"));
    const QString without = dir.filePath(QStringLiteral("without.mdb"));
    tool::createDatabase(with, Password);
    tool::createDatabase(without, Password);
    removeHistory(without);
    Poster ours(fileWithHistory(with));
    Poster today(plainFile(without));
    ours.post(3); // the first posts compile the statements
    today.post(3);
    Pairs pairs;
    // The first callable is the side measured against, the second the one under test; swapping
    // them would turn the ratio over.
    pairs.run(
        o.trials, [&] { return today.post(o.posts); }, [&] { return ours.post(o.posts); });
    out << QStringLiteral("file: post with its history record vs the same post without the "
                          "history (ms per post): %1\n")
               .arg(pairs.report(2));
    out.flush();
}

std::unique_ptr<db::Connection> serverJournal(const QString& database, bool withHistory)
{
    auto connection = std::make_unique<db::Connection>();
    connection->setPassword(qEnvironmentVariable("PGPASSWORD"));
    connection->setServer(clusterAddress(database));
    if (withHistory)
        history::attach(*connection, [] { return QStringLiteral("bench"); });
    connection->open();
    return connection;
}

void benchServerPosts(const Options& o, QTextStream& out)
{
    const QString with = QStringLiteral("loventar_bench_history");
    const QString without = QStringLiteral("loventar_bench_no_history");
    {
        // Connected to the postgres database because PostgreSQL cannot drop the database a session
        // is connected to.
        db::ServerConnection cluster;
        cluster.setAddress(clusterAddress(QStringLiteral("postgres")));
        cluster.setPassword(qEnvironmentVariable("PGPASSWORD"));
        cluster.open();
        for (const QString& name : {with, without}) {
            const QByteArray quoted = tool::quoteServerIdentifier(name).toUtf8();
            // FORCE ends sessions still connected to a database left by an earlier run. DROP and
            // CREATE are sent separately because neither may run inside a transaction block, and
            // several statements in one simple query form an implicit one.
            cluster.execute("DROP DATABASE IF EXISTS " + quoted + " WITH (FORCE)");
            // template0 accepts an encoding other than its own, while copying template1 could fail
            // on a cluster initialised with another encoding.
            cluster.execute("CREATE DATABASE " + quoted + " ENCODING 'UTF8' TEMPLATE template0");
        }
    }
    for (const QString& name : {with, without}) {
        db::ServerConnection owner;
        owner.setAddress(clusterAddress(name));
        owner.setPassword(qEnvironmentVariable("PGPASSWORD"));
        // The connection is handed over unopened, and the DROP below uses it again, so
        // createServerSchema has to leave it open.
        tool::createServerSchema(owner, QString());
        if (name == without)
            owner.execute("DROP TRIGGER zurnal_history ON zurnal; DROP TRIGGER users_history ON "
                          "users; DROP TABLE history;");
    }
    Poster ours(serverJournal(with, true));
    Poster today(serverJournal(without, false));
    ours.post(3);
    today.post(3);
    Pairs pairs;
    pairs.run(
        o.trials, [&] { return today.post(o.posts); }, [&] { return ours.post(o.posts); });
    out << QStringLiteral("server: post with its history record vs the same post without the "
                          "history (ms per post): %1\n")
               .arg(pairs.report(2));
    out.flush();
}

// A history of `records` records: as many entries written in one statement by a
// client without the program's functions (the triggers write the records), then
// chained by the tool's code at once.
void benchChain(const Options& o, QTextStream& out)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("chain.mdb"));
    tool::createDatabase(file, Password);
    {
        // The block closes this connection before the same file is opened again with the history
        // attached.
        auto connection = plainFile(file);
        db::Transaction transaction(*connection);
        // Row i gets month 1 + i % 12 and day 1 + i % 28, so the day never passes 28 and every
        // date exists. For i = 30 that is 2024-07-03, written by user30; the logins run from user0
        // to user199. The recursion begins with row 1 unconditionally, so a count of 0 still
        // inserts one row.
        db::SqlStatement fill(
            *connection,
            QStringLiteral("INSERT INTO zurnal (data, vremdezur, sobyt, users_login) "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < ?) SELECT printf('2024-%02d-%02d 08:00:00', 1 + i % 12, "
                           "1 + i % 28), '08:00-20:00', 'событие номер ' || i || ', всё "
                           "спокойно', 'user' || (i % 200) FROM n"));
        fill.bind(1, o.records);
        fill.exec();
        transaction.commit();
    }
    auto connection = fileWithHistory(file);
    // Timed once, not over the trials: this call chains the records, and everything below reads
    // the chained result.
    const Sample chained = measure([&] { history::sealNow(*connection); });
    out << QStringLiteral("chaining %1 records written by another client: %2 ms\n")
               .arg(o.records)
               .arg(chained.wall, 0, 'f', 0);

    // The same bytes, hashed by libsodium alone: every record's canonical content,
    // read beforehand into memory, chained as check chains them.
    std::vector<QByteArray> contents;
    contents.reserve(size_t(o.records));
    history::forEach(*connection, {}, [&](const history::Record& record) {
        contents.push_back(history::canonical(record));
    });
    // A negative result is the failure; sodium_init returns 1 when the library was already
    // initialised, which is fine here.
    if (sodium_init() < 0)
        throw db::Error("libsodium failed to start");
    // Kept outside the timed callable so that the last trial's verdict is there for the report.
    history::Verdict verdict;
    Pairs pairs;
    pairs.run(
        o.trials,
        [&] {
            return measure([&] {
                // Each trial starts again from 32 zero bytes. Every hash takes the previous one
                // and then the content, so the records have to be hashed strictly in order.
                std::array<unsigned char, 32> previous{};
                for (const QByteArray& content : contents) {
                    crypto_generichash_state state;
                    // A null key of length 0 selects the unkeyed hash, with 32 bytes of output.
                    crypto_generichash_init(&state, nullptr, 0, previous.size());
                    crypto_generichash_update(&state, previous.data(), previous.size());
                    crypto_generichash_update(
                        &state, reinterpret_cast<const unsigned char*>(content.data()),
                        quint64(content.size()));
                    // Writing over previous is fine at this point: its old bytes went into the
                    // state with the first update.
                    crypto_generichash_final(&state, previous.data(), previous.size());
                }
            });
        },
        [&] { return measure([&] { verdict = history::verify(*connection); }); });
    // Where check's time goes: the engine's reading of the records and of the
    // entries (encoded as the records encode them), without any hashing.
    auto readAll = [&](const QString& sql) {
        // Taking the snapshot and preparing the statement count in the time as well. Each column
        // is fetched as UTF-8 and dropped, so the text is really produced and not merely stepped
        // over.
        return measure([&] {
            db::Snapshot snapshot(*connection);
            db::SqlStatement read(*connection, sql);
            while (read.step()) {
                for (int column = 0; column < read.columnCount(); ++column) {
                    int length = 0;
                    read.utf8At(column, length);
                }
            }
        });
    };
    const Sample records = readAll(QStringLiteral(
        "SELECT id, at_utc, who, table_name, row_id, change, old_values, new_values, hash "
        "FROM history ORDER BY id"));
    // quote() turns NULL into the word NULL. Without it a single NULL column would make the whole
    // concatenation NULL, and less text would be read.
    const Sample entries = readAll(QStringLiteral(
        "SELECT rowid, quote(data) || ',' || quote(vremdezur) || ',' || quote(sobyt) || ',' || "
        "quote(users_login) FROM zurnal ORDER BY rowid"));
    // The count comes from the verdict, not from the options, so it tells what was actually
    // verified. An unsound verdict is marked in the line but leaves the exit code at 0.
    out << QStringLiteral("check's verification of %1 records (the chain, and every entry "
                          "against its last record) vs hashing the same bytes with libsodium "
                          "alone: %2%3\n")
               .arg(verdict.seal.count)
               .arg(pairs.report(0))
               .arg(verdict.sound() ? QString() : QStringLiteral("  (NOT SOUND!)"));
    // These are single readings, while the line above reports over all the trials, so small
    // differences between the two mean little.
    out << QStringLiteral("  of which the engine's reading alone: the records %1 ms (cpu %2), "
                          "the entries %3 ms (cpu %4)\n")
               .arg(records.wall, 0, 'f', 0)
               .arg(records.cpu, 0, 'f', 0)
               .arg(entries.wall, 0, 'f', 0)
               .arg(entries.cpu, 0, 'f', 0);
    out.flush();
}

} // namespace

// Reads its options from the third argument on, after the program's name and the one that chose
// this run. An option that lacks its value at the end keeps its default, and unknown arguments are
// passed over.
int historyBench(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Options o;
    const QStringList arguments = application.arguments().mid(2);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--records") && i + 1 < arguments.size())
            o.records = arguments[++i].toInt();
        else if (a == QLatin1String("--posts") && i + 1 < arguments.size())
            o.posts = arguments[++i].toInt();
        else if (a == QLatin1String("--trials") && i + 1 < arguments.size())
            o.trials = arguments[++i].toInt();
        else if (a == QLatin1String("--server"))
            o.server = true;
    }
    QTextStream out(stdout);
    try {
        out << "-- the history --\n";
        benchFilePosts(o, out);
        if (o.server) {
            // Without a cluster only the server part is left out and the run goes on, unlike
            // gridBench, which stops with code 2.
            if (!serverMissing().isEmpty())
                out << "server: skipped, " << serverMissing() << '\n';
            else
                benchServerPosts(o, out);
        }
        benchChain(o, out);
    } catch (const std::exception& e) {
        out << "failed: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

} // namespace bench
