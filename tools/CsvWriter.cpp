#include "CsvWriter.h"

namespace tool {

namespace {

// Office programs take a cell that begins with one of these for a formula (a tab or
// a carriage return first is read past to the formula behind it).
bool startsLikeFormula(QByteArrayView bytes)
{
    return !bytes.isEmpty() && QByteArrayView("=+-@\t\r").contains(bytes.front());
}

// The journal's dates without the time of day the program never sets.
QByteArrayView reportDate(QByteArrayView stored)
{
    return stored.endsWith(" 00:00:00") ? stored.first(stored.size() - 9) : stored;
}

// Rows are handed on in blocks of about this size.
constexpr qsizetype BlockBytes = 64 * 1024;

} // namespace

void appendCsvField(QByteArray& line, QByteArrayView utf8, CsvWriter::Values values)
{
    if (!utf8.isValidUtf8()) {
        appendCsvField(line, QString::fromUtf8(utf8), values);
        return;
    }
    const bool quoted =
        utf8.contains(',') || utf8.contains('"') || utf8.contains('\n') || utf8.contains('\r');
    if (quoted)
        line += '"';
    // A leading quote makes the office program show the cell as text, quote hidden.
    if (values == CsvWriter::Values::Neutralised && startsLikeFormula(utf8))
        line += '\'';
    if (quoted) {
        for (qsizetype from = 0;;) {
            const qsizetype quote = utf8.indexOf('"', from);
            if (quote < 0) {
                line += utf8.sliced(from);
                break;
            }
            line += utf8.sliced(from, quote + 1 - from);
            line += '"';
            from = quote + 1;
        }
        line += '"';
    } else {
        line += utf8;
    }
}

void appendCsvField(QByteArray& line, const QString& value, CsvWriter::Values values)
{
    const QByteArray utf8 = value.toUtf8();
    appendCsvField(line, QByteArrayView(utf8), values);
}

CsvWriter::CsvWriter(std::function<void(const QByteArray&)> write, Values values)
    : write_(std::move(write)), values_(values)
{
}

void CsvWriter::begin(const ReportHeading& heading)
{
    seal_ = heading.seal;
    buffer_ = "\xEF\xBB\xBF";
    for (int column = 0; column < 4; ++column) {
        if (column > 0)
            buffer_ += ',';
        appendCsvField(buffer_, ReportColumns[column], values_);
    }
    buffer_ += "\r\n";
}

void CsvWriter::row(const ReportRow& row)
{
    appendCsvField(buffer_, reportDate(row.date), values_);
    buffer_ += ',';
    appendCsvField(buffer_, row.dutyTime, values_);
    buffer_ += ',';
    appendCsvField(buffer_, row.event, values_);
    buffer_ += ',';
    appendCsvField(buffer_, row.login, values_);
    buffer_ += "\r\n";
    if (buffer_.size() >= BlockBytes)
        flush();
}

void CsvWriter::finish()
{
    // The journal's seal of the moment closes the report, in a row of its own with
    // as many fields as the others.
    if (!seal_.isEmpty()) {
        appendCsvField(buffer_, QStringLiteral("Печать журнала"), values_);
        buffer_ += ',';
        appendCsvField(buffer_, seal_, values_);
        buffer_ += ",,\r\n";
    }
    flush();
}

void CsvWriter::flush()
{
    if (buffer_.isEmpty())
        return;
    write_(buffer_);
    buffer_.resize(0); // the block's memory stays for the next
}

} // namespace tool
