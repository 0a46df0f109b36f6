#include "RestoreCommand.h"

#include "CipherFile.h"
#include "FileAccess.h"
#include "Installation.h"
#include "JournalCheck.h"
#include "OpenFiles.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/Statement.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace tool {
namespace {

// loventar.mdb.replaced-2024-05-31-142501, with -2, -3... if that is taken.
QString keptName(const QString& target)
{
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString name = target + QStringLiteral(".replaced-") + stamp;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = target + QStringLiteral(".replaced-%1-%2").arg(stamp).arg(n);
    return name;
}

void refuseWhileInUse(const QString& target)
{
    const QList<FileHolder> holders = processesUsing(target);
    if (!holders.isEmpty())
        throw ToolError(
            QStringLiteral("the journal '%1' is open in %2; close the program there first")
                .arg(shownPath(target), describe(holders)));
}

} // namespace

RestoreCommand::RestoreCommand(QString defaultFolder)
    : Command(QStringLiteral("restore"), QStringLiteral("BACKUP [FOLDER] [--group GROUP]"), 2,
              QStringLiteral(
                  "Put the backup file BACKUP in place of the database file.\n"
                  "\n"
                  "BACKUP must open with DatabasePassword from the installation's loventar.ini\n"
                  "and pass the integrity and schema check. Refuses while another process has\n"
                  "the journal open, and names it. The replaced file is kept beside the new one\n"
                  "as loventar.mdb.replaced-<date>-<time>; the new file takes its place in one\n"
                  "atomic rename and gets the replaced file's permissions (owner-only 0600, or\n"
                  "0660 for GROUP, when there was none).")),
      defaultFolder_(std::move(defaultFolder))
{
}

int RestoreCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Arguments parsed;
    const QString problem = parse(arguments, {QStringLiteral("--group")}, {}, parsed);
    if (!problem.isEmpty())
        return usageError(err, problem);
    if (parsed.positional.isEmpty())
        return usageError(err, QStringLiteral("BACKUP is missing"));

    const QString backupFile = QFileInfo(parsed.positional.first()).absoluteFilePath();
    const Installation installation = Installation::at(parsed.positional.value(1), defaultFolder_);
    const QString target = installation.databasePath();
    const QString password = installation.databasePassword();
    const FileAccess access = installation.fileAccess(parsed.value(QStringLiteral("--group")));

    std::unique_ptr<db::Connection> backup;
    try {
        backup = openDatabase(backupFile, password);
    } catch (const std::exception& e) {
        throw ToolError(QStringLiteral("the backup does not open with the installation's key: %1")
                            .arg(QString::fromUtf8(e.what())));
    }
    const JournalCheck check = JournalCheck::of(*backup);
    if (!check.damage.isEmpty())
        throw ToolError(QStringLiteral("the backup '%1' is damaged: %2")
                            .arg(shownPath(backupFile), check.firstProblems()));
    if (!check.schemaProblems.isEmpty())
        throw ToolError(QStringLiteral("the backup '%1' is not a journal: %2")
                            .arg(shownPath(backupFile), check.firstProblems()));

    refuseWhileInUse(target);

    const bool replacing = QFileInfo::exists(target);
    bool writeAheadLog = false;
    if (replacing) {
        // Whatever the last copy left in the write-ahead log belongs to the old file:
        // move it in, so the kept file is complete and no log is left to be applied
        // to the restored one. A damaged old file cannot take it; its log is kept
        // beside it below.
        try {
            auto old = openDatabase(target, password);
            writeAheadLog = journalMode(*old) == QLatin1String("wal");
            checkpoint(*old);
        } catch (const std::exception&) {
        }
    } else {
        access.makeFolder(QFileInfo(target).absolutePath());
    }

    QTemporaryFile temporary(target + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        throw ToolError(QStringLiteral("cannot write beside '%1': %2")
                            .arg(shownPath(target), temporary.errorString()));
    temporary.close();
    if (replacing)
        copyAccess(target, temporary.fileName());
    else
        access.applyToFile(temporary.fileName(), access.databaseMode());

    backupDatabase(*backup, password, temporary.fileName());
    backup->close();
    {
        auto copy = openDatabase(temporary.fileName(), password);
        const QStringList problems = integrityProblems(*copy, 3);
        if (!problems.isEmpty())
            throw ToolError(QStringLiteral("the copy fails the integrity check: %1")
                                .arg(problems.join(QStringLiteral("; "))));
        if (writeAheadLog) {
            db::Statement mode(*copy, QStringLiteral("PRAGMA journal_mode = WAL"));
            mode.step();
        }
    }
    syncFile(temporary.fileName());

    // A copy of the program that started meanwhile would lose its view of the file.
    refuseWhileInUse(target);
    QString kept;
    if (replacing) {
        kept = keptName(target);
        if (::link(QFile::encodeName(target).constData(), QFile::encodeName(kept).constData()) != 0)
            throw ToolError(
                QStringLiteral("cannot keep the replaced file as '%1'").arg(shownPath(kept)));
        for (const QString& side : {QStringLiteral("-wal"), QStringLiteral("-journal")})
            if (QFileInfo::exists(target + side))
                std::rename(QFile::encodeName(target + side).constData(),
                            QFile::encodeName(kept + side).constData());
        QFile::remove(target + QStringLiteral("-shm"));
    }
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0)
        throw ToolError(
            QStringLiteral("cannot put the restored file at '%1'").arg(shownPath(target)));
    temporary.setAutoRemove(false);
    syncFolder(QFileInfo(target).absolutePath());

    out << "Restored " << shownPath(backupFile) << " to " << shownPath(target) << " ("
        << check.users << " users, " << check.entries << " entries)\n";
    if (replacing)
        out << "The replaced file is kept as " << shownPath(kept) << '\n';
    out.flush();
    return Success;
}

} // namespace tool
