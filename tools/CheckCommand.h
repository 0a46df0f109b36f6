#pragma once

#include "Command.h"

namespace tool {

// "check [FOLDER]": opens the database the program in FOLDER would open, the way
// it opens it, and prints the engine's reason when that fails. The program itself
// shows only its warning that the database was not found.
class CheckCommand : public Command
{
public:
    explicit CheckCommand(QString defaultFolder);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

private:
    QString defaultFolder_;
};

} // namespace tool
