// The server engine on a real PostgreSQL cluster (scripts/with-server.sh): the
// session, its errors, the link's encryption rule, bound values and rows read into
// the row store.

#include "DbError.h"
#include "TempServer.h"
#include "TestMain.h"
#include "db/Error.h"
#include "db/RowStore.h"
#include "db/ServerConnection.h"
#include "db/ServerStatement.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::errorOf;
using testsupport::TempServer;

namespace {

// Searches the keyword/value list in order and gives the first match. A keyword that is absent
// gives a null QString, which QCOMPARE treats as equal to an empty one, so a missing parameter and
// an empty value look the same to the callers here.
QString parameter(const std::vector<std::pair<QByteArray, QByteArray>>& parameters,
                  const char* keyword)
{
    for (const auto& [k, v] : parameters)
        if (k == keyword)
            return QString::fromUtf8(v);
    return QString();
}

// A local port nobody listens on: the system's pick, given back at once.
int closedPort()
{
    // Binding to port 0 lets the kernel choose a free port, and getsockname then reads the choice
    // back. The socket never calls listen, so a connection to that port is refused at once instead
    // of waiting for a timeout. If either call fails the result is 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port comes back in network byte order, hence ntohs.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The server ends the session (as a restart or a cut network would); true when the
// session noticed.
bool dropSession(const TempServer& server, db::ServerConnection& c)
{
    // The backend's pid has to be asked on the very session that is to be dropped; the order to
    // end it then goes through the server helper.
    db::ServerStatement pid(c, QStringLiteral("SELECT pg_backend_pid()"));
    if (!pid.step())
        return false;
    const qint64 backend = pid.int64At(0);
    // The pid statement is still alive when SELECT 1 runs below. A session in the middle of a
    // reading refuses another statement, and that error would pass here for a noticed drop, so the
    // reading is finished first.
    pid.exec();
    server.exec(QStringLiteral("SELECT pg_terminate_backend(?)"), {backend});
    // A client learns that its session is gone only when it uses it. Any error from this statement
    // counts as noticing, and the caller may then call open() for a new session.
    return !errorOf([&] { db::ServerStatement(c, QStringLiteral("SELECT 1")).exec(); }).isEmpty();
}

} // namespace

// Qt Test runs each private slot as a test, once per row when a slot of the same name with _data
// exists. The tests that need the cluster begin with LOVENTAR_REQUIRE_SERVER and make their own
// TempServer, so they can run alone. Only the test of the encryption rule for various hosts works
// without a server.
class TestDbServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row spoils one part of a good address, named by "change", and gives a piece of the
    // message expected for it. An unknown role gives the same reason as a wrong password, because
    // PostgreSQL does not tell a client that a role does not exist. The "schema" row leaves the
    // address intact and fails on a missing table.
    void aFailedConnectionGivesTheServersReasonAndNeverThePassword_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong password") << "password"
                                        << "password authentication failed";
        QTest::newRow("no such database") << "database"
                                          << "does not exist";
        QTest::newRow("no such role") << "role"
                                      << "password authentication failed";
        QTest::newRow("no server on the port") << "port"
                                               << "Connection refused";
        QTest::newRow("schema missing") << "schema"
                                        << "table 'zurnal' does not exist";
    }
    void aFailedConnectionGivesTheServersReasonAndNeverThePassword()
    {
        LOVENTAR_REQUIRE_SERVER();
        QFETCH(QString, change);
        QFETCH(QString, reason);
        TempServer server;
        // Only one of the two required tables is made. With a good address and password, as in the
        // "schema" row, open() therefore gets as far as the table check and fails on zurnal.
        server.exec(QStringLiteral("CREATE TABLE users (login varchar(50))"));
        db::ServerAddress address = server.address();
        QString password = QString::fromLatin1(TempServer::RolePassword);
        if (change == QLatin1String("password"))
            password = QStringLiteral("wexa-)(");
        else if (change == QLatin1String("database"))
            address.database += QStringLiteral("_gone");
        else if (change == QLatin1String("role"))
            address.role += QStringLiteral("_gone");
        else if (change == QLatin1String("port"))
            address.port = closedPort();
        db::ServerConnection c;
        c.setAddress(address);
        c.setPassword(password);
        c.setRequiredTables({QStringLiteral("users"), QStringLiteral("zurnal")});
        const QString message = errorOf([&] { c.open(); });
        // The name in the message is the one that was asked for, so in the "database" row it ends
        // in "_gone".
        QVERIFY2(message.startsWith(
                     QStringLiteral("Cannot connect to database '%1'").arg(address.database)),
                 qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        // Both passwords are looked for: the one sent and the role's real one. They differ only in
        // the "wrong password" row.
        QVERIFY(!message.contains(password));
        QVERIFY(!message.contains(QLatin1String(TempServer::RolePassword)));
        // This matters most in the "schema" row, where the server has accepted the login and the
        // connection must still not count as open.
        QVERIFY(!c.isConnected());
        // With the cause gone, the same connection opens.
        if (change == QLatin1String("schema")) {
            // The address, password and required tables are not set again: a failed open() keeps
            // them, and a second call is enough once the table is there.
            server.exec(QStringLiteral("CREATE TABLE zurnal (data timestamp)"));
            c.open();
            QVERIFY(c.isConnected());
        }
    }

    // An empty sslMode asks for the default, which depends on the host: verify-full for a remote
    // one, prefer for this machine. Remote hosts are accepted only with verify-full or verify-ca;
    // "require" is refused too, since it encrypts without demanding a check of the certificate. A
    // local host keeps even "disable".
    void offThisMachineOnlyAVerifiedTlsLinkIsTaken_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("sslMode");
        QTest::addColumn<QString>("used"); // empty: refused
        QTest::newRow("remote, default") << "journal.example.org"
                                         << ""
                                         << "verify-full";
        QTest::newRow("remote, verify-ca") << "10.1.2.3"
                                           << "verify-ca"
                                           << "verify-ca";
        QTest::newRow("remote, require") << "journal.example.org"
                                         << "require"
                                         << "";
        QTest::newRow("remote, prefer") << "journal.example.org"
                                        << "prefer"
                                        << "";
        QTest::newRow("remote, disable") << "192.168.0.5"
                                         << "disable"
                                         << "";
        // The name begins like a loopback address but is an ordinary DNS name that may lead
        // anywhere. A check of the "127." prefix alone would take it for local and let "disable"
        // through.
        QTest::newRow("remote, 127 lookalike") << "127.0.0.1.example.org"
                                               << "disable"
                                               << "";
        QTest::newRow("localhost") << "localhost"
                                   << ""
                                   << "prefer";
        QTest::newRow("loopback") << "127.0.0.1"
                                  << "disable"
                                  << "disable";
        QTest::newRow("loopback v6") << "::1"
                                     << ""
                                     << "prefer";
        // A host that begins with a slash is a directory of Unix sockets to libpq, so the link
        // stays on this machine. An empty host means the same directory, as the test checks below.
        QTest::newRow("socket") << "/var/run/postgresql"
                                << ""
                                << "prefer";
        QTest::newRow("default socket") << ""
                                        << ""
                                        << "prefer";
    }
    void offThisMachineOnlyAVerifiedTlsLinkIsTaken()
    {
        QFETCH(QString, host);
        QFETCH(QString, sslMode);
        QFETCH(QString, used);
        db::ServerAddress address;
        address.host = host;
        address.database = QStringLiteral("journal");
        address.role = QStringLiteral("clerk");
        address.sslMode = sslMode;
        address.caFile = QStringLiteral("/etc/loventar/ca.pem");
        db::ServerConnection c;
        c.setAddress(address);
        c.setPassword(QStringLiteral("s3cret-pass"));
        // The refusal comes from open() and is about the mode, not the network. The accepted rows
        // are judged by their connection parameters alone and connect to nothing, so the made-up
        // hosts do no harm.
        if (used.isEmpty()) {
            const QString message = errorOf([&] { c.open(); });
            QVERIFY2(message.contains(QLatin1String("is refused for a host off this machine")),
                     qPrintable(message));
            QVERIFY(!c.isConnected());
            return;
        }
        const auto parameters = c.connectionParameters();
        QCOMPARE(parameter(parameters, "sslmode"), used);
        QCOMPARE(parameter(parameters, "sslrootcert"), address.caFile);
        QCOMPARE(parameter(parameters, "host"),
                 host.isEmpty() ? QStringLiteral("/var/run/postgresql") : host);
        // The password must not travel in this list, neither under its own keyword nor inside
        // another value.
        for (const auto& [keyword, value] : parameters) {
            QVERIFY(keyword != "password");
            QVERIFY(!value.contains("s3cret"));
        }
        // Without a CA of the site's, a verified link trusts the system's authorities
        // (unless the account keeps libpq's own file).
        address.caFile.clear();
        c.setAddress(address);
        // Of the accepted rows only verify-full and verify-ca are looked at; prefer and disable
        // have no such fallback to check here. The file under the home directory is libpq's
        // default root certificate, and when it exists the expected path would differ, so the
        // comparison is left out.
        if (used.startsWith(QLatin1String("verify")) &&
            !QFile::exists(QDir::home().filePath(QStringLiteral(".postgresql/root.crt"))))
            QCOMPARE(parameter(c.connectionParameters(), "sslrootcert"),
                     QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    }

    // With the default mode a host name must lead to a full check of the certificate. The last row
    // proves that the check takes place: were the mode only "prefer", the connection would succeed
    // without a CA that knows the cluster's certificate.
    void aServerUnderAHostNameIsReachedOnlyOverAVerifiedLink_data()
    {
        QTest::addColumn<QString>("sslMode");
        QTest::addColumn<bool>("withCa");
        QTest::addColumn<QString>("reason"); // empty: connects, encrypted
        QTest::newRow("default, the site's CA") << "" << true << "";
        QTest::newRow("verify-ca, the site's CA") << "verify-ca" << true << "";
        // The system's authorities then, which never signed the test cluster's.
        QTest::newRow("default, no CA given") << "" << false << "certificate verify failed";
    }
    void aServerUnderAHostNameIsReachedOnlyOverAVerifiedLink()
    {
        LOVENTAR_REQUIRE_SERVER();
        if (qEnvironmentVariableIsEmpty("LOVENTAR_TEST_CA"))
            QSKIP("the test cluster has no certificate: this machine's name does not lead to it");
        QFETCH(QString, sslMode);
        QFETCH(bool, withCa);
        QFETCH(QString, reason);
        TempServer server;
        db::ServerAddress address = server.address();
        // The cluster's own address is replaced by a host name, because the rule for remote hosts
        // applies to the name given, even if it leads back to this machine.
        address.host = qEnvironmentVariable("LOVENTAR_TEST_TLS_HOST");
        address.sslMode = sslMode;
        if (withCa)
            address.caFile = qEnvironmentVariable("LOVENTAR_TEST_CA");
        db::ServerConnection c;
        c.setAddress(address);
        c.setPassword(QString::fromLatin1(TempServer::RolePassword));
        const QString message = errorOf([&] { c.open(); });
        if (!reason.isEmpty()) {
            QVERIFY2(message.contains(reason), qPrintable(message));
            QVERIFY(!c.isConnected());
            return;
        }
        QVERIFY2(message.isEmpty(), qPrintable(message));
        // Encryption is asked of the server itself: pg_stat_ssl has a row per backend, and the
        // filter picks this session's. PostgreSQL writes a true boolean as "t" in text form.
        db::ServerStatement ssl(
            c, QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
        QVERIFY(ssl.step());
        QCOMPARE(ssl.textAt(0), QStringLiteral("t"));
    }

    void placeholdersAreNumberedOnlyInTheSqlItself()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        auto c = server.connectAsRole();
        db::ServerStatement s(
            *c,
            QStringLiteral("SELECT :a || ':b?' || $$:c ?$$ || \"x:y\" /* :d ? /* :e */ */ -- :f ?\n"
                           "  || ?::text || :A || E'\\':g' FROM (SELECT 'v' AS \"x:y\") t"));
        // :A is the same parameter as :a, since names ignore case, so three placeholders make two
        // parameters. A lookup works with or without the colon, and a name that occurs only inside
        // a string gives 0, as numbers start from 1.
        QCOMPARE(s.parameterCount(), 2);
        QCOMPARE(s.parameterIndex(QStringLiteral("a")), 1);
        QCOMPARE(s.parameterIndex(QStringLiteral(":A")), 1);
        QCOMPARE(s.parameterIndex(QStringLiteral("b")), 0);
        s.bind(1, QStringLiteral("1"));
        s.bind(2, QStringLiteral("2"));
        QVERIFY(s.step());
        // The pieces join in this order: "1" for :a, ":b?" and ":c ?" as literal text, "v" from
        // the column x:y, "2" for the ?, "1" again for :A, and "':g" from the E'' string.
        QCOMPARE(s.textAt(0), QStringLiteral("1:b?:c ?v21':g"));
    }

    void valuesTravelBoundAndComeBackAsWritten()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        server.createSchema();
        auto c = server.connectAsRole();
        const QString tricky = QStringLiteral("О'Брайен; DROP TABLE users; --");
        // The column's limit of 50 counts characters, not bytes, so this value just fits although
        // it takes 100 bytes in UTF-8.
        const QString fifty = QString(50, QChar(0x0416)); // 50 Cyrillic letters, 100 bytes
        {
            db::ServerStatement insert(*c,
                                       QStringLiteral("INSERT INTO zurnal (data, vremdezur, sobyt, "
                                                      "users_login) VALUES (:d, :v, :s, :l)"));
            // Much of Europe moved its clocks forward that night and had no 02:30. The value must
            // still come back as the same wall-clock text, with no shift through a time zone.
            insert.bind(QStringLiteral("d"), QDateTime(QDate(2024, 3, 31), QTime(2, 30)));
            insert.bind(QStringLiteral("v"), fifty);
            // An invalid QVariant is bound as NULL and must come back as one, not as an empty
            // text.
            insert.bind(QStringLiteral("s"), QVariant());
            insert.bind(QStringLiteral("l"), tricky);
            QCOMPARE(insert.exec(), 1);
        }
        QVERIFY(!errorOf([&] {
                     db::ServerStatement tooLong(
                         *c, QStringLiteral("INSERT INTO zurnal (vremdezur) VALUES (?)"));
                     // The 51st character makes the server refuse the row; PostgreSQL raises an
                     // error here and does not cut the text short.
                     tooLong.bind(1, fifty + QLatin1Char('x'));
                     tooLong.exec();
                 }).isEmpty());
        db::ServerStatement read(*c, QStringLiteral("SELECT data, vremdezur, sobyt, users_login, "
                                                    "id FROM zurnal WHERE users_login = ?"));
        read.bind(1, tricky);
        QVERIFY(read.step());
        QCOMPARE(read.textAt(0), QStringLiteral("2024-03-31 02:30:00"));
        QCOMPARE(read.textAt(1), fifty);
        QVERIFY(read.isNull(2));
        QCOMPARE(read.valueAt(2), QVariant());
        QCOMPARE(read.textAt(3), tricky);
        QCOMPARE(read.valueAt(4).typeId(), int(QMetaType::LongLong));
        QVERIFY(!read.step());
        // The count also shows that the table is still there: had the DROP TABLE inside the login
        // been run as SQL, this query would fail.
        QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM users")).toLongLong(), 0);
    }

    void theResultsColumnsTellTheirKindAndSizeEvenWithoutRows()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        server.createSchema();
        auto c = server.connectAsRole();
        // The columns are described before any step, and WHERE false makes sure that no row can be
        // the source of the answers.
        db::ServerStatement s(*c, QStringLiteral("SELECT * FROM zurnal WHERE false"));
        QCOMPARE(s.columnCount(), 5);
        QStringList described;
        for (int i = 0; i < s.columnCount(); ++i)
            described << QStringLiteral("%1 %2 %3")
                             .arg(s.columnName(i))
                             .arg(s.isDateTimeColumn(i))
                             .arg(s.columnSize(i));
        // Each entry is the name, whether it is a date (1 or 0) and the size. The size is the
        // declared limit in characters, and 0 where the type has none, as for data and id.
        QCOMPARE(described, (QStringList{"data 1 0", "vremdezur 0 50", "sobyt 0 255",
                                         "users_login 0 50", "id 0 0"}));
        QVERIFY(s.columnTableOid(0) != 0);
        // Result columns count from 0 but the table's own columns from 1, so vremdezur, at 1 in
        // the result, is column 2 of zurnal.
        QCOMPARE(s.columnTableColumn(1), 2);
        QVERIFY(!s.step());
    }

    void rowsGoStraightIntoTheRowStore()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        server.createSchema();
        const int count = 3000; // more than one network packet's worth
        // Row g is dated g hours after the start of 2024. Its sobyt is NULL when g divides by 7
        // and otherwise holds g % 255 letters, so lengths vary from row to row and include the
        // empty text, as at g = 255.
        server.exec(
            QStringLiteral("INSERT INTO zurnal (data, vremdezur, sobyt, users_login) "
                           "SELECT timestamp '2024-01-01' + g * interval '1 hour', 'смена ' || g, "
                           "CASE WHEN g % 7 = 0 THEN NULL ELSE repeat('ж', g % 255) END, 'ivanov' "
                           "FROM generate_series(1, ?) g"),
            {count});
        server.exec(QStringLiteral(
            "INSERT INTO zurnal (data, sobyt) VALUES ('2024-05-06 07:08:09.5', 'дробь')"));
        auto c = server.connectAsRole();
        db::ServerStatement s(
            *c, QStringLiteral(
                    "SELECT id, data, vremdezur, sobyt, users_login FROM zurnal ORDER BY id"));
        db::RowStore store({db::FieldKind::DateTime, db::FieldKind::Text, db::FieldKind::Text});
        // The list gives the result column for each field of the store: field 0 takes data, field
        // 1 takes sobyt and field 2 takes vremdezur, deliberately out of the query's order. The
        // last argument is the column of the rowid, here id. The column users_login is selected
        // but not stored.
        s.readInto(store, {1, 3, 2},
                   {db::FieldKind::DateTime, db::FieldKind::Text, db::FieldKind::Text}, 0);
        QCOMPARE(store.count(), count + 1);
        const QList<QVariantList> ids =
            server.select(QStringLiteral("SELECT id FROM zurnal ORDER BY id"));
        // Store rows count from 0 and g from 1. Rows 6 and 1000 are g = 7 and g = 1001, both
        // multiples of 7 and so NULL; row 2999 is g = 3000, with 3000 % 255 = 195 letters.
        for (int r : {0, 6, 1000, count - 1}) {
            const int g = r + 1;
            QCOMPARE(store.rowid(r), ids[r][0].toLongLong());
            QCOMPARE(store.value(r, 0).toDateTime(),
                     QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(3600LL * g));
            QCOMPARE(store.value(r, 1),
                     g % 7 == 0 ? QVariant() : QVariant(QString(g % 255, QChar(0x0436))));
            QCOMPARE(store.value(r, 2).toString(), QStringLiteral("смена %1").arg(g));
        }
        // A date the row store keeps as the server wrote it, for a later comparison.
        QCOMPARE(store.storedCell(count, 0).bytes, QByteArray("2024-05-06 07:08:09.5"));
        // The session takes the next statement.
        db::ServerStatement next(*c, QStringLiteral("SELECT 1"));
        // The first statement is still in scope here, so readInto itself must have read its result
        // to the end.
        QVERIFY(next.step());
    }

    void aStatementThatFailsOrStopsHalfWayLeavesTheSessionUsable()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        auto c = server.connectAsRole();
        QVERIFY(errorOf([&] {
                    db::ServerStatement(*c, QStringLiteral("SELEC 1")).exec();
                }).contains(QLatin1String("syntax error")));
        QVERIFY(errorOf([&] {
                    // The divisor becomes zero at g = 500, in the middle of the series. The
                    // statement is valid and the error arises only as it runs, unlike the syntax
                    // error above.
                    db::ServerStatement s(
                        *c, QStringLiteral("SELECT 1 / (g - 500) FROM generate_series(1, 1000) g"));
                    while (s.step()) {
                    }
                }).contains(QLatin1String("division by zero")));
        {
            // A million rows cannot have been used up by one step, so the statement is certainly
            // in mid-reading when the next one is tried. The inner block matters: leaving it
            // destroys the statement, which has to free the session for the SELECT 3 below.
            db::ServerStatement big(*c,
                                    QStringLiteral("SELECT g FROM generate_series(1, 1000000) g"));
            QVERIFY(big.step());
            QCOMPARE(big.int64At(0), 1);
            // One reading at a time on a session.
            QVERIFY(errorOf([&] {
                        db::ServerStatement(*c, QStringLiteral("SELECT 2")).exec();
                    }).contains(QLatin1String("still reading")));
        } // abandoned after one row
        db::ServerStatement after(*c, QStringLiteral("SELECT 3"));
        QVERIFY(after.step());
        QCOMPARE(after.int64At(0), 3);
    }

    void aTransactionRollsBackUnlessCommitted()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        server.createSchema();
        auto c = server.connectAsRole();
        // The statement lives only inside the lambda, so it is gone before the transaction around
        // it commits or rolls back.
        auto insert = [&](const QString& login) {
            db::ServerStatement s(*c, QStringLiteral("INSERT INTO users (login) VALUES (?)"));
            s.bind(1, login);
            s.exec();
        };
        {
            // Leaving the block without commit() destroys the transaction object, and that rolls
            // the insert back.
            db::ServerTransaction t(*c);
            insert(QStringLiteral("gone"));
        }
        {
            db::ServerTransaction t(*c);
            insert(QStringLiteral("kept"));
            t.commit();
        }
        // The unique login: the second one fails and the transaction leaves nothing.
        QVERIFY(errorOf([&] {
                    // The second insert throws before commit() is reached, and unwinding destroys
                    // the transaction. "other" was inserted without an error, yet it goes as well,
                    // which the list of logins below confirms.
                    db::ServerTransaction t(*c);
                    insert(QStringLiteral("other"));
                    insert(QStringLiteral("kept"));
                    t.commit();
                }).contains(QLatin1String("duplicate key")));
        QCOMPARE(server.select(QStringLiteral("SELECT login FROM users")),
                 (QList<QVariantList>{{QStringLiteral("kept")}}));
    }

    void aSessionTheServerDroppedIsMadeAgainByTheNextOpen()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        auto c = server.connectAsRole();
        // The failed statement inside dropSession has already shown the connection that its
        // session is lost; open() on the same object then makes a new one.
        QVERIFY(dropSession(server, *c));
        c->open();
        db::ServerStatement again(*c, QStringLiteral("SELECT 1"));
        QVERIFY(again.step());
    }

    void aReadTextIsPreparedOncePerSessionAndTheirNumberStaysBounded()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        server.createSchema();
        auto c = server.connectAsRole();
        const QString text = QStringLiteral("SELECT * FROM zurnal WHERE users_login = ?");
        // pg_prepared_statements lists only the current session's statements, so the count must
        // run on the same connection. It holds the text as the server got it, which is why the
        // caller looks for $1 in place of the ?. A result of -1 means that no row came back.
        auto prepared = [&](const QString& statement) {
            db::ServerStatement s(
                *c,
                QStringLiteral("SELECT count(*) FROM pg_prepared_statements WHERE statement = ?"));
            s.bind(1, statement);
            return s.step() ? s.int64At(0) : -1;
        };
        // The text is the same in all three rounds and only the bound login changes, so one
        // prepared statement must serve them all.
        for (const char* login : {"ivanov", "petrov", "ivanov"}) {
            db::ServerStatement read(*c, text);
            QCOMPARE(read.columnCount(), 5);
            read.bind(1, QString::fromLatin1(login));
            read.exec();
        }
        QCOMPARE(prepared(QStringLiteral("SELECT * FROM zurnal WHERE users_login = $1")), 1);

        // Described before the session let its prepared statements go: it still runs.
        db::ServerStatement early(*c, QStringLiteral("SELECT 'early' AS n"));
        QCOMPARE(early.columnCount(), 1);
        // The bound is included, so the loop runs MaxPrepared + 1 times, each with a text of its
        // own. That is one more than the session may keep, which forces it to let statements go
        // while "early" is still waiting to run.
        for (int k = 0; k <= db::ServerConnection::MaxPrepared; ++k) {
            db::ServerStatement other(*c, QStringLiteral("SELECT %1 AS n").arg(k));
            QCOMPARE(other.columnCount(), 1);
            QVERIFY(other.step());
            QCOMPARE(other.int64At(0), k);
        }
        QVERIFY(early.step());
        QCOMPARE(early.textAt(0), QStringLiteral("early"));
        // Ends the reading of "early", which stays in scope; the count below could not run on a
        // session that is still reading.
        early.exec();
        db::ServerStatement count(*c,
                                  QStringLiteral("SELECT count(*) FROM pg_prepared_statements"));
        QVERIFY(count.step());
        QVERIFY2(count.int64At(0) <= db::ServerConnection::MaxPrepared,
                 qPrintable(count.textAt(0)));
    }

    void aPreparedTextIsPreparedAgainInANewSessionAndAfterItsTableChanged()
    {
        LOVENTAR_REQUIRE_SERVER();
        TempServer server;
        server.createSchema();
        server.exec(QStringLiteral("INSERT INTO users (login) VALUES ('ivanov')"));
        auto c = server.connectAsRole();
        const QString text = QStringLiteral("SELECT * FROM users");
        // Asking for the columns before the step makes the statement rely on its description,
        // which is what goes stale when the table changes. The login is the third column of users.
        // A missing or different row gives -1, which cannot be mistaken for a number of columns.
        auto columnsRead = [&] {
            db::ServerStatement s(*c, text);
            const int columns = s.columnCount();
            return s.step() && s.textAt(2) == QLatin1String("ivanov") ? columns : -1;
        };
        QCOMPARE(columnsRead(), 4);

        QVERIFY(dropSession(server, *c));
        c->open();
        QCOMPARE(columnsRead(), 4); // the new session has never seen the text

        // A column added under the prepared text: the run that meets it fails with the
        // server's reason, the next one reads the table as it now is.
        server.exec(QStringLiteral("ALTER TABLE users ADD COLUMN note text"));
        // PostgreSQL will not run a prepared statement whose result columns have changed. The
        // failure must also make the connection drop its old preparation, or the second call would
        // fail in the same way instead of finding 5 columns.
        QVERIFY(!errorOf([&] { columnsRead(); }).isEmpty());
        QCOMPARE(columnsRead(), 5);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it is included
// here, after the complete class.
LOVENTAR_TEST_MAIN(TestDbServer)
#include "test_dbserver.moc"
