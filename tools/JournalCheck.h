#pragma once

#include <QString>
#include <QStringList>

namespace db {
class Connection;
}

namespace tool {

// What "check" finds in a journal file: the engine's integrity check, the program's
// schema, and counts worth an administrator's eye.
struct JournalCheck
{
    QStringList damage;         // the integrity check's first problems
    QStringList schemaProblems; // missing tables, columns, indexes
    qint64 users = -1;
    qint64 entries = -1;
    qint64 entriesWithoutUser = -1; // login that no user has (left by a deletion)
    qint64 entriesWithoutDate = -1;
    qint64 entriesWithoutOwner = -1;

    bool sound() const { return damage.isEmpty() && schemaProblems.isEmpty(); }
    // The first problems, damage first, as one text for a message.
    QString firstProblems(int count = 3) const;

    static JournalCheck of(db::Connection& connection);
    // Only the schema (cheap: no page beyond the schema is read).
    static QStringList schemaProblemsOf(db::Connection& connection);
};

} // namespace tool
