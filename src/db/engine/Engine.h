#pragma once

#include "db/engine/Internal.h"

// Private to src/db: the one place that includes sqlite3.h for the layer's sources.
#include "db/Error.h"

#include <QString>
#include <sqlite3.h>

namespace db {

// "<doing>: <engine message>" as a db::Error with the engine's extended code.
[[noreturn]] void throwEngineError(sqlite3* handle, int rc, const QString& doing);
[[noreturn]] void throwError(const QString& message, int code = 0);

} // namespace db
