#pragma once

#include "Command.h"

namespace tool {

// "import [FOLDER] --users FILE --journal FILE [--keep LOGIN=RECORD]...": brings in
// the old program's records as mdb-export writes them. All or nothing in one
// transaction; plain passwords are hashed on the way in; entries keep their login
// whether or not a user has it; a login that the old data holds twice stops the
// import with the list until --keep names the record to keep.
class ImportCommand : public Command
{
public:
    explicit ImportCommand(QString defaultFolder);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

private:
    QString defaultFolder_;
};

} // namespace tool
