#pragma once

// The journal on a PostgreSQL server for the benchmark: the cluster named by the
// environment (PGHOST, PGPORT, PGUSER a superuser, PGPASSWORD, as
// scripts/with-server.sh gives them), a database and a login role of the
// benchmark's own there, and libpq alone reading the same SQL as the baseline.

#include "Baseline.h"
#include "Measure.h"
#include "db/ServerConnection.h"

#include <QString>
#include <QTextStream>
#include <memory>

namespace bench {

// A database of the cluster the environment names, as its superuser (PGUSER).
db::ServerAddress clusterAddress(const QString& database);

// Empty when the environment names a cluster, else what is missing.
QString serverMissing();

// The journal's database on the cluster (made and filled unless a database of that
// name already holds the tables), its role, and the [Server] group in the folder's
// loventar.ini that points the data module at it. The role's password is the
// DatabasePassword given. Throws db::Error.
void prepareServerJournal(const QString& folder, const QString& database, const QString& password,
                          const Journal& journal, QTextStream& out);

// libpq alone on the folder's database, connected the way the data module connects
// (same address, same link) before any clock starts.
std::unique_ptr<Baseline> openServerBaseline(const QString& folder);

} // namespace bench
