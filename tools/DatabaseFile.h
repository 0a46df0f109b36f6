#pragma once

#include "FileAccess.h"
#include "db/Connection.h"

#include <QString>

namespace tool {

// The schema of the supplied file (DESIGN.md "Stored data"). Kept here, in one
// place: the create command, the tests' temporary installations and the benchmark
// all build their files through createDatabase().
extern const char* const SchemaSql;

// Creates a new SQLCipher file keyed with the password and holding the schema.
// Refuses to overwrite an existing file. The file is built under a temporary name
// beside the target and renamed into place at the end, so a failure leaves nothing
// half-made. Creates the target's folder if needed. Throws db::Error.
// New files get 4 KiB cipher pages; the benchmark and the tests also make the 1 KiB
// files of earlier versions.
// The file is owner-only unless `access` shares it with a group; a folder made on
// the way gets the matching folder mode.
void createDatabase(const QString& file, const QString& password,
                    int cipherPageSize = db::Connection::NewFileCipherPageSize,
                    const FileAccess& access = FileAccess());

} // namespace tool
