#pragma once

#include "Command.h"

#include <cstdio>

namespace tool {

// "rekey [FOLDER]": a new DatabasePassword. Reads the new key twice from standard
// input, re-encrypts the file in one transaction and rewrites loventar.ini in place
// of the old value. Refuses while another process has the journal open.
class RekeyCommand : public Command
{
public:
    explicit RekeyCommand(QString defaultFolder, std::FILE* input = stdin);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

private:
    QString defaultFolder_;
    std::FILE* input_;
};

} // namespace tool
