#include "CsvWriter.h"

namespace tool {

namespace {

void appendField(QByteArray& line, const QString& value)
{
    const QByteArray bytes = value.toUtf8();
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

CsvWriter::CsvWriter(std::function<void(const QByteArray&)> write) : write_(std::move(write)) {}

void CsvWriter::begin(const ReportHeading&)
{
    buffer_ = "\xEF\xBB\xBF";
    for (int column = 0; column < 4; ++column) {
        if (column > 0)
            buffer_ += ',';
        appendField(buffer_, ReportColumns[column]);
    }
    buffer_ += "\r\n";
}

void CsvWriter::row(const ReportRow& row)
{
    appendField(buffer_, reportDate(row.date));
    buffer_ += ',';
    appendField(buffer_, row.dutyTime);
    buffer_ += ',';
    appendField(buffer_, row.event);
    buffer_ += ',';
    appendField(buffer_, row.login);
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
