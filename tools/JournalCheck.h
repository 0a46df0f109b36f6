#pragma once

#include <QString>
#include <QStringList>

namespace db {
class Connection;
}

namespace tool {

// What "check" finds in a journal on either engine: the file's integrity check (the
// server keeps its own), the schema (Schema.h), and counts worth an administrator's
// eye.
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
};

} // namespace tool
