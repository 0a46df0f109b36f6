/*
 * Forwards every statement call to one of two engine statements. The constructor opens the
 * connection, asks which engine it is on and fills either server_ or file_; later calls test
 * server_ to pick the target. Snapshot holds a transaction on the connection's session from
 * constructor to destructor, so the connection must outlive it.
 */
#include "db/SqlStatement.h"

#include "db/Connection.h"
#include "db/ServerStatement.h"
#include "db/Statement.h"
#include "db/engine/Session.h"

namespace db {

// Each call goes to the engine's own statement.
#define LOVENTAR_EITHER(call) (server_ ? server_->call : file_->call)

SqlStatement::SqlStatement(Connection& connection, const QString& sql)
{
    // If opening or preparing throws, the object never exists, so the other methods can count on
    // one of the two pointers being set.
    connection.open();
    if (connection.isServer())
        server_ = std::make_unique<ServerStatement>(*connection.server(), sql);
    else
        file_ = std::make_unique<Statement>(connection, sql);
}

SqlStatement::~SqlStatement() = default;

void SqlStatement::bind(int index, const QVariant& value)
{
    LOVENTAR_EITHER(bind(index, value));
}

bool SqlStatement::step()
{
    return LOVENTAR_EITHER(step());
}

int SqlStatement::exec()
{
    return LOVENTAR_EITHER(exec());
}

void SqlStatement::reset()
{
    LOVENTAR_EITHER(reset());
}

int SqlStatement::columnCount()
{
    return LOVENTAR_EITHER(columnCount());
}

bool SqlStatement::isNull(int column) const
{
    return LOVENTAR_EITHER(isNull(column));
}

qint64 SqlStatement::int64At(int column) const
{
    return LOVENTAR_EITHER(int64At(column));
}

QString SqlStatement::textAt(int column) const
{
    return LOVENTAR_EITHER(textAt(column));
}

const char* SqlStatement::utf8At(int column, int& length) const
{
    return LOVENTAR_EITHER(utf8At(column, length));
}

#undef LOVENTAR_EITHER

Snapshot::Snapshot(Connection& connection) : session_(connection.session())
{
    connection.open();
    session_.beginSnapshot();
}

Snapshot::~Snapshot()
{
    session_.rollback();
}

} // namespace db
