#pragma once

#include "Report.h"

#include <QByteArray>
#include <functional>

namespace tool {

// The report as CSV (RFC 4180, UTF-8 with a byte-order mark so office programs read
// Cyrillic, ISO dates, CRLF line ends), each row written as it comes, the journal's
// seal in a last row of its own.
class CsvWriter : public ReportWriter
{
public:
    enum class Values
    {
        // A field that an office program would run as a formula (it begins with
        // = + - @, a tab or a carriage return) is written with a leading single
        // quote, inside the double quotes when it has them.
        Neutralised,
        // Every field as it is stored, for programs that read the CSV as data.
        Exact
    };
    // write gets the bytes in order; it throws when they cannot be written.
    explicit CsvWriter(std::function<void(const QByteArray&)> write,
                       Values values = Values::Neutralised);

    void begin(const ReportHeading& heading) override;
    void row(const ReportRow& row) override;
    void finish() override;

private:
    void flush();

    std::function<void(const QByteArray&)> write_;
    Values values_;
    QByteArray buffer_;
    QString seal_;
};

// One field of a CSV row appended to line: quoted where it has to be, a formula
// neutralised as CsvWriter's Values say. Bytes that are not UTF-8 go out as the
// program shows them, each bad sequence as U+FFFD.
void appendCsvField(QByteArray& line, QByteArrayView utf8, CsvWriter::Values values);
void appendCsvField(QByteArray& line, const QString& value, CsvWriter::Values values);

} // namespace tool
