#pragma once

#include "Command.h"

namespace tool {

// "create [FOLDER]": makes FOLDER/data/loventar.mdb with the program's tables and
// indexes, keyed with DatabasePassword from FOLDER/loventar.ini. FOLDER defaults to
// the tool's own folder, the rule by which the program finds its file. Never
// overwrites a file.
class CreateCommand : public Command
{
public:
    explicit CreateCommand(QString defaultFolder);
    QString help() const override; // with the server's variant
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

private:
    QString defaultFolder_;
};

} // namespace tool
