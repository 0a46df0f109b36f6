#pragma once

#include <QTextStream>

namespace tool {

class Installation;

// Whether the installation's loventar.ini names a database server ([Server] Database).
bool namesServer(const Installation& installation);

// The check command's part for a server: connects as the program does (its role,
// DatabasePassword, the program's tables) and counts the rows. Throws with the
// engine's reason when that fails; returns the exit code otherwise.
int checkServer(const Installation& installation, QTextStream& out);

} // namespace tool
