#include "BackupCommand.h"

#include "CipherFile.h"
#include "FileAccess.h"
#include "Installation.h"
#include "Progress.h"
#include "ToolError.h"
#include "db/Connection.h"

#include <QFileInfo>
#include <QTemporaryFile>

namespace tool {

BackupCommand::BackupCommand(QString defaultFolder)
    : Command(QStringLiteral("backup"), QStringLiteral("[FOLDER] DEST [--group GROUP]"), 2,
              QStringLiteral(
                  "Copy the database file to DEST while the program may be in use.\n"
                  "\n"
                  "The engine's online backup takes a consistent copy page by page (copies of\n"
                  "the program go on reading and writing); the copy is encrypted with the same\n"
                  "DatabasePassword, written under a temporary name beside DEST, flushed to the\n"
                  "disk, passed through the integrity check and only then given the name DEST.\n"
                  "An existing DEST is never overwritten. DEST is owner-only (0600), or 0660\n"
                  "for GROUP (--group, or FileGroup in loventar.ini). Long copies show their\n"
                  "progress on standard error.")),
      defaultFolder_(std::move(defaultFolder))
{
}

int BackupCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Arguments parsed;
    const QString problem = parse(arguments, {QStringLiteral("--group")}, {}, parsed);
    if (!problem.isEmpty())
        return usageError(err, problem);
    if (parsed.positional.isEmpty())
        return usageError(err, QStringLiteral("DEST is missing"));

    const QString folder = parsed.positional.size() == 2 ? parsed.positional.first() : QString();
    const QString destination = QFileInfo(parsed.positional.last()).absoluteFilePath();
    const Installation installation = Installation::at(folder, defaultFolder_);
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        return failure(err, QStringLiteral("'%1' already exists; a backup never overwrites a file")
                                .arg(shownPath(destination)));
    if (!QFileInfo(QFileInfo(destination).absolutePath()).isDir())
        return failure(
            err, QStringLiteral("the folder of '%1' does not exist").arg(shownPath(destination)));
    const QString password = installation.databasePassword();
    const FileAccess access = installation.fileAccess(parsed.value(QStringLiteral("--group")));

    auto source = openDatabase(installation.databasePath(), password);

    QTemporaryFile temporary(destination + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        return failure(err, QStringLiteral("cannot write beside '%1': %2")
                                .arg(shownPath(destination), temporary.errorString()));
    temporary.close();
    access.applyToFile(temporary.fileName(), access.databaseMode());

    int pages = 0;
    {
        Progress progress(err, errorIsTerminal(), QStringLiteral("Copying"), progressFrom_);
        backupDatabase(*source, password, temporary.fileName(), [&](int done, int total) {
            progress.update(done, total);
            pages = total;
        });
    }
    source->close();

    // The copy must open with the key and pass the check before it gets its name.
    {
        auto copy = openDatabase(temporary.fileName(), password);
        const QStringList problems = integrityProblems(*copy, 3);
        if (!problems.isEmpty())
            throw ToolError(QStringLiteral("the copy fails the integrity check: %1")
                                .arg(problems.join(QStringLiteral("; "))));
    }
    syncFile(temporary.fileName());
    if (!moveWithoutOverwriting(temporary.fileName(), destination))
        return failure(err, QStringLiteral("'%1' already exists; a backup never overwrites a file")
                                .arg(shownPath(destination)));
    temporary.setAutoRemove(false);
    syncFolder(QFileInfo(destination).absolutePath());

    out << "Backed up " << shownPath(installation.databasePath()) << " to "
        << shownPath(destination) << " (" << pages << " pages, integrity ok)\n";
    out.flush();
    return Success;
}

} // namespace tool
