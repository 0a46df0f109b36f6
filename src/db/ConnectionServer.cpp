// The connection's server side: the file's Connection stays the one object the
// datasets and the data module hold, whichever engine is behind it.

#include "db/Connection.h"
#include "db/ServerConnection.h"
#include "db/engine/FileSession.h"
#include "db/engine/ServerSession.h"

namespace db {

void Connection::setServer(const ServerAddress& address, const QStringList& requiredTables)
{
    close();
    session_.reset();
    server_ = std::make_unique<ServerConnection>();
    server_->setAddress(address);
    server_->setRequiredTables(requiredTables);
}

void Connection::setFile()
{
    close();
    session_.reset();
    server_.reset();
}

bool Connection::isConnected() const noexcept
{
    return server_ ? server_->isConnected() : handle_ != nullptr;
}

void Connection::openServer()
{
    server_->setPassword(password_);
    const bool wasConnected = server_->isConnected();
    server_->open();
    // A new session may see other tables than the one before it.
    if (!wasConnected && session_)
        static_cast<ServerSession&>(*session_).forget();
    if (!wasConnected) {
        openWantedReader();
        runOpenedHook();
    }
}

void Connection::closeServer() noexcept
{
    if (server_)
        server_->close();
}

Session& Connection::session()
{
    if (!session_) {
        if (server_)
            session_ = std::make_unique<ServerSession>(*server_);
        else
            session_ = std::make_unique<FileSession>(*this);
    }
    return *session_;
}

} // namespace db

namespace db {

QString Connection::rowIdentityColumn()
{
    return session().identityColumn();
}

} // namespace db
