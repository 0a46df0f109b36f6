/*
 * Reads users and journal entries from CSV exports, checks them completely, and only then writes
 * them to the journal in one transaction. Rows pass from readCsv through columnsOf and Limits into
 * plain lists; execute settles logins held twice and hashes plain passwords before it opens the
 * database. A fault found on the way is thrown as ToolError ahead of the commit. The order of
 * checks, hashing, lock, lookup of existing logins, inserts and commit is therefore what keeps a
 * failed import from leaving rows behind.
 */
#include "ImportCommand.h"

#include "MdbCsv.h"
#include "Schema.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"
#include "security/PasswordHash.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QVariant>

namespace tool {
namespace {

MdbCsv readCsv(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ToolError(
            QStringLiteral("cannot read '%1': %2").arg(shownPath(path), file.errorString()));
    return MdbCsv::read(file, QFileInfo(path).fileName());
}

// What the program's forms and the journal's columns take: at most the column's
// characters, no control characters (an event may hold line breaks), a login for
// every user. Each fault is "<file>, line N, <column>: why".
class Limits
{
public:
    explicit Limits(QString fileName) : fileName_(std::move(fileName)) {}

    // Adds faults for one field and does not throw, so one run can report several rows;
    // throwFaults ends the run later. A field can give two faults, one for its length and one for
    // a control character.
    void check(const MdbCsv::Record& record, const MdbCsv::Field& field, const QString& table,
               const QString& column, bool lineBreaks = false)
    {
        const int size = columnSize(table, column);
        // Counts code points, not QString's UTF-16 units: a character outside the basic plane is
        // two units in field.text but counts as one against the column's size.
        const qsizetype characters = field.text.toUcs4().size();
        if (characters > size)
            add(record, column,
                QStringLiteral("%1 characters, the journal takes at most %2")
                    .arg(characters)
                    .arg(size));
        for (const QChar c : field.text) {
            const char16_t code = c.unicode();
            if (lineBreaks && (code == u'\n' || code == u'\r'))
                continue;
            // Covers U+0000 to U+001F and U+007F to U+009F. A tab has code 9, which becomes the
            // hex text 9 and, padded to four places, U+0009.
            if (code < 0x20 || (code >= 0x7f && code < 0xa0)) {
                add(record, column,
                    code == 0 ? QStringLiteral("a NUL character")
                              : QStringLiteral("the control character U+%1")
                                    .arg(QString::number(code, 16).toUpper().rightJustified(
                                        4, QLatin1Char('0'))));
                break;
            }
        }
    }

    // Refuses a text of blanks as well as an empty one, since trimmed() leaves nothing of either.
    void requireText(const MdbCsv::Record& record, const MdbCsv::Field& field,
                     const QString& column, const QString& why)
    {
        if (field.text.trimmed().isEmpty())
            add(record, column, why);
    }

    // Throws the faults found, the first few in the one line, and nothing is imported.
    void throwFaults() const
    {
        if (faults_.isEmpty())
            return;
        // With seven faults the message holds the first five and then "and 2 more".
        QString text = faults_.mid(0, 5).join(QStringLiteral("; "));
        if (faults_.size() > 5)
            text += QStringLiteral("; and %1 more").arg(faults_.size() - 5);
        throw ToolError(QStringLiteral("%1; nothing is imported").arg(text));
    }

private:
    // The limit comes from the schema, so the check follows a change of size there. An unknown
    // column name gives 0, and then any non-empty text is reported as too long.
    static int columnSize(const QString& table, const QString& column)
    {
        for (const schema::Column& c : schema::table(table).columns)
            if (c.name == column)
                return c.size;
        return 0;
    }

    void add(const MdbCsv::Record& record, const QString& column, const QString& why)
    {
        faults_ << QStringLiteral("%1, line %2, %3: %4")
                       .arg(fileName_)
                       .arg(record.line)
                       .arg(column, why);
    }

    QString fileName_;
    QStringList faults_;
};

// The columns a table's export must have, by name.
QList<int> columnsOf(const MdbCsv& csv, const QString& fileName, const QStringList& names)
{
    // Missing columns are gathered rather than thrown at once, so one message names them all. The
    // indexes keep the order of names, and execute relies on it: c[0] is the first name it asked
    // for.
    QList<int> indexes;
    QStringList missing;
    for (const QString& name : names) {
        indexes << csv.column(name);
        if (indexes.last() < 0)
            missing << name;
    }
    if (!missing.isEmpty())
        throw ToolError(QStringLiteral("%1 has no column %2 (its header: %3)")
                            .arg(fileName, missing.join(QStringLiteral(", ")),
                                 csv.header().join(QLatin1Char(','))));
    return indexes;
}

// Keeps null and empty apart: a null field becomes an invalid QVariant, an empty one a QVariant
// with an empty string.
QVariant valueOf(const MdbCsv::Field& field)
{
    return field.null ? QVariant() : QVariant(field.text);
}

struct User
{
    int record = 0;
    MdbCsv::Field fam, pass, login;
};

} // namespace

ImportCommand::ImportCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("import"),
          QStringLiteral(
              "Bring in the old program's users and journal from mdb-export CSV.\n"
              "\n"
              "Export them from the old Access file with mdbtools' mdb-export, defaults:\n"
              "    mdb-export loventar.mdb users > users.csv\n"
              "    mdb-export loventar.mdb zurnal > zurnal.csv\n"
              "\n"
              "They go into the journal the program opens (the file, or the server that\n"
              "loventar.ini's [Server] names). Everything goes in in one transaction, or\n"
              "nothing does. Plain passwords are stored as their hashes. Entries keep their\n"
              "login even when no user has it. A login that the users file holds more than\n"
              "once stops the import with the list of its records; run again with\n"
              "--keep LOGIN=RECORD (the record's number in that list) for each, and the other\n"
              "records of that login are left out. A login that the journal already holds\n"
              "stops the import too."),
          std::move(toolDir))
{
    // The names declared here are looked up again in checkArguments, execute and
    // JournalCommand::execute, so both sides must change together. --keep is Repeated because each
    // duplicated login needs its own choice.
    takes({QStringLiteral("[FOLDER]")});
    accepts({QStringLiteral("--users"), QStringLiteral("FILE")});
    accepts({QStringLiteral("--journal"), QStringLiteral("FILE")});
    accepts({QStringLiteral("--keep"), QStringLiteral("LOGIN=RECORD"), Option::Repeated});
}

QString ImportCommand::checkArguments(const Arguments& arguments) const
{
    if (arguments.value(QStringLiteral("--users")).isEmpty() &&
        arguments.value(QStringLiteral("--journal")).isEmpty())
        return QStringLiteral("give --users FILE, --journal FILE or both");
    for (const QString& choice : arguments.values(QStringLiteral("--keep"))) {
        // The last equals sign splits the text, so a login may contain one: a=b=3 means login a=b
        // and record 3.
        const qsizetype equals = choice.lastIndexOf(QLatin1Char('='));
        bool isNumber = false;
        const int record = equals < 0 ? 0 : choice.mid(equals + 1).toInt(&isNumber);
        // Refuses a missing equals sign, an empty login, a record that is no number and one below
        // 1. With 0 ruled out, execute can use 0 for a login without a choice.
        if (equals <= 0 || !isNumber || record <= 0)
            return QStringLiteral("--keep takes LOGIN=RECORD, as in --keep ivanov=3");
    }
    return QString();
}

void ImportCommand::execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                            QTextStream&)
{
    const QString usersFile = arguments.value(QStringLiteral("--users"));
    const QString journalFile = arguments.value(QStringLiteral("--journal"));
    QMap<QString, int> keep;
    for (const QString& choice : arguments.values(QStringLiteral("--keep"))) {
        // Splits as checkArguments does and relies on its having accepted the text, since a failed
        // toInt is not noticed here.
        const qsizetype equals = choice.lastIndexOf(QLatin1Char('='));
        keep.insert(choice.left(equals), choice.mid(equals + 1).toInt());
    }

    // Everything is read and checked before the database is touched.
    QList<User> users;
    if (!usersFile.isEmpty()) {
        const MdbCsv csv = readCsv(usersFile);
        const QString name = QFileInfo(usersFile).fileName();
        const QList<int> c = columnsOf(
            csv, name, {QStringLiteral("fam"), QStringLiteral("pass"), QStringLiteral("login")});
        Limits limits(name);
        for (const MdbCsv::Record& record : csv.records()) {
            users.append({record.number, record.fields.at(c[0]), record.fields.at(c[1]),
                          record.fields.at(c[2])});
            // The reference holds for this pass only; the next append may move the list's
            // elements.
            const User& user = users.last();
            limits.check(record, user.fam, QStringLiteral("users"), QStringLiteral("fam"));
            limits.check(record, user.login, QStringLiteral("users"), QStringLiteral("login"));
            // Nobody could log in as such a user, nor be told apart from another one.
            limits.requireText(record, user.login, QStringLiteral("login"),
                               QStringLiteral("no login; every user needs one"));
        }
        limits.throwFaults();

        // Holds pointers into users, so that list must not grow or shrink until the grouping is
        // finished; removeIf comes last for this reason. Logins are compared as exact text, so
        // Anna and anna are two logins.
        QMap<QString, QList<const User*>> byLogin;
        for (const User& user : users)
            byLogin[user.login.text].append(&user);
        QStringList undecided;
        QSet<int> left;
        for (auto it = byLogin.cbegin(); it != byLogin.cend(); ++it) {
            if (it.value().size() < 2)
                continue;
            // Say anna stands in records 2 and 5. With --keep anna=5, record 2 goes into left and
            // is removed below. With --keep anna=4 no record matches, and anna is listed as
            // undecided, as it is without a choice.
            const int chosen = keep.value(it.key(), 0);
            bool chosenIsOne = false;
            for (const User* user : it.value())
                chosenIsOne = chosenIsOne || user->record == chosen;
            if (chosenIsOne) {
                for (const User* user : it.value())
                    if (user->record != chosen)
                        left.insert(user->record);
                continue;
            }
            QStringList records;
            for (const User* user : it.value())
                records << QStringLiteral("record %1 (%2)").arg(user->record).arg(user->fam.text);
            undecided
                << QStringLiteral("  %1: %2").arg(it.key(), records.join(QStringLiteral(", ")));
        }
        // A choice for a login that is absent or held once stops the import, so a mistyped --keep
        // is not passed over. This comes before the list of undecided logins, which is then not
        // printed.
        for (auto it = keep.cbegin(); it != keep.cend(); ++it)
            if (byLogin.value(it.key()).size() < 2)
                throw ToolError(
                    QStringLiteral("--keep %1: %2 does not hold that login more than once; "
                                   "nothing is imported")
                        .arg(it.key() + QLatin1Char('=') + QString::number(it.value()), name));
        if (!undecided.isEmpty()) {
            out << "Logins that " << name << " holds more than once:\n"
                << undecided.join(QLatin1Char('\n')) << '\n';
            out.flush();
            QStringList logins;
            for (const QString& line : undecided)
                logins << line.trimmed().section(QLatin1Char(':'), 0, 0);
            throw ToolError(
                QStringLiteral("%1 holds these logins more than once: %2; nothing is imported. Say "
                               "which record to keep with --keep LOGIN=RECORD")
                    .arg(name, logins.join(QStringLiteral(", "))));
        }
        users.removeIf([&](const User& user) { return left.contains(user.record); });
    }

    // A journal row ready for binding. The date is already in its stored form, ISO text or an
    // invalid QVariant; the other fields go through valueOf at the insert.
    struct Entry
    {
        QVariant date;
        MdbCsv::Field dutyTime, event, login;
    };
    QList<Entry> entries;
    if (!journalFile.isEmpty()) {
        const MdbCsv csv = readCsv(journalFile);
        const QString name = QFileInfo(journalFile).fileName();
        const QList<int> c = columnsOf(csv, name,
                                       {QStringLiteral("data"), QStringLiteral("vremdezur"),
                                        QStringLiteral("sobyt"), QStringLiteral("users_login")});
        QStringList badDates;
        Limits limits(name);
        for (const MdbCsv::Record& record : csv.records()) {
            limits.check(record, record.fields.at(c[1]), QStringLiteral("zurnal"),
                         QStringLiteral("vremdezur"));
            limits.check(record, record.fields.at(c[2]), QStringLiteral("zurnal"),
                         QStringLiteral("sobyt"), true);
            limits.check(record, record.fields.at(c[3]), QStringLiteral("zurnal"),
                         QStringLiteral("users_login"));
            const MdbCsv::Field& date = record.fields.at(c[0]);
            QVariant stored;
            // A null and an empty date both leave stored invalid, so a missing date is accepted;
            // only text that parseDate cannot read counts as bad.
            if (!date.null && !date.text.isEmpty()) {
                const std::optional<QString> iso = MdbCsv::parseDate(date.text);
                if (!iso)
                    badDates << QStringLiteral("line %1: '%2'").arg(record.line).arg(date.text);
                else
                    stored = *iso;
            }
            entries.append(
                {stored, record.fields.at(c[1]), record.fields.at(c[2]), record.fields.at(c[3])});
        }
        // Text faults come first: bad dates are reported only when the file has none of those.
        limits.throwFaults();
        if (!badDates.isEmpty())
            throw ToolError(
                QStringLiteral("%1 has dates that are not dates, nothing is imported: %2")
                    .arg(name, badDates.mid(0, 5).join(QStringLiteral(", "))));
    }

    // Hashing takes a moment per user: done before the write lock is taken, so the
    // program's copies are kept waiting only for the inserts.
    QList<QVariant> passwords;
    int hashed = 0;
    // The passwords list runs parallel to users, and the insert loop pairs them by index, so users
    // must not be reordered or filtered after this point.
    for (const User& user : users) {
        // A password already in hash form is taken over as it is, because a hash of the hash would
        // no longer match the user's password. A null one stays null, and hashed counts neither.
        if (user.pass.null || security::isHashForm(user.pass.text)) {
            passwords << valueOf(user.pass);
        } else {
            passwords << security::hashPassword(user.pass.text);
            ++hashed;
        }
    }

    // The database is first used here, after the files have passed their checks. A throw from here
    // on skips commit(), which the all-or-nothing rule depends on.
    db::Connection& connection = journal.connection();
    db::Transaction transaction(connection);
    // On a server, the program's posts wait from here to the commit, so the logins
    // checked below are still all there are when the rows go in (the file's write
    // transaction holds its lock already).
    if (connection.isServer())
        connection.execute("LOCK TABLE users, zurnal IN SHARE ROW EXCLUSIVE MODE");
    {
        // This lookup has to run before the inserts, which would make each imported login look
        // taken.
        QStringList taken;
        db::SqlStatement exists(connection, QStringLiteral("SELECT 1 FROM users WHERE login = ?"));
        for (const User& user : users) {
            exists.bind(1, valueOf(user.login));
            if (exists.step())
                taken << user.login.text;
            exists.exec();
            exists.reset();
        }
        if (!taken.isEmpty())
            throw ToolError(
                QStringLiteral("the journal already has the logins %1; nothing is imported")
                    .arg(taken.mid(0, 10).join(QStringLiteral(", "))));
    }
    db::SqlStatement insertUser(
        connection, QStringLiteral("INSERT INTO users (fam, pass, login) VALUES (?, ?, ?)"));
    for (int i = 0; i < users.size(); ++i) {
        insertUser.bind(1, valueOf(users.at(i).fam));
        insertUser.bind(2, passwords.at(i));
        insertUser.bind(3, valueOf(users.at(i).login));
        insertUser.exec();
        insertUser.reset();
    }
    db::SqlStatement insertEntry(
        connection,
        QStringLiteral(
            "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) VALUES (?, ?, ?, ?)"));
    for (const Entry& entry : entries) {
        insertEntry.bind(1, entry.date);
        insertEntry.bind(2, valueOf(entry.dutyTime));
        insertEntry.bind(3, valueOf(entry.event));
        insertEntry.bind(4, valueOf(entry.login));
        insertEntry.exec();
        insertEntry.reset();
    }
    qint64 withoutUser = 0;
    {
        // Runs after the inserts and inside the transaction, so it sees the new users and counts
        // over the whole table, earlier entries included. The inner IS NOT NULL matters: a single
        // NULL in the list would make NOT IN yield NULL for each login that is not found, and the
        // count would be 0.
        db::SqlStatement orphans(
            connection,
            QStringLiteral(
                "SELECT count(*) FROM zurnal WHERE users_login IS NOT NULL AND users_login <> ''"
                " AND users_login NOT IN (SELECT login FROM users WHERE login IS NOT NULL)"));
        if (orphans.step())
            withoutUser = orphans.int64At(0);
        orphans.exec();
    }
    transaction.commit();

    // Printed after the commit, so a failed commit leaves no claim of success. The number of users
    // no longer includes records left out through --keep.
    out << "Imported " << users.size() << " users (" << hashed
        << " passwords stored as hashes) and " << entries.size() << " entries into "
        << journal.installation().journalName() << '\n';
    if (withoutUser > 0)
        out << "Entries whose login has no user: " << withoutUser
            << " (kept, as after a user's deletion)\n";
}

} // namespace tool
