#include "UpgradeCommand.h"

#include "DatabaseUpgrade.h"
#include "db/Connection.h"

namespace tool {

UpgradeCommand::UpgradeCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("upgrade"),
          QStringLiteral(
              "Rewrite FOLDER/data/loventar.mdb with 4 KiB cipher pages.\n"
              "\n"
              "Files made by earlier versions have 1 KiB pages, which read several times\n"
              "slower. The file is copied into a new one, the copy is compared with the\n"
              "original row by row, and then takes its name; the original is kept beside\n"
              "it as loventar.mdb.1k. Run it while the program is closed everywhere.\n"
              "Without FOLDER the tool uses the program's own places, as create does.\n"
              "A file that has 4 KiB pages already is left alone. A journal on a database\n"
              "server has no pages of this kind: there is nothing to upgrade."),
          std::move(toolDir), Engines::FileOnly,
          QStringLiteral("upgrade converts journal files of earlier versions; the server's "
                         "tables need nothing of the kind"))
{
    takes({QStringLiteral("[FOLDER]")});
}

void UpgradeCommand::execute(Journal& journal, const Arguments&, QTextStream& out, QTextStream&)
{
    const Installation& installation = journal.installation();
    const QString file = installation.databasePath();
    const UpgradeResult result = upgradeDatabase(file, installation.databasePassword());
    if (!result.upgraded) {
        out << shownPath(file) << " has " << result.oldPageSize << "-byte pages already\n";
    } else {
        out << "Upgraded " << shownPath(file) << " from " << result.oldPageSize << "-byte to "
            << db::Connection::NewFileCipherPageSize << "-byte pages (" << result.rows
            << " rows compared); the old file is kept as " << shownPath(result.keptFile) << '\n';
    }
}

} // namespace tool
