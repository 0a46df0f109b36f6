#include "CsvWriter.h"

namespace tool {

namespace {

// Office programs take a cell that begins with one of these for a formula (a tab or
// a carriage return first is read past to the formula behind it).
bool startsLikeFormula(const QByteArray& bytes)
{
    return !bytes.isEmpty() && QByteArrayView("=+-@\t\r").contains(bytes.front());
}

void appendField(QByteArray& line, const QString& value, CsvWriter::Values values)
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

// The journal's dates without the time of day the program never sets.
QString reportDate(const QString& stored)
{
    return stored.endsWith(QLatin1String(" 00:00:00")) ? stored.left(10) : stored;
}

// Rows are handed on in blocks of about this size.
constexpr qsizetype BlockBytes = 64 * 1024;

} // namespace

CsvWriter::CsvWriter(std::function<void(const QByteArray&)> write, Values values)
    : write_(std::move(write)), values_(values)
{
}

void CsvWriter::begin(const ReportHeading&)
{
    buffer_ = "\xEF\xBB\xBF";
    for (int column = 0; column < 4; ++column) {
        if (column > 0)
            buffer_ += ',';
        appendField(buffer_, ReportColumns[column], values_);
    }
    buffer_ += "\r\n";
}

void CsvWriter::row(const ReportRow& row)
{
    appendField(buffer_, reportDate(row.date), values_);
    buffer_ += ',';
    appendField(buffer_, row.dutyTime, values_);
    buffer_ += ',';
    appendField(buffer_, row.event, values_);
    buffer_ += ',';
    appendField(buffer_, row.login, values_);
    buffer_ += "\r\n";
    if (buffer_.size() >= BlockBytes)
        flush();
}

void CsvWriter::finish()
{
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
