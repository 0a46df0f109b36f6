#include "CheckCommand.h"

#include "CipherFile.h"
#include "Installation.h"
#include "JournalCheck.h"
#include "ServerCheck.h"
#include "db/Connection.h"

namespace tool {

CheckCommand::CheckCommand(QString defaultFolder)
    : Command(QStringLiteral("check"), QStringLiteral("[FOLDER]"), 1,
              QStringLiteral(
                  "Check the database file: integrity, schema and counts.\n"
                  "\n"
                  "Runs the engine's integrity check, verifies the tables, columns and indexes\n"
                  "the program needs, and counts users and entries.\n"
                  "Opens FOLDER/data/loventar.mdb with DatabasePassword from FOLDER/loventar.ini\n"
                  "(without FOLDER: the program's own places). Safe while the program runs:\n"
                  "it only reads. Exits with 1 and lists the first problems when the file is\n"
                  "damaged or its schema is wrong.\n"
                  "\n"
                  "When loventar.ini names a database server ([Server]), connects to it as the\n"
                  "program does and prints the reason when that fails.")),
      defaultFolder_(std::move(defaultFolder))
{
}

int CheckCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Arguments parsed;
    const QString problem = parse(arguments, {}, {}, parsed);
    if (!problem.isEmpty())
        return usageError(err, problem);

    const Installation installation = Installation::at(parsed.positional.value(0), defaultFolder_);
    if (namesServer(installation))
        return checkServer(installation, out);
    const QString password = installation.databasePassword();
    auto connection = openDatabase(installation.databasePath(), password);

    out << "File: " << shownPath(installation.databasePath()) << " (" << pageSize(*connection)
        << "-byte pages, journal mode " << journalMode(*connection) << ")\n";
    out.flush();
    const JournalCheck check = JournalCheck::of(*connection);
    out << "Integrity: "
        << (check.damage.isEmpty() ? QStringLiteral("ok") : QStringLiteral("DAMAGED")) << '\n';
    for (const QString& line : check.damage)
        out << "  " << line << '\n';
    out << "Schema: "
        << (check.schemaProblems.isEmpty() ? QStringLiteral("ok") : QStringLiteral("WRONG"))
        << '\n';
    for (const QString& line : check.schemaProblems)
        out << "  " << line << '\n';
    if (check.sound()) {
        out << "Users: " << check.users << '\n';
        out << "Entries: " << check.entries << '\n';
        out << "Entries whose login has no user: " << check.entriesWithoutUser;
        if (check.entriesWithoutUser > 0)
            out << " (normal: deleting a user keeps the user's entries)";
        out << '\n';
        out << "Entries without a date: " << check.entriesWithoutDate << '\n';
        out << "Entries without an owner: " << check.entriesWithoutOwner << '\n';
    }
    out.flush();
    if (!check.damage.isEmpty())
        return failure(err, QStringLiteral("the file is damaged: %1").arg(check.firstProblems()));
    if (!check.schemaProblems.isEmpty())
        return failure(err, QStringLiteral("the schema is wrong: %1").arg(check.firstProblems()));
    return Success;
}

} // namespace tool
