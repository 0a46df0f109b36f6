#pragma once

#include "Command.h"

#include <cstdio>

namespace tool {

// "hash-password": reads one password from standard input and prints the
// AdminPassword line of loventar.ini with its hash, the form that users.pass and the
// setting accept. The password never appears on the command line, where other users
// of the machine could read it.
class HashPasswordCommand : public Command
{
public:
    explicit HashPasswordCommand(std::FILE* input = stdin);

protected:
    void execute(const Arguments& arguments, QTextStream& out, QTextStream& err) override;

private:
    std::FILE* input_;
};

} // namespace tool
