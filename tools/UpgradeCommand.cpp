#include "UpgradeCommand.h"

#include "DatabaseUpgrade.h"
#include "Installation.h"
#include "db/Connection.h"

#include <QDir>

namespace tool {

UpgradeCommand::UpgradeCommand(QString defaultFolder)
    : Command(QStringLiteral("upgrade"), QStringLiteral("[FOLDER]"), 1,
              QStringLiteral(
                  "Rewrite FOLDER/data/loventar.mdb with 4 KiB cipher pages.\n"
                  "\n"
                  "Files made by earlier versions have 1 KiB pages, which read several times\n"
                  "slower. The file is copied into a new one, the copy is compared with the\n"
                  "original row by row, and then takes its name; the original is kept beside\n"
                  "it as loventar.mdb.1k. Run it while the program is closed everywhere.\n"
                  "Without FOLDER the tool uses the program's own places, as create does.\n"
                  "A file that has 4 KiB pages already is left alone.")),
      defaultFolder_(std::move(defaultFolder))
{
}

int UpgradeCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Arguments parsed;
    const QString problem = parse(arguments, {}, {}, parsed);
    if (!problem.isEmpty())
        return usageError(err, problem);

    const Installation installation = Installation::at(parsed.positional.value(0), defaultFolder_);
    const QString file = installation.databasePath();
    const UpgradeResult result = upgradeDatabase(file, installation.databasePassword());
    if (!result.upgraded) {
        out << QDir::toNativeSeparators(file) << " has " << result.oldPageSize
            << "-byte pages already\n";
    } else {
        out << "Upgraded " << QDir::toNativeSeparators(file) << " from " << result.oldPageSize
            << "-byte to " << db::Connection::NewFileCipherPageSize << "-byte pages ("
            << result.rows << " rows compared); "
            << "the old file is kept as " << QDir::toNativeSeparators(result.keptFile) << '\n';
    }
    out.flush();
    return Success;
}

} // namespace tool
