#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QString>

namespace tool {

// The shift report of a period, as the export writes it: what it covers, then its
// rows one at a time, oldest first.
struct ReportHeading
{
    QDate from, to;
    QString user;    // empty: everyone
    qint64 rows = 0; // how many rows follow
    // The journal's seal at the moment of the report (its history's record count
    // and newest hash), which check --seal verifies later; empty without a history.
    QString seal;
};

// A row's fields as the engine hands them over (UTF-8, not necessarily valid: another
// program may have written them), good for the one call of row() they are given to.
struct ReportRow
{
    QByteArrayView date; // as stored: YYYY-MM-DD HH:MM:SS
    QByteArrayView dutyTime, event, login;
};

// One form of the report. begin() comes first, then row() for each row, then
// finish(). Throws ToolError when the output cannot be written.
class ReportWriter
{
public:
    virtual ~ReportWriter() = default;
    virtual void begin(const ReportHeading& heading) = 0;
    virtual void row(const ReportRow& row) = 0;
    virtual void finish() = 0;
};

// The report's column headings, in the order of a row's fields.
inline const QString ReportColumns[] = {QStringLiteral("Дата"), QStringLiteral("Время дежурства"),
                                        QStringLiteral("Событие"), QStringLiteral("Пользователь")};

} // namespace tool
