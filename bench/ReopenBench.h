#pragma once

class QString;
class QTextStream;

// Re-opening the journal on the same connection, as the administrator's window does
// it (one user's journal per keystroke, the all-users view again): time and the
// process's minor page faults per re-open of the program's journal query, against
// the same open by a dataset made afresh for every open (its rows in fresh memory,
// same connection and page cache). Prints its figures to out. The data module's
// folder must be set already.
void benchReopens(const QString& login, int trials, QTextStream& out);
