#include "CreateCommand.h"

#include "DatabaseFile.h"
#include "Installation.h"
#include "ServerCreateCommand.h"

namespace tool {

CreateCommand::CreateCommand(QString defaultFolder)
    : Command(QStringLiteral("create"), QStringLiteral("[FOLDER] [--group GROUP]"), 1,
              QStringLiteral(
                  "Create the database file FOLDER/data/loventar.mdb.\n"
                  "\n"
                  "The new file holds the tables users and zurnal with their indexes and is\n"
                  "encrypted with DatabasePassword from FOLDER/loventar.ini. Without FOLDER\n"
                  "the tool uses the program's own places: loventar.ini beside this tool, else\n"
                  "/etc/loventar/loventar.ini (and then /var/lib/loventar/loventar.mdb).\n"
                  "data/ is created when missing; an existing file is never overwritten.\n"
                  "\n"
                  "The file is readable and writable by its owner only (0600), or also by\n"
                  "GROUP (0660) when --group or FileGroup in loventar.ini names one.")),
      defaultFolder_(std::move(defaultFolder))
{
}

QString CreateCommand::help() const
{
    return Command::help() + QLatin1Char('\n') + ServerCreateCommand(defaultFolder_).help();
}

int CreateCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (arguments.contains(QLatin1String("--server")))
        return ServerCreateCommand(defaultFolder_).execute(arguments, out, err);
    Arguments parsed;
    const QString problem = parse(arguments, {QStringLiteral("--group")}, {}, parsed);
    if (!problem.isEmpty())
        return usageError(err, problem);

    const Installation installation = Installation::at(parsed.positional.value(0), defaultFolder_);
    const QString password = installation.databasePassword();
    const FileAccess access = installation.fileAccess(parsed.value(QStringLiteral("--group")));
    createDatabase(installation.databasePath(), password, db::Connection::NewFileCipherPageSize,
                   access);
    out << "Created " << shownPath(installation.databasePath()) << '\n';
    out.flush();
    return Success;
}

} // namespace tool
