#pragma once

#include "Command.h"

namespace tool {

// "copy --to-server [--owner ROLE] [FOLDER]" moves the users and journal entries of
// FOLDER/data/loventar.mdb into the empty tables of the server that FOLDER's
// loventar.ini names, in one transaction; "copy --to-file [FOLDER]" makes a new
// FOLDER/data/loventar.mdb from the server's rows. Either way the rows keep their
// order, and a failure leaves the target as it was.
class CopyCommand : public Command
{
public:
    explicit CopyCommand(QString defaultFolder);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

protected:
    // One direction, named before the folder is looked at.
    QString checkOptions(const Arguments& parsed) const override;

private:
    QString defaultFolder_;
};

} // namespace tool
