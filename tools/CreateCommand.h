#pragma once

#include "JournalCommand.h"

namespace tool {

// "create [FOLDER]": makes FOLDER/data/loventar.mdb with the program's tables and
// indexes, keyed with DatabasePassword from FOLDER/loventar.ini. "create --server"
// builds the tables on the server the [Server] group names instead and gives the
// program's role its rights there. Never overwrites a file or a table.
class CreateCommand : public JournalCommand
{
public:
    explicit CreateCommand(QString toolDir);

protected:
    QString checkArguments(const Arguments& arguments) const override;
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;
};

} // namespace tool
