#include "CheckCommand.h"

#include "DatabaseFile.h"
#include "JournalCheck.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/ServerConnection.h"

namespace tool {

CheckCommand::CheckCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("check"),
          QStringLiteral(
              "Check the journal: integrity, schema and counts.\n"
              "\n"
              "Opens the journal as the program does: FOLDER/data/loventar.mdb with\n"
              "DatabasePassword from FOLDER/loventar.ini (without FOLDER: the program's own\n"
              "places), or the server that its [Server] group names, as the program's role;\n"
              "when that fails, it prints the reason, where the program only warns.\n"
              "Runs the file's integrity check (a server keeps its own), verifies the\n"
              "tables, columns and indexes the program needs, and counts users and entries.\n"
              "Safe while the program runs: it only reads. Exits with 1 and lists the first\n"
              "problems when the file is damaged or the schema is wrong. A warning follows\n"
              "when loventar.ini, which holds the key, is readable by every account."),
          std::move(toolDir))
{
    takes({QStringLiteral("[FOLDER]")});
}

void CheckCommand::execute(Journal& journal, const Arguments&, QTextStream& out, QTextStream& err)
{
    warnIfKeyIsExposed(journal.installation(), err);
    db::Connection& connection = journal.connection();
    if (connection.isServer())
        out << "Server: " << connection.server()->address().describe() << '\n';
    else
        out << "File: " << shownPath(journal.installation().databasePath()) << " ("
            << pageSize(connection) << "-byte pages, journal mode " << journalMode(connection)
            << ")\n";
    out.flush();
    const JournalCheck check = JournalCheck::of(connection);
    if (!connection.isServer()) {
        out << "Integrity: "
            << (check.damage.isEmpty() ? QStringLiteral("ok") : QStringLiteral("DAMAGED")) << '\n';
        for (const QString& line : check.damage)
            out << "  " << line << '\n';
    }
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
        throw ToolError(
            QStringLiteral("the %1 is damaged: %2")
                .arg(connection.isServer() ? QStringLiteral("journal") : QStringLiteral("file"),
                     check.firstProblems()));
    if (!check.schemaProblems.isEmpty())
        throw ToolError(QStringLiteral("the schema is wrong: %1").arg(check.firstProblems()));
}

} // namespace tool
