#pragma once

#include "JournalCommand.h"

namespace tool {

// "restore BACKUP [FOLDER]": puts a backup (a journal file keyed with the
// installation's key) in place of the journal. The backup must open and pass the
// check, and nobody may be using the journal. Into a file: the replaced file stays
// beside it under a dated name and the new file takes its place in one rename.
// Into a server: the tables' rows are replaced in one transaction, the replaced
// rows first kept in a backup file of their own.
class RestoreCommand : public JournalCommand
{
public:
    explicit RestoreCommand(QString toolDir);

protected:
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;
};

} // namespace tool
