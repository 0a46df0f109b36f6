#pragma once

#include "Command.h"

namespace tool {

// "restore BACKUP [FOLDER]": puts a backup in place of the journal. The backup must
// open with the installation's key and pass the check; no other process may have
// the journal open; the replaced file stays beside it under a dated name; the new
// file takes its place in one rename.
class RestoreCommand : public Command
{
public:
    explicit RestoreCommand(QString defaultFolder);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

private:
    QString defaultFolder_;
};

} // namespace tool
