#pragma once

#include "JournalCommand.h"

namespace tool {

// "check [FOLDER]": opens the journal as the program does, runs the file's integrity
// check, verifies the program's tables, columns and indexes, and reports the counts
// of users and entries. Fails (1) on damage or a wrong schema.
class CheckCommand : public JournalCommand
{
public:
    explicit CheckCommand(QString toolDir);

protected:
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;
};

} // namespace tool
