#pragma once

class QTextStream;

// One login of a user among 10,000, as the login dialog's "Да" does it: the users
// table read and the lookup, the password's hash verified, and the user's journal of
// 5,000 rows opened. Prints its figures to out.
void benchLogin(QTextStream& out);
