#pragma once

#include "Report.h"

#include <QList>

class QIODevice;

namespace tool {

// The report as a printable A4 PDF made with Qt's own writer: title, period, one
// table of date, duty time, event and login, page numbers; DejaVu Sans for the
// Cyrillic. Needs Qt's graphical part (a QGuiApplication), never a display.
class PdfWriter : public ReportWriter
{
public:
    explicit PdfWriter(QIODevice& output);

    void begin(const ReportHeading& heading) override;
    void row(const ReportRow& row) override;
    void finish() override;

private:
    QIODevice& output_;
    ReportHeading heading_;
    QList<ReportRow> rows_;
};

} // namespace tool
