#include "JournalCommand.h"

#include "ToolError.h"
#include "db/Connection.h"

namespace tool {

Journal::Journal(Installation installation) : installation_(std::move(installation)) {}

Journal::~Journal() = default;

db::Connection& Journal::connection()
{
    if (!connection_)
        connection_ = installation_.openJournal();
    return *connection_;
}

void Journal::close()
{
    connection_.reset();
}

JournalCommand::JournalCommand(QString name, QString description, QString toolDir, Engines engines,
                               QString fileOnlyReason)
    : Command(std::move(name), std::move(description)), toolDir_(std::move(toolDir)),
      engines_(engines), fileOnlyReason_(std::move(fileOnlyReason))
{
}

void JournalCommand::execute(const Arguments& arguments, QTextStream& out, QTextStream& err)
{
    Journal journal(Installation::at(arguments.positional(QStringLiteral("FOLDER")), toolDir_));
    if (engines_ == Engines::FileOnly && journal.onServer())
        throw ToolError(
            QStringLiteral("the journal of this installation is on a database server (%1, named "
                           "by the [Server] group of '%2'): %3")
                .arg(journal.installation().journalName(),
                     shownPath(journal.installation().settingsPath()), fileOnlyReason_));
    execute(journal, arguments, out, err);
}

} // namespace tool
