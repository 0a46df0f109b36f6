/*
 * Examines an open journal and returns its problems and row counts as one value. JournalCheck::of
 * looks for damage and schema problems first and counts rows only if there are none, turning
 * database errors from the schema check and the counts into damage entries.
 */
#include "JournalCheck.h"

#include "DatabaseFile.h"
#include "Schema.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/SqlStatement.h"

namespace tool {
namespace {

qint64 count(db::Connection& connection, const char* sql)
{
    db::SqlStatement statement(connection, QString::fromLatin1(sql));
    const qint64 n = statement.step() ? statement.int64At(0) : 0;
    statement.exec();
    return n;
}

} // namespace

QString JournalCheck::firstProblems(int count) const
{
    // With two damage entries, four schema problems and a count of 3, the text holds both damage
    // entries and the first schema problem.
    return (damage + schemaProblems).mid(0, count).join(QStringLiteral("; "));
}

JournalCheck JournalCheck::of(db::Connection& connection)
{
    JournalCheck check;
    if (!connection.isServer())
        check.damage = integrityProblems(connection, 10);
    try {
        check.schemaProblems = schema::problems(connection);
    } catch (const db::Error& e) {
        check.damage << QString::fromUtf8(e.what());
    }
    // The counts need the tables and columns just checked. Returning here leaves them at -1, which
    // tells "not counted" from a real 0.
    if (!check.sound())
        return check;
    // If a query fails midway, the counts already taken stay, the rest remain -1, and the added
    // damage makes sound() false.
    try {
        check.users = count(connection, "SELECT count(*) FROM users");
        check.entries = count(connection, "SELECT count(*) FROM zurnal");
        check.entriesWithoutUser =
            count(connection,
                  "SELECT count(*) FROM zurnal WHERE users_login IS NOT NULL AND users_login <> ''"
                  " AND users_login NOT IN (SELECT login FROM users WHERE login IS NOT NULL)");
        // The file's column may hold an empty text where the server's holds NULL.
        check.entriesWithoutDate =
            count(connection, connection.isServer()
                                  ? "SELECT count(*) FROM zurnal WHERE data IS NULL"
                                  : "SELECT count(*) FROM zurnal WHERE data IS NULL OR data = ''");
        check.entriesWithoutOwner =
            count(connection,
                  "SELECT count(*) FROM zurnal WHERE users_login IS NULL OR users_login = ''");
    } catch (const db::Error& e) {
        check.damage << QString::fromUtf8(e.what());
    }
    return check;
}

} // namespace tool
