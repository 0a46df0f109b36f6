#include "PdfWriter.h"

#include "ToolError.h"

#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace tool {

namespace {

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

void PdfWriter::begin(const ReportHeading& heading)
{
    heading_ = heading;
}

void PdfWriter::row(const ReportRow& row)
{
    rows_.append(row);
}

void PdfWriter::finish()
{
    QPdfWriter writer(&output_);
    writer.setTitle(QStringLiteral("Журнал дежурств"));
    writer.setCreator(QStringLiteral("loventar-db"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    // The document keeps its own 2 cm margin when printed.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer.setResolution(300);

    // DejaVu carries Cyrillic on every Debian machine the program runs on.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(9);
    QTextDocument document;
    document.setDefaultFont(font);
    QTextCursor cursor(&document);

    QTextCharFormat titleFormat;
    titleFormat.setFontPointSize(14);
    titleFormat.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("Журнал дежурств"), titleFormat);
    QTextBlockFormat paragraph;
    paragraph.setTopMargin(4);
    cursor.insertBlock(paragraph);
    QString period =
        QStringLiteral("Период: %1 – %2").arg(shownDate(heading_.from), shownDate(heading_.to));
    if (!heading_.user.isEmpty())
        period += QStringLiteral("; пользователь: %1").arg(heading_.user);
    period += QStringLiteral("; записей: %1").arg(rows_.size());
    cursor.insertText(period, QTextCharFormat());
    cursor.insertBlock(paragraph);

    QTextTableFormat tableFormat;
    tableFormat.setHeaderRowCount(1);
    tableFormat.setCellPadding(3);
    tableFormat.setCellSpacing(0);
    tableFormat.setBorder(0.5);
    tableFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tableFormat.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    tableFormat.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 13),
                                           QTextLength(QTextLength::PercentageLength, 15),
                                           QTextLength(QTextLength::PercentageLength, 54),
                                           QTextLength(QTextLength::PercentageLength, 18)});
    QTextTable* table = cursor.insertTable(int(rows_.size()) + 1, 4, tableFormat);
    QTextCharFormat headingFormat;
    headingFormat.setFontWeight(QFont::Bold);
    for (int column = 0; column < 4; ++column)
        table->cellAt(0, column).firstCursorPosition().insertText(ReportColumns[column],
                                                                  headingFormat);
    for (int i = 0; i < rows_.size(); ++i) {
        const ReportRow& row = rows_.at(i);
        const QString cells[] = {printedDate(row.date), row.dutyTime, row.event, row.login};
        for (int column = 0; column < 4; ++column)
            table->cellAt(i + 1, column)
                .firstCursorPosition()
                .insertText(cells[column], QTextCharFormat());
    }

    // Printing an unpaginated document breaks it into pages and numbers them.
    document.print(&writer);
}

} // namespace tool
