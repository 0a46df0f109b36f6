#pragma once

#include "Command.h"

namespace tool {

// "backup [FOLDER] DEST": a consistent copy of the journal taken with the engine's
// online backup while copies of the program go on working, encrypted with the same
// key, checked, and only then put at DEST. Never overwrites DEST.
class BackupCommand : public Command
{
public:
    explicit BackupCommand(QString defaultFolder);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

    // Pages from which a progress line is shown (tests lower it).
    void setProgressFrom(int pages) { progressFrom_ = pages; }

private:
    QString defaultFolder_;
    int progressFrom_ = 4096;
};

} // namespace tool
