#include "PdfWriter.h"

#include "ToolError.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextOption>
#include <algorithm>

namespace tool {

namespace {

constexpr int Resolution = 300;                    // dots per inch
constexpr qreal Millimetre = Resolution / 25.4;    // in dots
constexpr qreal Margin = 20 * Millimetre;          // round the page
constexpr qreal ColumnShare[4] = {13, 15, 54, 18}; // per cent of the table's width

// Text in a cell breaks between words, and inside a word only when it is wider
// than the cell.
QTextOption cellText()
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

QString shownDate(const QDate& date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

// On paper, the way the program shows dates: 31.05.2024, with the time when set.
QString printedDate(const QString& stored)
{
    const QDate date = QDate::fromString(stored.left(10), Qt::ISODate);
    if (!date.isValid())
        return stored;
    const QString time = stored.mid(11);
    return shownDate(date) + (time.isEmpty() || time == QLatin1String("00:00:00")
                                  ? QString()
                                  : QLatin1Char(' ') + time);
}

} // namespace

PdfWriter::PdfWriter(QIODevice& output) : output_(output)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw ToolError(
            QStringLiteral("a PDF needs the graphical part of Qt, which this run did not start"));
}

PdfWriter::~PdfWriter() = default;

void PdfWriter::begin(const ReportHeading& heading)
{
    writer_ = std::make_unique<QPdfWriter>(&output_);
    writer_->setTitle(QStringLiteral("Журнал дежурств"));
    writer_->setCreator(QStringLiteral("loventar-db"));
    writer_->setPageSize(QPageSize(QPageSize::A4));
    // The margins are drawn by hand, so that the page number can stand in the lower one.
    writer_->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer_->setResolution(Resolution);
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(writer_.get()))
        throw ToolError(QStringLiteral("cannot start the PDF"));

    const QRectF page = writer_->pageLayout().fullRectPixels(Resolution);
    body_ = page.adjusted(Margin, Margin, -Margin, -Margin);
    columns_[0] = body_.left();
    for (int column = 0; column < 4; ++column)
        columns_[column + 1] = columns_[column] + body_.width() * ColumnShare[column] / 100;
    padding_ = 0.8 * Millimetre;

    // DejaVu carries Cyrillic on every Debian machine the program runs on.
    font_ = QFont(QStringLiteral("DejaVu Sans"));
    font_.setPointSizeF(9);
    bold_ = font_;
    bold_.setBold(true);
    QFont title = bold_;
    title.setPointSizeF(14);

    QPen pen(Qt::black);
    pen.setWidthF(0.5 / 72 * Resolution); // half a point, for the table's lines
    painter_->setPen(pen);
    headingHeight_ = rowHeight(ReportColumns, bold_);

    y_ = body_.top();
    auto line = [this](const QFont& font, const QString& text) {
        painter_->setFont(font);
        const QRectF box(body_.left(), y_, body_.width(), body_.height());
        const QRectF used = painter_->boundingRect(box, text, cellText());
        painter_->drawText(box, text, cellText());
        y_ += used.height() + 1.5 * Millimetre;
    };
    line(title, QStringLiteral("Журнал дежурств"));
    QString period =
        QStringLiteral("Период: %1 – %2").arg(shownDate(heading.from), shownDate(heading.to));
    if (!heading.user.isEmpty())
        period += QStringLiteral("; пользователь: %1").arg(heading.user);
    period += QStringLiteral("; записей: %1").arg(heading.rows);
    line(font_, period);
    // The seal lets a reader of the printed report ask later whether the journal
    // behind it was rewritten since (loventar-db check --seal).
    if (!heading.seal.isEmpty())
        line(font_, QStringLiteral("Печать журнала: %1").arg(heading.seal));
    y_ += 1.5 * Millimetre;
    drawTableHeading();
}

void PdfWriter::row(const ReportRow& row)
{
    const QString cells[4] = {printedDate(QString::fromUtf8(row.date)),
                              QString::fromUtf8(row.dutyTime), QString::fromUtf8(row.event),
                              QString::fromUtf8(row.login)};
    const qreal height = rowHeight(cells, font_);
    if (y_ + height > body_.bottom() && y_ > tableTop_)
        nextPage();
    drawRow(cells, font_, height);
}

void PdfWriter::finish()
{
    drawPageNumber();
    if (!painter_->end())
        throw ToolError(QStringLiteral("cannot finish the PDF"));
}

void PdfWriter::drawTableHeading()
{
    drawRow(ReportColumns, bold_, headingHeight_);
    tableTop_ = y_;
}

void PdfWriter::nextPage()
{
    drawPageNumber();
    if (!writer_->newPage())
        throw ToolError(QStringLiteral("cannot start a new page of the PDF"));
    ++page_;
    y_ = body_.top();
    drawTableHeading();
}

void PdfWriter::drawPageNumber()
{
    painter_->setFont(font_);
    painter_->drawText(QRectF(body_.left(), body_.bottom(), body_.width(), Margin / 2),
                       Qt::AlignRight | Qt::AlignVCenter, QString::number(page_));
}

qreal PdfWriter::rowHeight(const QString (&cells)[4], const QFont& font) const
{
    painter_->setFont(font);
    qreal height = 0;
    for (int column = 0; column < 4; ++column) {
        const QRectF text(columns_[column] + padding_, y_ + padding_,
                          columns_[column + 1] - columns_[column] - 2 * padding_, body_.height());
        height = std::max(height, painter_->boundingRect(text, cells[column], cellText()).height() +
                                      2 * padding_);
    }
    return height;
}

void PdfWriter::drawRow(const QString (&cells)[4], const QFont& font, qreal height)
{
    painter_->setFont(font);
    // A row never runs past the page: one taller than the room under the heading
    // (an event far longer than the program lets anyone type) is cut at the page's end.
    const bool cut = height > body_.bottom() - y_;
    if (cut)
        height = body_.bottom() - y_;
    for (int column = 0; column < 4; ++column) {
        const QRectF cell(columns_[column], y_, columns_[column + 1] - columns_[column], height);
        painter_->drawRect(cell);
        if (cut) {
            painter_->save();
            painter_->setClipRect(cell);
        }
        painter_->drawText(cell.adjusted(padding_, padding_, -padding_, -padding_), cells[column],
                           cellText());
        if (cut)
            painter_->restore();
    }
    y_ += height;
}

} // namespace tool
