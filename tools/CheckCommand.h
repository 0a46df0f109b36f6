#pragma once

#include "JournalCommand.h"

namespace tool {

// "check [FOLDER]": opens the journal as the program does, runs the file's integrity
// check, verifies the program's tables, columns and indexes, and reports the counts
// of users and entries, then verifies the history's chain and prints its seal. Fails
// (1) on damage, a wrong schema, a history that does not fit or a foreign seal.
class CheckCommand : public JournalCommand
{
public:
    explicit CheckCommand(QString toolDir);

protected:
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;
    QString checkArguments(const Arguments& arguments) const override;

private:
    static void checkHistory(db::Connection& connection, const Arguments& arguments,
                             QTextStream& out);
};

} // namespace tool
