#pragma once

#include "JournalCommand.h"

namespace tool {

// "upgrade [FOLDER] [--owner ROLE]": rewrites FOLDER/data/loventar.mdb from the 1 KiB
// cipher pages of earlier versions into 4 KiB pages, keeping the old file beside it
// (a file with 4 KiB pages is left as it is); gives a server journal made before the
// history its history, as the tables' owner.
class UpgradeCommand : public JournalCommand
{
public:
    explicit UpgradeCommand(QString toolDir);

protected:
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;
};

} // namespace tool
