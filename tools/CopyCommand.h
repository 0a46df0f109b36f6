#pragma once

#include "JournalCommand.h"

#include <cstdio>

namespace tool {

// "copy --to-server [FOLDER]" moves the users and journal entries of
// FOLDER/data/loventar.mdb into the empty tables of the server that FOLDER's
// loventar.ini names, in one transaction; "copy --to-file [FOLDER]" makes a new
// FOLDER/data/loventar.mdb from the server's rows. Either way the rows keep their
// order, and a failure leaves the target as it was. The file's key is
// DatabasePassword when that opens it; otherwise it is read from `input`.
class CopyCommand : public JournalCommand
{
public:
    explicit CopyCommand(QString toolDir, std::FILE* input = stdin);

protected:
    QString checkArguments(const Arguments& arguments) const override;
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;

private:
    std::FILE* input_;
};

} // namespace tool
