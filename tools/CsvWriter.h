#pragma once

#include "Report.h"

#include <QByteArray>
#include <functional>

namespace tool {

// The report as CSV (RFC 4180, UTF-8 with a byte-order mark so office programs read
// Cyrillic, ISO dates, CRLF line ends), each row written as it comes.
class CsvWriter : public ReportWriter
{
public:
    // write gets the bytes in order; it throws when they cannot be written.
    explicit CsvWriter(std::function<void(const QByteArray&)> write);

    void begin(const ReportHeading& heading) override;
    void row(const ReportRow& row) override;
    void finish() override;

private:
    void flush();

    std::function<void(const QByteArray&)> write_;
    QByteArray buffer_;
};

} // namespace tool
