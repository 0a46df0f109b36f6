#pragma once

#include "Command.h"

#include <QDate>
#include <QList>

namespace tool {

// "export [FOLDER] --from DATE --to DATE [--user LOGIN] --format csv|pdf [--output FILE]":
// the shift report of a period. CSV (RFC 4180, UTF-8 with a byte-order mark, ISO
// dates) or a printable PDF made with Qt's own writer.
class ExportCommand : public Command
{
public:
    explicit ExportCommand(QString defaultFolder);
    int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) override;

    struct Row
    {
        QString date; // as stored: YYYY-MM-DD HH:MM:SS
        QString dutyTime, event, login;
    };
    struct Report
    {
        QDate from, to;
        QString user; // empty: everyone
        QList<Row> rows;
    };
    static QByteArray csv(const Report& report);
    // Throws ToolError when the file cannot be written.
    static void writePdf(const Report& report, const QString& file);

private:
    QString defaultFolder_;
};

} // namespace tool
