#pragma once

#include "db/engine/Internal.h"

// Private to src/db: the one place that includes libpq's header for the layer's sources.
#include "db/Error.h"

#include <QString>
#include <libpq-fe.h>
#include <memory>

namespace db {

struct ResultDeleter
{
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
// A result of libpq's, cleared when it goes.
using ServerResult = std::unique_ptr<PGresult, ResultDeleter>;

// "<doing>: <server message>" as a db::Error. The server's and libpq's messages name
// the failure, the host and the role, never the password.
[[noreturn]] void throwServerError(const PGconn* connection, const PGresult* result,
                                   const QString& doing);

} // namespace db
