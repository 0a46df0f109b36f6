#pragma once

#include "JournalCommand.h"

namespace tool {

// "backup [FOLDER] DEST": a consistent copy of the journal, while copies of the
// program go on working, into an encrypted file at DEST keyed with DatabasePassword:
// the file's online backup, or the server's rows read in one snapshot. The copy is
// checked and only then put at DEST. Never overwrites DEST.
class BackupCommand : public JournalCommand
{
public:
    explicit BackupCommand(QString toolDir);
    // Pages (rows on a server) from which a progress line is shown (tests lower it).
    void setProgressFrom(int units) { progressFrom_ = units; }

protected:
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;

private:
    int progressFrom_ = 4096;
};

} // namespace tool
