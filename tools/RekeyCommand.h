#pragma once

#include "JournalCommand.h"

#include <cstdio>

namespace tool {

// "rekey [FOLDER]": a new DatabasePassword. Reads the new key twice from standard
// input, writes the file anew under it (rekeyByCopy; in place where a new file
// cannot take its place) and rewrites loventar.ini in place of the old value.
// Refuses while another process has the journal open. A file's matter only:
// refused on an installation whose journal is on a server.
class RekeyCommand : public JournalCommand
{
public:
    explicit RekeyCommand(QString toolDir, std::FILE* input = stdin);

protected:
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;

private:
    std::FILE* input_;
};

} // namespace tool
