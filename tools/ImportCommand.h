#pragma once

#include "JournalCommand.h"

namespace tool {

// "import [FOLDER] --users FILE --journal FILE [--keep LOGIN=RECORD]...": brings in
// the old program's records as mdb-export writes them, into the journal the program
// opens. All or nothing in one transaction; plain passwords are hashed on the way
// in; entries keep their login whether or not a user has it; a login that the old
// data holds twice stops the import with the list until --keep names the record to
// keep.
class ImportCommand : public JournalCommand
{
public:
    explicit ImportCommand(QString toolDir);

protected:
    QString checkArguments(const Arguments& arguments) const override;
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;
};

} // namespace tool
