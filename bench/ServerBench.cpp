/*
 * Prepares a PostgreSQL journal for the benchmarks and reads it through plain libpq as the
 * baseline. The PG* environment variables give the account that creates the role, database, schema
 * and rows; the settings file written at the end names the benchmark's own role instead. The
 * baseline connects from that file, so prepareServerJournal has to run on a folder before
 * openServerBaseline. Preparing again reuses whatever exists already, rows included.
 */
#include "ServerBench.h"

#include "ServerDatabase.h"
#include "data/DatMd.h"
#include "db/Error.h"
#include "db/ServerConnection.h"
#include "db/ServerStatement.h"
#include "settings/ServerSettings.h"

#include <QDir>
#include <QSettings>
#include <libpq-fe.h>
#include <string>
#include <vector>

namespace bench {

// The port is read as a number, so a value that isn't one becomes 0.
db::ServerAddress clusterAddress(const QString& database)
{
    db::ServerAddress a;
    a.host = qEnvironmentVariable("PGHOST");
    a.port = qEnvironmentVariableIntValue("PGPORT");
    a.role = qEnvironmentVariable("PGUSER");
    a.database = database;
    return a;
}

namespace {

QString iniPath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("loventar.ini"));
}

std::unique_ptr<db::ServerConnection> connectAsOwner(const QString& database)
{
    auto c = std::make_unique<db::ServerConnection>();
    c->setAddress(clusterAddress(database));
    c->setPassword(qEnvironmentVariable("PGPASSWORD"));
    c->open();
    return c;
}

// For statements such as ALTER ROLE, which take no bound parameters. Quotes are doubled: o'k
// becomes 'o''k'.
QString literal(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The SQL must have one placeholder, for the name. The reset ends the query before the connection
// is used for the next command.
bool exists(db::ServerConnection& c, const QString& sql, const QString& name)
{
    db::ServerStatement s(c, sql);
    s.bind(1, name);
    const bool found = s.step();
    s.reset();
    return found;
}

// The same journal as the file's generator makes (bench::generate), in the
// server's SQL: the same users, logins, shifts, texts and dates row for row; the
// password hashes are stand-ins of the same length.
void fill(db::ServerConnection& c, const Journal& j)
{
    db::ServerTransaction t(c);
    db::ServerStatement users(
        c, QStringLiteral(
               "INSERT INTO users (fam, pass, login) "
               "SELECT 'Фамилия' || u || ' Имя Отчество', left('$a2$' || repeat(md5(u::text), 2), "
               "48), "
               "  CASE WHEN u % 3 = 0 THEN 'дежурный' ELSE 'guard' END || lpad(u::text, 5, '0') "
               "FROM generate_series(0, :users::int - 1) AS u"));
    // The md5 text repeated twice is 64 characters, so with the prefix there is enough to cut 48
    // for any user.
    users.bind(QStringLiteral("users"), j.users);
    users.exec();
    db::ServerStatement entries(
        c,
        QStringLiteral(
            "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) "
            "SELECT timestamp '2015-01-01' + make_interval(days => (CASE WHEN :random::boolean "
            "    THEN (i * 2654435761) % 4294967291 % 3650 ELSE i * 3650 / :rows::bigint "
            "END)::int), "
            "  CASE i % 4 WHEN 0 THEN '08:00-20:00' WHEN 1 THEN '20:00-08:00' WHEN 2 THEN 'сутки' "
            "ELSE '9-18' END, "
            "  substr(:words::text, (1 + (i * 7919) % 200)::int, (15 + (i * 104729) % 190)::int), "
            "  CASE WHEN u % 3 = 0 THEN 'дежурный' ELSE 'guard' END || lpad(u::text, 5, '0') "
            "FROM (SELECT i, ((i * 40503) % 65521 % :journalUsers::int) * (:users::int / "
            ":journalUsers::int) AS u "
            "      FROM generate_series(0::bigint, :rows::bigint - 1) AS i) AS n"));
    // The row numbers are generated as bigint because the products outgrow int: i * 3650 does so
    // from row 588,352. The multipliers and remainders are those of bench::generate and have to
    // change together with them.
    entries.bind(QStringLiteral("rows"), j.rows);
    entries.bind(QStringLiteral("random"), j.randomDates);
    entries.bind(QStringLiteral("words"), journalWords());
    entries.bind(QStringLiteral("journalUsers"), j.journalUsers);
    entries.bind(QStringLiteral("users"), j.users);
    entries.exec();
    // The commit has to come first: PostgreSQL refuses VACUUM inside a transaction block.
    t.commit();
    // Statistics for the planner and the visibility map for index-only reads, as a
    // server that has run a while has them.
    c.execute("VACUUM ANALYZE users");
    c.execute("VACUUM ANALYZE zurnal");
}

// libpq as a plain client uses it: the whole result at once, then every value of
// every row copied out of it.
class ServerBaseline : public Baseline
{
public:
    explicit ServerBaseline(const QString& folder)
    {
        const app::ServerSettings settings = app::ServerSettings::load(iniPath(folder));
        // This connection is not opened; it only turns the settings into the parameters the
        // program itself would connect with, so both sides reach the server the same way.
        db::ServerConnection layer;
        layer.setAddress(settings.address);
        std::vector<QByteArray> texts;
        for (const auto& [keyword, value] : layer.connectionParameters()) {
            texts.push_back(keyword);
            texts.push_back(value);
        }
        texts.push_back("password");
        texts.push_back(QSettings(iniPath(folder), QSettings::IniFormat)
                            .value(QStringLiteral("DatabasePassword"))
                            .toString()
                            .toUtf8());
        // texts holds keyword and value in turn, so i is a keyword and i + 1 its value. The
        // pointers are taken once texts is complete, and it must live until the connect call
        // returns.
        std::vector<const char*> keywords, values;
        for (size_t i = 0; i < texts.size(); i += 2) {
            keywords.push_back(texts[i].constData());
            values.push_back(texts[i + 1].constData());
        }
        // PQconnectdbParams finds the end of the arrays by a null keyword.
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        conn_ = PQconnectdbParams(keywords.data(), values.data(), 0);
        if (PQstatus(conn_) != CONNECTION_OK)
            throw db::Error(std::string("raw libpq: ") + PQerrorMessage(conn_));
    }
    ~ServerBaseline() override { PQfinish(conn_); }
    ServerBaseline(const ServerBaseline&) = delete;
    ServerBaseline& operator=(const ServerBaseline&) = delete;

    int readAll() override { return read(TDataModul::JournalAllSql.toUtf8()); }
    int readUser(const QByteArray& login) override
    {
        // The data module's text with its parameter as the server spells it.
        QString sql = TDataModul::JournalForUserSql;
        // Works on a copy, since replace changes the string in place and the data module's text is
        // shared.
        return read(sql.replace(QStringLiteral(":login"), QStringLiteral("$1")).toUtf8(), login);
    }
    int readUsers() override { return read("SELECT * FROM users"); }
    int readSql(const QByteArray& sql) override { return read(sql); }
    // Picks the login whose number of entries is nearest to rows: for 5,000, a login with 4,990
    // wins over one with 5,020. Equal distances go to the login that sorts first. A failed query
    // or an empty journal gives an empty string.
    QString loginWithAbout(int rows) override
    {
        const QByteArray wanted = QByteArray::number(rows);
        const char* values[] = {wanted.constData()};
        PGresult* r = PQexecParams(conn_,
                                   "SELECT users_login FROM zurnal GROUP BY users_login "
                                   "ORDER BY abs(count(*) - $1::bigint), users_login LIMIT 1",
                                   1, nullptr, values, nullptr, nullptr, 0);
        const QString login = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                                  ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                                  : QString();
        PQclear(r);
        return login;
    }

private:
    // Returns the number of rows read and throws db::Error when the query fails. A null bound
    // means the SQL has no parameter; an empty but non-null one is still sent, as an empty text.
    int read(const QByteArray& sql, const QByteArray& bound = QByteArray())
    {
        const char* values[] = {bound.constData()};
        PGresult* r = PQexecParams(conn_, sql.constData(), bound.isNull() ? 0 : 1, nullptr, values,
                                   nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            // The message belongs to the result, so it is copied before PQclear frees it.
            const std::string message = PQresultErrorMessage(r);
            PQclear(r);
            throw db::Error("raw libpq: " + message);
        }
        const int rows = PQntuples(r);
        const int columns = PQnfields(r);
        std::string copied;
        std::vector<int> ends;
        ends.reserve(size_t(rows) * size_t(columns));
        for (int row = 0; row < rows; ++row)
            for (int c = 0; c < columns; ++c) {
                if (!PQgetisnull(r, row, c))
                    copied.append(PQgetvalue(r, row, c), size_t(PQgetlength(r, row, c)));
                // The values lie end to end in copied, with their end offsets here. A null adds no
                // text and repeats the previous end: lengths 3, null, 2 give 3, 3, 5.
                ends.push_back(int(copied.size()));
            }
        PQclear(r);
        return ends.size() == size_t(rows) * size_t(columns) ? rows : -1;
    }

    PGconn* conn_ = nullptr;
};

} // namespace

// Lists the variables that are unset or empty, such as "PGPORT, PGUSER"; an empty result means
// none is missing. PGHOST is not required.
QString serverMissing()
{
    QStringList missing;
    for (const char* name : {"PGPORT", "PGUSER", "PGPASSWORD"})
        if (qEnvironmentVariableIsEmpty(name))
            missing << QString::fromLatin1(name);
    return missing.join(QLatin1String(", "));
}

void prepareServerJournal(const QString& folder, const QString& database, const QString& password,
                          const Journal& journal, QTextStream& out)
{
    const QString role = QStringLiteral("loventar_bench");
    {
        // CREATE DATABASE needs a connection to some database that exists already, so the role and
        // the database are made from postgres, and the block closes that connection before the new
        // database is opened.
        auto cluster = connectAsOwner(QStringLiteral("postgres"));
        if (!exists(*cluster, QStringLiteral("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = ?"),
                    role))
            cluster->execute(QStringLiteral("CREATE ROLE %1 LOGIN")
                                 .arg(tool::quoteServerIdentifier(role))
                                 .toUtf8()
                                 .constData());
        // Set on each run, so that a role left from an earlier one matches the password written to
        // the settings file below.
        cluster->execute(QStringLiteral("ALTER ROLE %1 PASSWORD %2")
                             .arg(tool::quoteServerIdentifier(role), literal(password))
                             .toUtf8()
                             .constData());
        // The new database gets its encoding here; template0 is the template PostgreSQL lets
        // differ in encoding from the copy.
        if (!exists(*cluster,
                    QStringLiteral("SELECT 1 FROM pg_catalog.pg_database WHERE datname = ?"),
                    database))
            cluster->execute(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'")
                                 .arg(tool::quoteServerIdentifier(database))
                                 .toUtf8()
                                 .constData());
    }
    auto owner = connectAsOwner(database);
    // The zurnal table stands for the whole schema: if it is there, nothing is created.
    if (!exists(*owner, QStringLiteral("SELECT 1 FROM pg_catalog.pg_tables WHERE tablename = ?"),
                QStringLiteral("zurnal")))
        tool::createServerSchema(*owner);
    // The grants come after the schema, as the tables they name must exist by then.
    owner->execute(tool::serverGrantsSql(*owner, role).toUtf8().constData());
    // A journal filled before is used again (the fill is one transaction).
    db::ServerStatement filled(*owner, QStringLiteral("SELECT 1 FROM zurnal LIMIT 1"));
    // Only emptiness is tested: a database that already has rows keeps them, even if journal now
    // asks for other counts or dates.
    const bool empty = !filled.step();
    filled.reset();
    if (empty) {
        Stopwatch timer;
        fill(*owner, journal);
        db::ServerStatement size(*owner,
                                 QStringLiteral("SELECT pg_database_size(current_database())"));
        // Asked after fill has returned, so the size includes what its VACUUM ANALYZE left behind.
        size.step();
        out << QStringLiteral("  filled %1 rows on the server in %2 s (%3 MB)\n")
                   .arg(journal.rows)
                   .arg(timer.wallMs() / 1000, 0, 'f', 1)
                   .arg(double(size.int64At(0)) / 1e6, 0, 'f', 0);
        size.reset();
        out.flush();
    }

    QSettings ini(iniPath(folder), QSettings::IniFormat);
    // The password sits outside the Server group, where the baseline's constructor looks it up.
    ini.setValue(QStringLiteral("DatabasePassword"), password);
    ini.beginGroup(QStringLiteral("Server"));
    const db::ServerAddress a = clusterAddress(database);
    ini.setValue(QStringLiteral("Host"), a.host);
    ini.setValue(QStringLiteral("Port"), a.port);
    ini.setValue(QStringLiteral("Database"), database);
    // The benchmark's role, not a.role: the measured connections run with the granted rights, not
    // as the account that created the tables.
    ini.setValue(QStringLiteral("Role"), role);
    ini.endGroup();
    ini.sync();
}

std::unique_ptr<Baseline> openServerBaseline(const QString& folder)
{
    return std::make_unique<ServerBaseline>(folder);
}

} // namespace bench
