#include "db/ServerConnection.h"

#include "db/engine/ServerEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace db {

namespace {

// libpq's messages come with a severity prefix, trailing newlines and sometimes one
// line per address tried: one line reads better in a dialog and a log.
QString oneLine(const char* text)
{
    QString message = QString::fromUtf8(text ? text : "").trimmed();
    message.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = message.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) {
        line = line.trimmed();
        for (const char* prefix : {"ERROR:", "FATAL:"})
            if (line.startsWith(QLatin1String(prefix)))
                line = line.mid(static_cast<qsizetype>(qstrlen(prefix))).trimmed();
    }
    return lines.join(QStringLiteral("; "));
}

// Debian's libpq looks for the server's socket here when no host is given.
const char* const DefaultSocketFolder = "/var/run/postgresql";
// The authorities the system trusts, one file (Debian's ca-certificates).
const char* const SystemAuthorities = "/etc/ssl/certs/ca-certificates.crt";

struct ConnGuard
{
    PGconn* handle = nullptr;
    ~ConnGuard()
    {
        if (handle)
            PQfinish(handle);
    }
};

bool isLoopbackAddress(const QString& host)
{
    if (host == QLatin1String("::1") || host == QLatin1String("[::1]"))
        return true;
    // 127.0.0.0/8, written as four decimal parts.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.first() != QLatin1String("127"))
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return false;
    }
    return true;
}

} // namespace

void throwServerError(const PGconn* connection, const PGresult* result, const QString& doing)
{
    QString message;
    int code = 0;
    if (result) {
        // unique_violation: a duplicate of a unique value, as SQLite reports it.
        if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            state && qstrcmp(state, "23505") == 0)
            code = Error::UniqueCode;
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
        message = primary ? QString::fromUtf8(primary) : oneLine(PQresultErrorMessage(result));
        if (detail)
            message += QStringLiteral(" (%1)").arg(QString::fromUtf8(detail));
    }
    if (message.isEmpty() && connection)
        message = oneLine(PQerrorMessage(connection));
    if (message.isEmpty())
        message = QStringLiteral("the server gave no reason");
    if (!doing.isEmpty())
        message = doing + QStringLiteral(": ") + message;
    throw Error(message.toStdString(), code);
}

QString ServerAddress::describe() const
{
    QString where = host.isEmpty() ? QStringLiteral("the local socket") : host;
    if (port > 0)
        where += host.isEmpty() ? QStringLiteral(" (port %1)").arg(port)
                                : QLatin1Char(':') + QString::number(port);
    QString text = QStringLiteral("database '%1'").arg(database);
    if (!role.isEmpty())
        text += QStringLiteral(" as '%1'").arg(role);
    return text + QStringLiteral(" on ") + where;
}

bool ServerAddress::isLocal() const
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')))
        return true;
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           isLoopbackAddress(host);
}

ServerConnection::ServerConnection() = default;

ServerConnection::~ServerConnection()
{
    close();
}

std::vector<std::pair<QByteArray, QByteArray>> ServerConnection::connectionParameters() const
{
    std::vector<std::pair<QByteArray, QByteArray>> parameters;
    auto add = [&](const char* keyword, const QString& value) {
        parameters.emplace_back(QByteArray(keyword), value.toUtf8());
    };

    if (address_.port < 0)
        throw Error(QStringLiteral("Cannot connect to %1: no usable port is given")
                        .arg(address_.describe())
                        .toStdString());
    QString sslMode = address_.sslMode.trimmed().toLower();
    if (!address_.isLocal()) {
        // The journal and the role's password cross the network: only a link whose
        // server proves who it is will do.
        if (sslMode.isEmpty())
            sslMode = QStringLiteral("verify-full");
        if (sslMode != QLatin1String("verify-full") && sslMode != QLatin1String("verify-ca"))
            throw Error(
                QStringLiteral("Cannot connect to %1: SSL mode '%2' is refused for a host off this "
                               "machine; use verify-full or verify-ca")
                    .arg(address_.describe(), address_.sslMode)
                    .toStdString());
    } else if (sslMode.isEmpty()) {
        sslMode = QStringLiteral("prefer");
    }

    // Every keyword is given, so that no PG* variable of the environment redirects
    // the session or weakens its link.
    add("host", address_.host.isEmpty() ? QString::fromLatin1(DefaultSocketFolder) : address_.host);
    if (address_.port > 0)
        add("port", QString::number(address_.port));
    add("dbname", address_.database);
    if (!address_.role.isEmpty())
        add("user", address_.role);
    add("sslmode", sslMode);
    if (!address_.caFile.isEmpty()) {
        add("sslrootcert", address_.caFile);
    } else if (sslMode.startsWith(QLatin1String("verify"))) {
        // libpq 15 looks for the authority only in the account's own file; without
        // one, a certificate from an authority the system trusts is checked against
        // the system's bundle.
        const QString own = QDir::home().filePath(QStringLiteral(".postgresql/root.crt"));
        if (!QFileInfo::exists(own) && QFileInfo::exists(QString::fromLatin1(SystemAuthorities)))
            add("sslrootcert", QString::fromLatin1(SystemAuthorities));
    }
    add("connect_timeout", QString::number(ConnectTimeoutSec));
    add("client_encoding", QStringLiteral("UTF8"));
    // Dates come back as "YYYY-MM-DD HH:MM:SS", the form the row store keeps as a number.
    add("options", QStringLiteral("-c DateStyle=ISO,YMD"));
    const QString application = QCoreApplication::applicationName();
    if (!application.isEmpty())
        add("fallback_application_name", application);
    return parameters;
}

void ServerConnection::open()
{
    // A session the server dropped (a restart, the network) is made again, as a
    // missing file is looked for again on every open.
    if (handle_ && PQstatus(handle_) == CONNECTION_BAD)
        close();
    if (handle_)
        return;
    if (address_.database.isEmpty())
        throw Error(QStringLiteral("No database is given for the server").toStdString());
    const QString what = QStringLiteral("Cannot connect to %1").arg(address_.describe());

    auto parameters = connectionParameters();
    const QByteArray password = password_.toUtf8();
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : parameters) {
        keywords.push_back(keyword.constData());
        values.push_back(value.constData());
    }
    if (!password.isEmpty()) {
        keywords.push_back("password");
        values.push_back(password.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    ConnGuard guard;
    guard.handle = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (!guard.handle)
        throw Error((what + QStringLiteral(": out of memory")).toStdString());
    if (PQstatus(guard.handle) != CONNECTION_OK)
        throw Error(
            (what + QStringLiteral(": ") + oneLine(PQerrorMessage(guard.handle))).toStdString());
    if (!address_.isLocal() && !PQsslInUse(guard.handle))
        throw Error((what + QStringLiteral(": the link is not encrypted")).toStdString());

    for (const QString& table : requiredTables_) {
        const QByteArray name = table.toUtf8();
        const char* values1[] = {name.constData()};
        const ServerResult result(PQexecParams(
            guard.handle, "SELECT pg_catalog.to_regclass(pg_catalog.quote_ident($1)) IS NOT NULL",
            1, nullptr, values1, nullptr, nullptr, 0));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1)
            throwServerError(guard.handle, result.get(), what);
        const bool exists = QByteArray(PQgetvalue(result.get(), 0, 0)) == "t";
        if (!exists)
            throw Error(
                (what + QStringLiteral(": table '%1' does not exist").arg(table)).toStdString());
    }

    handle_ = guard.handle;
    guard.handle = nullptr;
}

void ServerConnection::close() noexcept
{
    if (!handle_)
        return;
    PQfinish(handle_);
    handle_ = nullptr;
    reader_ = nullptr;
    prepared_.clear(); // the server forgot them with the session
    preparedStale_ = false;
}

void ServerConnection::execute(const char* sql)
{
    PGconn* h = handle();
    if (reader_)
        throw Error("Another statement is still reading rows on this connection");
    const ServerResult result(PQexec(h, sql));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        forgetPrepared();
        throwServerError(h, result.get(), QString());
    }
}

ServerConnection::Prepared ServerConnection::prepared(const QByteArray& sql, int parameterCount)
{
    if (!preparedStale_) {
        const auto found = prepared_.constFind(sql);
        if (found != prepared_.constEnd())
            return found.value();
    }
    PGconn* h = handle();
    if (reader_)
        throw Error("Another statement is still reading rows on this connection");
    if (preparedStale_ || prepared_.size() >= MaxPrepared) {
        // Texts made up as the program runs (a filter per column set) must not pile
        // up on the server for the session's whole life, nor stale ones stay.
        if (!prepared_.isEmpty()) {
            const ServerResult dropped(PQexec(h, "DEALLOCATE ALL"));
            if (PQresultStatus(dropped.get()) != PGRES_COMMAND_OK)
                throwServerError(h, dropped.get(), QString());
            prepared_.clear();
        }
        preparedStale_ = false;
    }
    Prepared p;
    p.name = "loventar_" + QByteArray::number(++preparedCount_);
    const ServerResult made(
        PQprepare(h, p.name.constData(), sql.constData(), parameterCount, nullptr));
    if (PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
        forgetPrepared();
        throwServerError(h, made.get(), QString());
    }
    p.description.reset(PQdescribePrepared(h, p.name.constData()), [](PGresult* r) { PQclear(r); });
    if (PQresultStatus(p.description.get()) != PGRES_COMMAND_OK) {
        forgetPrepared();
        throwServerError(h, p.description.get(), QString());
    }
    prepared_.insert(sql, p);
    return p;
}

pg_conn* ServerConnection::handle() const
{
    if (!handle_)
        throw Error("Database is not connected");
    return handle_;
}

} // namespace db
