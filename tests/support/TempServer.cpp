/*
 * Gives a test its own database and login role on a real cluster whose address and superuser come
 * from the PG* environment variables. The constructor creates both over a session on the
 * "postgres" database, and the destructor drops them the same way. In between, exec(), select()
 * and createSchema() each open a fresh owner session and close it on return, so temporary tables,
 * session settings or an open transaction do not carry over from one call to the next. Work that
 * must share a session, or run with the program's own rights, goes through connectAsOwner() or
 * connectAsRole().
 */
#include "TempServer.h"

#include "ServerDatabase.h"
#include "TempInstall.h"
#include "db/Error.h"
#include "db/ServerStatement.h"

#include <QCoreApplication>
#include <QSettings>
#include <atomic>

namespace testsupport {

namespace {

// Doubles single quotes and wraps the text in them, so a'b becomes 'a''b'. Needed for CREATE ROLE,
// where the server takes the password as a literal and not as a bound value.
QString literal(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The port becomes 0 when PGPORT is not a number. The role is the superuser here; address() swaps
// it for the program's role afterwards.
db::ServerAddress clusterAddress(const QString& database)
{
    db::ServerAddress a;
    a.host = qEnvironmentVariable("PGHOST");
    a.port = qEnvironmentVariableIntValue("PGPORT");
    a.role = qEnvironmentVariable("PGUSER");
    a.database = database;
    return a;
}

// Parameters count from 1 and the list from 0: values.at(0) goes to parameter 1.
void bindAll(db::ServerStatement& statement, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        statement.bind(i + 1, values.at(i));
}

} // namespace

bool TempServer::available()
{
    return !qEnvironmentVariableIsEmpty("PGPORT") && !qEnvironmentVariableIsEmpty("PGUSER") &&
           !qEnvironmentVariableIsEmpty("PGPASSWORD");
}

// The session is on "postgres" and not on the test's database, because a server refuses to drop
// the database a session is itself connected to.
std::unique_ptr<db::ServerConnection> TempServer::clusterSession() const
{
    auto c = std::make_unique<db::ServerConnection>();
    c->setAddress(clusterAddress(QStringLiteral("postgres")));
    c->setPassword(qEnvironmentVariable("PGPASSWORD"));
    c->open();
    return c;
}

TempServer::TempServer()
{
    if (!available())
        throw db::Error("TempServer: no test cluster (PGHOST, PGPORT, PGUSER, PGPASSWORD)");
    // The process id keeps test programs running at once apart, the counter keeps servers within
    // one process apart: the second one in process 4242 is loventar_4242_2.
    static std::atomic<int> counter{0};
    const QString name =
        QStringLiteral("loventar_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    // The new database is copied from template0 because the server accepts an encoding or
    // collation that differs from the template's only from there. It is a statement of its own
    // since CREATE DATABASE cannot run inside a transaction block.
    auto cluster = clusterSession();
    // Byte-wise collation: the file compares texts byte for byte too.
    cluster->execute(
        QStringLiteral(
            "CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'")
            .arg(tool::quoteServerIdentifier(name))
            .toUtf8()
            .constData());
    database_ = name;
    // Both values go into one arg() call, which fills the places in a single pass; a percent sign
    // followed by a digit in the password is then not taken for a place to fill.
    cluster->execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2")
                         .arg(tool::quoteServerIdentifier(name + QStringLiteral("_app")),
                              literal(QString::fromLatin1(RolePassword)))
                         .toUtf8()
                         .constData());
    role_ = name + QStringLiteral("_app");
}

TempServer::~TempServer()
{
    // Opening the session or dropping can throw, and an exception that leaves a destructor ends
    // the program, so it stops here.
    try {
        auto cluster = clusterSession();
        // The database goes before the role: the server will not drop a role that still holds
        // rights or owns objects in some database. FORCE ends sessions a test left open, which
        // would otherwise block the drop.
        if (!database_.isEmpty())
            cluster->execute(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                                 .arg(tool::quoteServerIdentifier(database_))
                                 .toUtf8()
                                 .constData());
        if (!role_.isEmpty())
            cluster->execute(QStringLiteral("DROP ROLE IF EXISTS %1")
                                 .arg(tool::quoteServerIdentifier(role_))
                                 .toUtf8()
                                 .constData());
    } catch (const std::exception&) {
        // The cluster goes with the test run anyway.
    }
}

db::ServerAddress TempServer::address() const
{
    db::ServerAddress a = clusterAddress(database_);
    a.role = role_;
    return a;
}

db::ServerAddress TempServer::ownerAddress() const
{
    return clusterAddress(database_);
}

// Logs in with RolePassword, the one the constructor gave the role; PGPASSWORD belongs to the
// superuser.
std::unique_ptr<db::ServerConnection> TempServer::connectAsRole() const
{
    auto c = std::make_unique<db::ServerConnection>();
    c->setAddress(address());
    c->setPassword(QString::fromLatin1(RolePassword));
    c->open();
    return c;
}

std::unique_ptr<db::ServerConnection> TempServer::connectAsOwner() const
{
    auto c = std::make_unique<db::ServerConnection>();
    c->setAddress(ownerAddress());
    c->setPassword(qEnvironmentVariable("PGPASSWORD"));
    c->open();
    return c;
}

void TempServer::createSchema()
{
    auto owner = connectAsOwner();
    tool::createServerSchema(*owner, role_);
}

// Writes the address with the program's role, not the owner's. The password is not among the keys
// set here.
void TempServer::writeSettings(const TempInstall& install) const
{
    QSettings ini(install.settingsPath(), QSettings::IniFormat);
    const db::ServerAddress a = address();
    ini.beginGroup(QStringLiteral("Server"));
    ini.setValue(QStringLiteral("Host"), a.host);
    ini.setValue(QStringLiteral("Port"), a.port);
    ini.setValue(QStringLiteral("Database"), a.database);
    ini.setValue(QStringLiteral("Role"), a.role);
    ini.endGroup();
    ini.sync();
}

int TempServer::exec(const QString& sql, const QVariantList& values) const
{
    // The connection is declared before the statement, so it is destroyed after it; the statement
    // never outlives its session.
    auto c = connectAsOwner();
    db::ServerStatement statement(*c, sql);
    bindAll(statement, values);
    return statement.exec();
}

// Copies the whole result into memory while the session is open, so the rows stay usable after it
// has closed.
QList<QVariantList> TempServer::select(const QString& sql, const QVariantList& values) const
{
    auto c = connectAsOwner();
    db::ServerStatement statement(*c, sql);
    bindAll(statement, values);
    QList<QVariantList> rows;
    while (statement.step()) {
        QVariantList row;
        for (int col = 0; col < statement.columnCount(); ++col)
            row.append(statement.valueAt(col));
        rows.append(row);
    }
    return rows;
}

// The first column of the first row, or an invalid QVariant when the query gives no rows. Further
// rows are still fetched, so a query on a large table wants its own LIMIT.
QVariant TempServer::scalar(const QString& sql, const QVariantList& values) const
{
    const auto rows = select(sql, values);
    return rows.isEmpty() || rows.first().isEmpty() ? QVariant() : rows.first().first();
}

} // namespace testsupport
