#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace db {

// Where a database server is and who we are there. The password is kept apart (see
// ServerConnection::setPassword) so that this can be shown and logged whole.
struct ServerAddress
{
    // A host name or address, or a folder holding the server's socket ("/run/postgresql").
    // Empty: libpq's default socket on this machine.
    QString host;
    int port = 0; // 0: the server's default port; below 0: none that can be used
    QString database;
    QString role;
    // libpq's sslmode. Empty: "verify-full" for a host off this machine, libpq's
    // "prefer" on it. Off this machine only "verify-full" and "verify-ca" are taken.
    QString sslMode;
    // The certificate (PEM) of the authority that signed the server's certificate,
    // for a private CA. Empty: libpq's own ~/.postgresql/root.crt when the account has
    // one, else the authorities the system trusts (/etc/ssl/certs/ca-certificates.crt).
    QString caFile;

    // "database 'journal' as 'clerk' on db.example:5432", for messages.
    QString describe() const;
    // True for the socket, "localhost" and loopback addresses: no wire leaves the machine.
    bool isLocal() const;
};

// A session on a PostgreSQL server through libpq, shaped like the file's Connection:
// the inputs first, then open() connects or throws db::Error, and the tables the
// caller names must exist there, so that a server without the schema fails here
// and not on the first query.
class ServerConnection
{
public:
    ServerConnection();
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    void setAddress(const ServerAddress& address) { address_ = address; }
    const ServerAddress& address() const { return address_; }
    // Given to libpq as a keyword of its own, never inside a connection string.
    // Empty: libpq's own sources (PGPASSWORD, ~/.pgpass).
    void setPassword(const QString& password) { password_ = password; }
    // Tables open() checks for; none: any database will do.
    void setRequiredTables(const QStringList& tables) { requiredTables_ = tables; }

    // Connects if not connected (does nothing otherwise). Throws db::Error.
    void open();
    void close() noexcept;
    bool isConnected() const noexcept { return handle_ != nullptr; }

    // Runs SQL without values and without results (BEGIN, schema). Throws db::Error.
    void execute(const char* sql);

    // The keyword/value pairs open() gives libpq, without the password. Throws
    // db::Error when the address asks for an unencrypted link off this machine.
    std::vector<std::pair<QByteArray, QByteArray>> connectionParameters() const;

    // Internal: the raw handle for ServerStatement. Throws when closed.
    pg_conn* handle() const;
    // Internal: the statement still reading rows, if any (one at a time on a session).
    void* reader() const { return reader_; }
    void setReader(void* statement) { reader_ = statement; }
    // Internal: a statement prepared on this session under a name of its own, with
    // the description of its result. A dataset re-opened with the same text (every
    // keystroke of a login typed into a filter) then costs one round trip to the
    // server, as a plain query does, instead of three (prepare, describe, run).
    struct Prepared
    {
        QByteArray name;
        std::shared_ptr<pg_result> description;
    };
    // The one for this text, prepared and described now if the session has none.
    // Throws db::Error.
    Prepared prepared(const QByteArray& sql, int parameterCount);
    // After any failure on the session: a table may have gone, come back or changed
    // its columns, which a kept description would hide. Every text is prepared and
    // described anew from the next one on.
    void forgetPrepared() noexcept { preparedStale_ = true; }
    static constexpr int MaxPrepared = 64;

private:
    ServerAddress address_;
    QString password_;
    QStringList requiredTables_;
    static constexpr int ConnectTimeoutSec = 10;
    pg_conn* handle_ = nullptr;
    void* reader_ = nullptr;
    QHash<QByteArray, Prepared> prepared_;
    int preparedCount_ = 0;
    bool preparedStale_ = false;
};

} // namespace db
