#pragma once

#include "Report.h"

#include <QFont>
#include <QRectF>
#include <memory>

class QIODevice;
class QPainter;
class QPdfWriter;

namespace tool {

// The report as a printable A4 PDF made with Qt's own writer: title, period, one
// table of date, duty time, event and login with its heading on every page, page
// numbers; DejaVu Sans for the Cyrillic. Each row is drawn as it comes, a page at a
// time, so time and memory do not grow with what was drawn before. Needs Qt's
// graphical part (a QGuiApplication), never a display.
class PdfWriter : public ReportWriter
{
public:
    explicit PdfWriter(QIODevice& output);
    ~PdfWriter() override;

    void begin(const ReportHeading& heading) override;
    void row(const ReportRow& row) override;
    void finish() override;

private:
    void drawTableHeading();
    void nextPage();
    void drawPageNumber();
    // The height the cells of one table row take, their text wrapped in the columns.
    qreal rowHeight(const QString (&cells)[4], const QFont& font) const;
    // The cells at the current line, `height` high (or what is left of the page).
    void drawRow(const QString (&cells)[4], const QFont& font, qreal height);

    QIODevice& output_;
    std::unique_ptr<QPdfWriter> writer_;
    std::unique_ptr<QPainter> painter_;
    QFont font_, bold_;
    QRectF body_;           // the page inside its margins, in device pixels
    qreal columns_[5] = {}; // the left edge of each column, and the table's right edge
    qreal padding_ = 0;
    qreal headingHeight_ = 0;
    qreal y_ = 0;        // where the next row starts
    qreal tableTop_ = 0; // where the first row under the page's table heading starts
    int page_ = 1;
};

} // namespace tool
