#pragma once

#include "JournalCommand.h"

namespace tool {

// "history [FOLDER] [--from DATE] [--to DATE] [--user LOGIN] [--entry ID] [--user-row ID]
// [--format text|csv]": the journal's history records, oldest first, as text or CSV
// on standard output.
class HistoryCommand : public JournalCommand
{
public:
    explicit HistoryCommand(QString toolDir);

protected:
    QString checkArguments(const Arguments& arguments) const override;
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;
};

} // namespace tool
