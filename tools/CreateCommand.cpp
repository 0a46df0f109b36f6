#include "CreateCommand.h"

#include "DatabaseFile.h"
#include "ServerCreateCommand.h"
#include "app/Settings.h"
#include "db/Error.h"

#include <QDir>
#include <QFileInfo>

namespace tool {

CreateCommand::CreateCommand(QString defaultFolder)
    : Command(QStringLiteral("create"), QStringLiteral("[FOLDER]"),
              QStringLiteral("Create the database file FOLDER/data/loventar.mdb.\n"
                             "\n"
                             "The new file holds the tables users and zurnal with their indexes and is\n"
                             "encrypted with DatabasePassword from FOLDER/loventar.ini. FOLDER defaults\n"
                             "to the folder of this tool, where the program looks for its file.\n"
                             "data/ is created when missing; an existing file is never overwritten.")),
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
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
            return usageError(err, QStringLiteral("unknown option '%1'").arg(argument));
    if (arguments.size() > 1)
        return usageError(err, QStringLiteral("too many arguments"));

    const QString folder = QDir(arguments.isEmpty() ? defaultFolder_ : arguments.first()).absolutePath();
    const QString shownFolder = QDir::toNativeSeparators(folder);
    if (!QFileInfo(folder).isDir())
        return failure(err, QStringLiteral("'%1' is not a folder").arg(shownFolder));

    const QString ini = QDir(folder).filePath(QStringLiteral("loventar.ini"));
    const QString shownIni = QDir::toNativeSeparators(ini);
    if (!QFileInfo(ini).isFile())
        return failure(err, QStringLiteral("'%1' does not exist; it gives the database password").arg(shownIni));
    // The password is used, never shown.
    const QString password = app::Settings::load(ini).databasePassword;
    if (password.isEmpty())
        return failure(err, QStringLiteral("'%1' gives no DatabasePassword").arg(shownIni));

    const QString file = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
    try {
        createDatabase(file, password);
    } catch (const db::Error& e) {
        return failure(err, QString::fromUtf8(e.what()));
    }
    out << "Created " << QDir::toNativeSeparators(file) << '\n';
    out.flush();
    return Success;
}

} // namespace tool
