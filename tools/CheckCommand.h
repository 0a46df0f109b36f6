#pragma once

#include "Command.h"

namespace tool {

// "check [FOLDER]": opens the file with the key from the settings, runs the engine's
// integrity check, verifies the program's tables, columns and indexes, and reports
// the counts of users and entries. Fails (1) on damage or a wrong schema.
class CheckCommand : public Command
{
public:
    explicit CheckCommand(QString defaultFolder);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

private:
    QString defaultFolder_;
};

} // namespace tool
