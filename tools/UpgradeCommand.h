#pragma once

#include "Command.h"

namespace tool {

// "upgrade [FOLDER]": rewrites FOLDER/data/loventar.mdb from the 1 KiB cipher pages of
// earlier versions into 4 KiB pages, keeping the old file beside it. FOLDER defaults
// to the tool's own folder. A file with 4 KiB pages is left as it is.
class UpgradeCommand : public Command
{
public:
    explicit UpgradeCommand(QString defaultFolder);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

private:
    QString defaultFolder_;
};

} // namespace tool
