#include "CsvWriter.h"

namespace tool {

namespace {

// Office programs take a cell that begins with one of these for a formula (a tab or
// a carriage return first is read past to the formula behind it).
bool startsLikeFormula(const QByteArray& bytes)
{
    return !bytes.isEmpty() && QByteArrayView("=+-@\t\r").contains(bytes.front());
}

// The journal's dates without the time of day the program never sets.
QString reportDate(const QString& stored)
{
    return stored.endsWith(QLatin1String(" 00:00:00")) ? stored.left(10) : stored;
}

// Rows are handed on in blocks of about this size.
constexpr qsizetype BlockBytes = 64 * 1024;

} // namespace

void appendCsvField(QByteArray& line, const QString& value, CsvWriter::Values values)
{
    QByteArray bytes = value.toUtf8();
    // A leading quote makes the office program show the cell as text, quote hidden.
    if (values == CsvWriter::Values::Neutralised && startsLikeFormula(bytes))
        bytes.prepend('\'');
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') ||
        bytes.contains('\r')) {
        QByteArray quoted = bytes;
        quoted.replace('"', "\"\"");
        line += '"' + quoted + '"';
    } else {
        line += bytes;
    }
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
    buffer_.clear();
}

} // namespace tool
