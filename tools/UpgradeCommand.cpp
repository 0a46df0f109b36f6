#include "UpgradeCommand.h"

#include "DatabaseUpgrade.h"
#include "app/Settings.h"
#include "db/Connection.h"
#include "db/Error.h"

#include <QDir>
#include <QFileInfo>

namespace tool {

UpgradeCommand::UpgradeCommand(QString defaultFolder)
    : Command(QStringLiteral("upgrade"), QStringLiteral("[FOLDER]"),
              QStringLiteral("Rewrite FOLDER/data/loventar.mdb with 4 KiB cipher pages.\n"
                             "\n"
                             "Files made by earlier versions have 1 KiB pages, which read several times\n"
                             "slower. The file is copied into a new one, the copy is compared with the\n"
                             "original row by row, and then takes its name; the original is kept beside\n"
                             "it as loventar.mdb.1k. Run it while the program is closed everywhere.\n"
                             "FOLDER defaults to the folder of this tool; the password comes from\n"
                             "FOLDER/loventar.ini. A file that has 4 KiB pages already is left alone.")),
      defaultFolder_(std::move(defaultFolder))
{
}

int UpgradeCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
            return usageError(err, QStringLiteral("unknown option '%1'").arg(argument));
    if (arguments.size() > 1)
        return usageError(err, QStringLiteral("too many arguments"));

    const QString folder = QDir(arguments.isEmpty() ? defaultFolder_ : arguments.first()).absolutePath();
    if (!QFileInfo(folder).isDir())
        return failure(err, QStringLiteral("'%1' is not a folder").arg(QDir::toNativeSeparators(folder)));
    const QString ini = QDir(folder).filePath(QStringLiteral("loventar.ini"));
    const QString shownIni = QDir::toNativeSeparators(ini);
    if (!QFileInfo(ini).isFile())
        return failure(err, QStringLiteral("'%1' does not exist; it gives the database password").arg(shownIni));
    const QString password = app::Settings::load(ini).databasePassword;
    if (password.isEmpty())
        return failure(err, QStringLiteral("'%1' gives no DatabasePassword").arg(shownIni));

    const QString file = QDir(folder).filePath(QStringLiteral("data/loventar.mdb"));
    UpgradeResult result;
    try {
        result = upgradeDatabase(file, password);
    } catch (const db::Error& e) {
        return failure(err, QString::fromUtf8(e.what()));
    }
    if (!result.upgraded) {
        out << QDir::toNativeSeparators(file) << " has " << result.oldPageSize << "-byte pages already\n";
    } else {
        out << "Upgraded " << QDir::toNativeSeparators(file) << " from " << result.oldPageSize << "-byte to "
            << db::Connection::NewFileCipherPageSize << "-byte pages (" << result.rows << " rows compared); "
            << "the old file is kept as " << QDir::toNativeSeparators(result.keptFile) << '\n';
    }
    out.flush();
    return Success;
}

} // namespace tool
