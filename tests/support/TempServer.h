#pragma once

#include "db/ServerConnection.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>

namespace testsupport {

class TempInstall;

// A database of its own on the test cluster that scripts/with-server.sh starts
// (PGHOST, PGPORT, PGUSER a superuser, PGPASSWORD), with a login role of its own
// for the program: made by the constructor, dropped with every session on it by
// the destructor, so tests running side by side never meet. Nothing is mocked.
//
//     LOVENTAR_REQUIRE_SERVER();
//     testsupport::TempServer server;      // empty database
//     server.createSchema();               // the companion tool's schema and grants
//     server.writeSettings(install);       // [Server] in the install's loventar.ini
class TempServer
{
public:
    // The program's role's password: the shipped DatabasePassword, as a site would set it.
    static constexpr const char* RolePassword = "wexa-()";

    // Whether the tests run beside a cluster.
    static bool available();

    TempServer();
    ~TempServer();
    TempServer(const TempServer&) = delete;
    TempServer& operator=(const TempServer&) = delete;

    QString database() const { return database_; }
    QString role() const { return role_; }
    // The program's address (its role) and the owner's (the cluster's superuser).
    db::ServerAddress address() const;
    db::ServerAddress ownerAddress() const;

    // The tables through the companion tool's code, as owner, with the role's rights.
    void createSchema();
    // The [Server] group pointing at this database, in the install's loventar.ini.
    void writeSettings(const TempInstall& install) const;

    // Sessions on this database; opened; the caller owns them.
    std::unique_ptr<db::ServerConnection> connectAsRole() const;
    std::unique_ptr<db::ServerConnection> connectAsOwner() const;

    // Any SQL with bound values ("?" or ":name"), as owner.
    int exec(const QString& sql, const QVariantList& values = {}) const;
    QList<QVariantList> select(const QString& sql, const QVariantList& values = {}) const;
    QVariant scalar(const QString& sql, const QVariantList& values = {}) const;

private:
    std::unique_ptr<db::ServerConnection> clusterSession() const;
    QString database_;
    QString role_;
};

} // namespace testsupport

// Fails a server-side test when it runs beside a cluster, skips it when it does not
// (a test program started by hand without scripts/with-server.sh).
#define LOVENTAR_REQUIRE_SERVER()                                                                  \
    do {                                                                                           \
        if (!testsupport::TempServer::available()) {                                               \
            if (qEnvironmentVariable("LOVENTAR_TEST_SERVER") == QLatin1String("1"))                \
                QFAIL("the test cluster's PGHOST/PGPORT/PGUSER/PGPASSWORD are missing");           \
            QSKIP("no database server: run through scripts/with-server.sh");                       \
        }                                                                                          \
    } while (false)
