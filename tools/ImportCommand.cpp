#include "ImportCommand.h"

#include "CipherFile.h"
#include "Installation.h"
#include "MdbCsv.h"
#include "ToolError.h"
#include "db/Connection.h"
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
    return MdbCsv::parse(file.readAll(), QFileInfo(path).fileName());
}

// The columns a table's export must have, by name.
QList<int> columnsOf(const MdbCsv& csv, const QString& fileName, const QStringList& names)
{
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

ImportCommand::ImportCommand(QString defaultFolder)
    : Command(QStringLiteral("import"),
              QStringLiteral("[FOLDER] [--users FILE] [--journal FILE] [--keep LOGIN=RECORD]..."),
              1,
              QStringLiteral(
                  "Bring in the old program's users and journal from mdb-export CSV.\n"
                  "\n"
                  "Export them from the old Access file with mdbtools' mdb-export, defaults:\n"
                  "    mdb-export loventar.mdb users > users.csv\n"
                  "    mdb-export loventar.mdb zurnal > zurnal.csv\n"
                  "\n"
                  "Everything goes in in one transaction, or nothing does. Plain passwords are\n"
                  "stored as their hashes. Entries keep their login even when no user has it.\n"
                  "A login that the users file holds more than once stops the import with the\n"
                  "list of its records; run again with --keep LOGIN=RECORD (the record's number\n"
                  "in that list) for each, and the other records of that login are left out.\n"
                  "A login that the database already holds stops the import too.")),
      defaultFolder_(std::move(defaultFolder))
{
}

int ImportCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Arguments parsed;
    const QString problem =
        parse(arguments,
              {QStringLiteral("--users"), QStringLiteral("--journal"), QStringLiteral("--keep")},
              {}, parsed);
    if (!problem.isEmpty())
        return usageError(err, problem);
    const QString usersFile = parsed.value(QStringLiteral("--users"));
    const QString journalFile = parsed.value(QStringLiteral("--journal"));
    if (usersFile.isEmpty() && journalFile.isEmpty())
        return usageError(err, QStringLiteral("give --users FILE, --journal FILE or both"));
    QMap<QString, int> keep;
    for (const QString& choice : parsed.values.value(QStringLiteral("--keep"))) {
        const qsizetype equals = choice.lastIndexOf(QLatin1Char('='));
        bool isNumber = false;
        const int record = equals < 0 ? 0 : choice.mid(equals + 1).toInt(&isNumber);
        if (equals <= 0 || !isNumber || record <= 0)
            return usageError(err,
                              QStringLiteral("--keep takes LOGIN=RECORD, as in --keep ivanov=3"));
        keep.insert(choice.left(equals), record);
    }

    // Everything is read and checked before the database is touched.
    QList<User> users;
    if (!usersFile.isEmpty()) {
        const MdbCsv csv = readCsv(usersFile);
        const QString name = QFileInfo(usersFile).fileName();
        const QList<int> c = columnsOf(
            csv, name, {QStringLiteral("fam"), QStringLiteral("pass"), QStringLiteral("login")});
        for (const MdbCsv::Record& record : csv.records())
            users.append({record.number, record.fields.at(c[0]), record.fields.at(c[1]),
                          record.fields.at(c[2])});

        QMap<QString, QList<const User*>> byLogin;
        for (const User& user : users)
            byLogin[user.login.text].append(&user);
        QStringList undecided;
        QSet<int> left;
        for (auto it = byLogin.cbegin(); it != byLogin.cend(); ++it) {
            if (it.value().size() < 2)
                continue;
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
        for (auto it = keep.cbegin(); it != keep.cend(); ++it)
            if (byLogin.value(it.key()).size() < 2)
                return usageError(
                    err, QStringLiteral("--keep %1: %2 does not hold that login more than once")
                             .arg(it.key() + QLatin1Char('=') + QString::number(it.value()), name));
        if (!undecided.isEmpty()) {
            out << "Logins that " << name << " holds more than once:\n"
                << undecided.join(QLatin1Char('\n')) << '\n';
            out.flush();
            QStringList logins;
            for (const QString& line : undecided)
                logins << line.trimmed().section(QLatin1Char(':'), 0, 0);
            return failure(
                err,
                QStringLiteral("%1 holds these logins more than once: %2; nothing is imported. Say "
                               "which record to keep with --keep LOGIN=RECORD")
                    .arg(name, logins.join(QStringLiteral(", "))));
        }
        users.removeIf([&](const User& user) { return left.contains(user.record); });
    }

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
        for (const MdbCsv::Record& record : csv.records()) {
            const MdbCsv::Field& date = record.fields.at(c[0]);
            QVariant stored;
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
        if (!badDates.isEmpty())
            throw ToolError(
                QStringLiteral("%1 has dates that are not dates, nothing is imported: %2")
                    .arg(name, badDates.mid(0, 5).join(QStringLiteral(", "))));
    }

    const Installation installation = Installation::at(parsed.positional.value(0), defaultFolder_);
    auto connection = openDatabase(installation.databasePath(), installation.databasePassword());

    // Hashing takes a moment per user: done before the write lock is taken, so the
    // program's copies are kept waiting only for the inserts.
    QList<QVariant> passwords;
    int hashed = 0;
    for (const User& user : users) {
        if (user.pass.null || security::isHashForm(user.pass.text)) {
            passwords << valueOf(user.pass);
        } else {
            passwords << security::hashPassword(user.pass.text);
            ++hashed;
        }
    }

    db::Transaction transaction(*connection);
    {
        QStringList taken;
        db::Statement exists(*connection, QStringLiteral("SELECT 1 FROM users WHERE login = ?"));
        for (const User& user : users) {
            exists.reset();
            exists.bind(1, valueOf(user.login));
            if (exists.step())
                taken << user.login.text;
        }
        if (!taken.isEmpty())
            throw ToolError(
                QStringLiteral("the database already has the logins %1; nothing is imported")
                    .arg(taken.mid(0, 10).join(QStringLiteral(", "))));
    }
    db::Statement insertUser(
        *connection, QStringLiteral("INSERT INTO users (fam, pass, login) VALUES (?, ?, ?)"));
    for (int i = 0; i < users.size(); ++i) {
        insertUser.reset();
        insertUser.bind(1, valueOf(users.at(i).fam));
        insertUser.bind(2, passwords.at(i));
        insertUser.bind(3, valueOf(users.at(i).login));
        insertUser.exec();
    }
    db::Statement insertEntry(
        *connection,
        QStringLiteral(
            "INSERT INTO zurnal (data, vremdezur, sobyt, users_login) VALUES (?, ?, ?, ?)"));
    for (const Entry& entry : entries) {
        insertEntry.reset();
        insertEntry.bind(1, entry.date);
        insertEntry.bind(2, valueOf(entry.dutyTime));
        insertEntry.bind(3, valueOf(entry.event));
        insertEntry.bind(4, valueOf(entry.login));
        insertEntry.exec();
    }
    qint64 withoutUser = 0;
    {
        db::Statement orphans(
            *connection,
            QStringLiteral(
                "SELECT count(*) FROM zurnal WHERE users_login IS NOT NULL AND users_login <> ''"
                " AND users_login NOT IN (SELECT login FROM users WHERE login IS NOT NULL)"));
        if (orphans.step())
            withoutUser = orphans.int64At(0);
    }
    transaction.commit();

    out << "Imported " << users.size() << " users (" << hashed
        << " passwords stored as hashes) and " << entries.size() << " entries into "
        << shownPath(installation.databasePath()) << '\n';
    if (withoutUser > 0)
        out << "Entries whose login has no user: " << withoutUser
            << " (kept, as after a user's deletion)\n";
    out.flush();
    return Success;
}

} // namespace tool
