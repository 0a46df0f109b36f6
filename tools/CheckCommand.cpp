/*
 * Reports on a journal section by section and ends with a ToolError if something does not hold.
 * execute() names the journal, runs JournalCheck over it and prints what that found; only a sound
 * result goes on to checkHistory(), which verifies the record chain and an earlier seal if one was
 * given. Findings are written out before the exception is thrown, so the report is complete and
 * the error repeats just the first of them. checkArguments() vets the text of --seal that
 * checkHistory() later parses again.
 */
#include "CheckCommand.h"

#include "DatabaseFile.h"
#include "JournalCheck.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/ServerConnection.h"
#include "history/History.h"

namespace tool {

CheckCommand::CheckCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("check"),
          QStringLiteral(
              "Check the journal: integrity, schema, counts and its history.\n"
              "\n"
              "Opens the journal as the program does: FOLDER/data/loventar.mdb with\n"
              "DatabasePassword from FOLDER/loventar.ini (without FOLDER: the program's own\n"
              "places), or the server that its [Server] group names, as the program's role;\n"
              "when that fails, it prints the reason, where the program only warns.\n"
              "Runs the file's integrity check (a server keeps its own), verifies the\n"
              "tables, columns and indexes the program needs, and counts users and entries.\n"
              "\n"
              "Then it verifies the history (docs/history.md): every record's hash from\n"
              "the first record to the last, and that every entry and user as stored now\n"
              "is what its last history record says. It prints the seal (the number of\n"
              "records and the newest hash); --seal SEAL also verifies that a seal printed\n"
              "or noted earlier (its hash may be shortened to 16 digits) is a point of\n"
              "today's chain. A journal made before the history gets it here, with a first\n"
              "record that seals every row as it stands.\n"
              "\n"
              "Safe while the program runs: apart from that first record it only reads.\n"
              "Exits with 1 and lists the first problems when the file is damaged, the\n"
              "schema is wrong, a history record does not fit (naming the first one) or an\n"
              "earlier seal is not part of the chain. A warning follows when loventar.ini,\n"
              "which holds the key, is readable by every account."),
          std::move(toolDir))
{
    takes({QStringLiteral("[FOLDER]")});
    accepts({QStringLiteral("--seal"), QStringLiteral("SEAL")});
}

// Returns the complaint, or an empty string when --seal is absent or well formed. Without this
// test a mistyped seal would parse to nothing in checkHistory() and be passed over as if it had
// not been given.
QString CheckCommand::checkArguments(const Arguments& arguments) const
{
    if (arguments.has(QStringLiteral("--seal")) &&
        !history::Seal::parse(arguments.value(QStringLiteral("--seal"))))
        return QStringLiteral("--seal takes a seal as check prints it: COUNT-HASH, at least 16 "
                              "hex digits of the hash");
    return {};
}

void CheckCommand::execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                           QTextStream& err)
{
    // The warning goes to the error stream, so a report redirected to a file stays free of it.
    warnIfKeyIsExposed(journal.installation(), err);
    db::Connection& connection = journal.connection();
    if (connection.isServer())
        out << "Server: " << connection.server()->address().describe() << '\n';
    else
        out << "File: " << shownPath(journal.installation().databasePath()) << " ("
            << pageSize(connection) << "-byte pages, journal mode " << journalMode(connection)
            << ")\n";
    // Shows which journal is meant before the checks begin, which can take long on a large file.
    out.flush();
    const JournalCheck check = JournalCheck::of(connection);
    // A server journal gets no integrity line, since no such check is run on it here.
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
    // Counts are printed only for a sound journal; with a damaged file or a missing table they
    // would mean nothing.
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
    // Brings the findings out before the history is verified, which reads the chain from its first
    // record.
    out.flush();
    // The history is checked only on a sound journal, so an error from there cannot take the place
    // of the damage or schema errors below.
    if (check.sound())
        checkHistory(connection, arguments, out);
    // Damage is named before schema problems, because a damaged file can make the schema look
    // wrong as well.
    if (!check.damage.isEmpty())
        throw ToolError(
            QStringLiteral("the %1 is damaged: %2")
                .arg(connection.isServer() ? QStringLiteral("journal") : QStringLiteral("file"),
                     check.firstProblems()));
    if (!check.schemaProblems.isEmpty())
        throw ToolError(QStringLiteral("the schema is wrong: %1").arg(check.firstProblems()));
}

// The order matters: the history must exist before pending records can be chained, and they are
// chained before verify() so that the printed seal covers them. The report comes next and the
// errors last.
void CheckCommand::checkHistory(db::Connection& connection, const Arguments& arguments,
                                QTextStream& out)
{
    // Only a server journal stops here; a file without a history gets one just below.
    if (connection.isServer() && !history::present(connection)) {
        // The program's role may not add tables; the database's owner adds the history
        // (docs/history.md) and until then there is nothing to verify.
        out << "History: none; this server journal predates it, its owner adds it (see "
               "docs/history.md)\n";
        return;
    }
    // The line is printed only when install() has just started a history, so a second check of the
    // same journal does not repeat it.
    if (history::install(connection))
        out << "History: started now, its first record seals the journal as it stands\n";
    // Records other clients wrote are chained now, so that from here on a change to
    // them shows; a journal that cannot be written just keeps them pending.
    try {
        // Only a database error is tolerated here; the check itself still works on a journal that
        // can be read but not written.
        history::sealNow(connection);
    } catch (const db::Error&) {
    }
    // Stays empty without --seal, and the parts below that deal with an earlier seal are then
    // skipped.
    std::optional<history::Seal> earlier;
    if (arguments.has(QStringLiteral("--seal")))
        earlier = history::Seal::parse(arguments.value(QStringLiteral("--seal")));
    const history::Verdict verdict = history::verify(connection, earlier);
    out << "History: " << verdict.seal.count << " records, "
        << (verdict.sound() ? QStringLiteral("ok") : QStringLiteral("BROKEN"));
    // Records that are still unchained after the attempt above, for example because the journal
    // could not be written.
    if (verdict.pending > 0)
        out << " (" << verdict.pending << " not yet chained)";
    out << '\n';
    for (const QString& line : verdict.problems)
        out << "  " << line << '\n';
    out << "Seal: " << verdict.seal.text() << '\n';
    // sealFound is an optional that is read only when an earlier seal was passed to verify();
    // without one there is no answer in it to read.
    if (earlier)
        out << "Earlier seal " << earlier->text() << ": "
            << (*verdict.sealFound ? QStringLiteral("part of this chain")
                                   : QStringLiteral("NOT part of this chain"))
            << '\n';
    // The report has to be out before the exceptions below leave the function.
    out.flush();
    // Record numbers start at 1, so firstBad = 7 reads "from record #7 on", while 0 means that no
    // single record is to blame and the first listed problem is given. value(0) gives an empty
    // text rather than failing if that list is empty.
    if (!verdict.sound())
        throw ToolError(
            verdict.firstBad > 0
                ? QStringLiteral("the history does not fit from record #%1 on: %2")
                      .arg(verdict.firstBad)
                      .arg(verdict.firstBadProblem)
                : QStringLiteral("the history does not fit: %1").arg(verdict.problems.value(0)));
    // Reached only when the chain is sound in itself. A history rewritten with its hashes computed
    // anew would pass that test; a seal noted earlier shows the change, because its hash no longer
    // occurs at its count.
    if (earlier && !*verdict.sealFound)
        throw ToolError(QStringLiteral("the seal %1 is not a point of this journal's chain: "
                                       "the history was rewritten since, or the seal is not "
                                       "this journal's")
                            .arg(earlier->text()));
}

} // namespace tool
