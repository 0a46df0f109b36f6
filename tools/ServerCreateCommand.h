#pragma once

#include "Command.h"

namespace tool {

// "create --server [--owner ROLE] [FOLDER]": builds the program's tables on the
// server that FOLDER/loventar.ini's [Server] group names, in a database without
// them, and prints the rights the program's role needs. Connects as the program's
// role with DatabasePassword, or as ROLE (the tables' owner to be) with libpq's
// own password sources. The create command hands over to it on --server.
class ServerCreateCommand : public Command
{
public:
    explicit ServerCreateCommand(QString defaultFolder);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

private:
    QString defaultFolder_;
};

} // namespace tool
