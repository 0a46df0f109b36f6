#pragma once

#include "JournalCommand.h"

namespace tool {

// "export [FOLDER] --from DATE --to DATE [--user LOGIN] [--format csv|pdf]
// [--output FILE]": the shift report of a period, from the journal the program
// opens, as CSV (CsvWriter) or PDF (PdfWriter).
class ExportCommand : public JournalCommand
{
public:
    explicit ExportCommand(QString toolDir);

protected:
    QString checkArguments(const Arguments& arguments) const override;
    void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                 QTextStream& err) override;
};

} // namespace tool
