/*
 * Exports the journal entries of a period as one CSV or PDF report. The options are judged first,
 * and the export relies on that: it parses the dates again without testing them and, for a PDF,
 * uses the pending file that only --output creates. The count, the seal and the rows are then read
 * under one snapshot and handed row by row to a report writer. Its bytes end in a pending file or
 * in the output stream, and a pending file takes its final name as the last step, after any write
 * failure has been raised.
 */
#include "ExportCommand.h"

#include "CsvWriter.h"
#include "PdfWriter.h"
#include "PendingFile.h"
#include "Report.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/SqlStatement.h"
#include "history/History.h"

#include <QIODevice>

namespace tool {

namespace {

// Text that is no date, such as 2024-02-30, gives an invalid QDate and no exception, so the caller
// has to test isValid().
QDate dateOf(const QString& text)
{
    return QDate::fromString(text, Qt::ISODate);
}

// The default lives here alone, so the argument check and the export cannot disagree about what a
// missing --format means. A value that was given comes back as typed, even an unknown one.
QString format(const Arguments& arguments)
{
    return arguments.has(QStringLiteral("--format")) ? arguments.value(QStringLiteral("--format"))
                                                     : QStringLiteral("csv");
}

// The PDF writer's device over the pending file: its writes go through
// PendingFile::write, whose failure (the space left on a full disk) is kept for the
// message, since nothing may be thrown through the PDF writer's frames.
class PendingDevice : public QIODevice
{
public:
    // Opened at once, because a QIODevice refuses writes until it is open. The device only borrows
    // the file, which must outlive it; execute() declares the file first, so it is destroyed last.
    explicit PendingDevice(PendingFile& file) : file_(file) { open(QIODevice::WriteOnly); }
    const QString& problem() const { return problem_; }

protected:
    // QIODevice requires this override; -1 is its way to report that nothing can be read.
    qint64 readData(char*, qint64) override { return -1; }
    // Turns an exception into the -1 that QIODevice uses for a failed write. The reason would be
    // lost that way, so it waits in problem_ until execute() asks for it.
    qint64 writeData(const char* data, qint64 size) override
    {
        try {
            // The QByteArray borrows the caller's bytes without copying them, so it is valid only
            // during this call.
            file_.write(QByteArray::fromRawData(data, qsizetype(size)));
            return size;
        } catch (const std::exception& e) {
            // The first failure is the cause worth showing; later writes may fail as well and must
            // not replace it.
            if (problem_.isEmpty())
                problem_ = QString::fromUtf8(e.what());
            return -1;
        }
    }

private:
    PendingFile& file_;
    QString problem_;
};

} // namespace

ExportCommand::ExportCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("export"),
          QStringLiteral(
              "Write the shift report of a period as CSV or PDF.\n"
              "\n"
              "The report holds the entries from DATE to DATE (both included,\n"
              "YYYY-MM-DD), of one LOGIN or of everyone, oldest first, from the journal the\n"
              "program opens (the file, or the server that loventar.ini's [Server] names).\n"
              "\n"
              "csv (the default): RFC 4180, UTF-8 with a byte-order mark so office programs\n"
              "read Cyrillic correctly, ISO dates; to standard output without --output.\n"
              "A field that an office program would run as a formula (it begins with =, +,\n"
              "-, @, a tab or a carriage return) gets a leading single quote, which such a\n"
              "program hides and which makes it show the text. --exact writes every field\n"
              "as it is stored, for programs that read the CSV as data, never for opening\n"
              "in an office program.\n"
              "pdf: a printable report (title, period, one table of date, duty time, event\n"
              "and login, page numbers) into FILE; --output is required.\n"
              "Both end with the journal's seal of the moment (its history's record count\n"
              "and newest hash; see check --seal), the CSV as a last row of its own.\n"
              "Only reads the journal: safe while the program runs.\n"
              "\n"
              "FILE is written under a temporary name beside it, owner-only (0600), and\n"
              "renamed into place: an existing regular file of your own is replaced. A FILE\n"
              "that is a symbolic link, no regular file, or another account's file in a\n"
              "folder every account may write to (such as /tmp) is refused."),
          std::move(toolDir))
{
    // Only the two dates are required here. Rules that tie one option to another, such as a PDF
    // needing --output, are in checkArguments().
    takes({QStringLiteral("[FOLDER]")});
    accepts({QStringLiteral("--from"), QStringLiteral("DATE"), Option::Required});
    accepts({QStringLiteral("--to"), QStringLiteral("DATE"), Option::Required});
    accepts({QStringLiteral("--user"), QStringLiteral("LOGIN")});
    accepts({QStringLiteral("--format"), QStringLiteral("csv|pdf")});
    accepts({QStringLiteral("--output"), QStringLiteral("FILE")});
    accepts({QStringLiteral("--exact"), QString()});
}

// Returns the text of the first problem found, or an empty string when the arguments can be used.
QString ExportCommand::checkArguments(const Arguments& arguments) const
{
    const QDate from = dateOf(arguments.value(QStringLiteral("--from")));
    const QDate to = dateOf(arguments.value(QStringLiteral("--to")));
    if (!from.isValid() || !to.isValid())
        return QStringLiteral("dates are written YYYY-MM-DD");
    // Equal dates pass and mean a report of that single day.
    if (to < from)
        return QStringLiteral("--to is before --from");
    const QString form = format(arguments);
    if (form != QLatin1String("csv") && form != QLatin1String("pdf"))
        return QStringLiteral("the format is csv or pdf");
    // Testing for an empty value covers both a missing --output and one given as an empty string.
    // execute() dereferences the pending file for a PDF without a test, so this refusal has to
    // stay.
    if (form == QLatin1String("pdf") && arguments.value(QStringLiteral("--output")).isEmpty())
        return QStringLiteral("a PDF needs --output FILE");
    if (form == QLatin1String("pdf") && arguments.has(QStringLiteral("--exact")))
        return QStringLiteral("--exact goes with CSV; a PDF shows every field as it is");
    return QString();
}

void ExportCommand::execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                            QTextStream&)
{
    ReportHeading heading;
    heading.from = dateOf(arguments.value(QStringLiteral("--from")));
    heading.to = dateOf(arguments.value(QStringLiteral("--to")));
    // This flag decides both whether the query has a third placeholder and whether a third value
    // is bound; the two must change together.
    const bool byUser = arguments.has(QStringLiteral("--user"));
    heading.user = arguments.value(QStringLiteral("--user"));
    const QString output = arguments.value(QStringLiteral("--output"));
    db::Connection& connection = journal.connection();

    // Dates are ISO text in the file and timestamps on the server: either way the
    // period runs from the first moment of --from up to, not including, the day
    // after --to. Entries of one moment come in the order they were written.
    QString where = QStringLiteral(" FROM zurnal WHERE data >= ? AND data < ?");
    if (byUser)
        where += QStringLiteral(" AND users_login = ?");
    // Shared by the count and the row query, which use the same WHERE text, so the PDF's count
    // covers the same entries as its table.
    auto bindPeriod = [&](db::SqlStatement& statement) {
        statement.bind(1, heading.from.toString(Qt::ISODate) + QStringLiteral(" 00:00:00"));
        // With --from 2024-03-01 and --to 2024-03-31 the bounds are 2024-03-01 00:00:00 and
        // 2024-04-01 00:00:00, so an entry of 23:59:59 on the last day is still included.
        statement.bind(2,
                       heading.to.addDays(1).toString(Qt::ISODate) + QStringLiteral(" 00:00:00"));
        if (byUser)
            statement.bind(3, heading.user);
    };
    // The count, the seal and the rows of one moment. Only the PDF's heading shows the
    // count (the CSV is its rows).
    const bool pdfReport = format(arguments) == QLatin1String("pdf");
    // Has to be created before the first query and live until the last row is read; otherwise an
    // entry written in between could be in the table but not in the count or the seal.
    db::Snapshot snapshot(connection);
    if (pdfReport) {
        db::SqlStatement count(connection, QStringLiteral("SELECT count(*)") + where);
        bindPeriod(count);
        heading.rows = count.step() ? count.int64At(0) : 0;
        count.exec();
    }
    // With no history records the heading's seal stays as it was, unset.
    if (const history::Seal seal = history::current(connection); seal.count > 0)
        heading.seal = seal.text();
    // The row identity column breaks ties between equal dates. Its name comes from the connection
    // because it depends on the database in use.
    db::SqlStatement rows(connection, QStringLiteral("SELECT data, vremdezur, sobyt, users_login") +
                                          where + QStringLiteral(" ORDER BY data, ") +
                                          connection.rowIdentityColumn());
    bindPeriod(rows);

    // The report is made under a temporary name beside FILE and renamed into place.
    std::unique_ptr<PendingFile> file;
    std::unique_ptr<ReportWriter> writer;
    // Without --output this pointer stays null, and that is how the code below tells the output
    // stream from a file.
    if (!output.isEmpty())
        file = std::make_unique<PendingFile>(output, PendingFile::Existing::Replaced);
    std::unique_ptr<PendingDevice> pdf;
    if (pdfReport) {
        pdf = std::make_unique<PendingDevice>(*file);
        writer = std::make_unique<PdfWriter>(*pdf);
    } else {
        // The CSV bytes bypass the text stream, so anything it still buffers must go out first or
        // it would land after them.
        out.flush();
        writer = std::make_unique<CsvWriter>(
            [&](const QByteArray& bytes) {
                // There are three destinations: the pending file, the stream's device, or the
                // string behind a stream that has no device.
                if (file) {
                    file->write(bytes);
                } else if (QIODevice* device = out.device()) {
                    // A short write counts as a failure too, since the rest of the bytes would be
                    // missing from the report.
                    if (device->write(bytes) != bytes.size())
                        throw ToolError(QStringLiteral("cannot write the report: %1")
                                            .arg(device->errorString()));
                } else {
                    *out.string() += QString::fromUtf8(bytes);
                }
            },
            arguments.has(QStringLiteral("--exact")) ? CsvWriter::Values::Exact
                                                     : CsvWriter::Values::Neutralised);
    }
    writer->begin(heading);
    qint64 written = 0;
    // Gives a view into the statement's current row, not a copy, so it must be used before the
    // next step().
    auto field = [&](int column) {
        int length = 0;
        const char* bytes = rows.utf8At(column, length);
        return QByteArrayView(bytes, length);
    };
    while (rows.step()) {
        // The order is that of the SELECT list: date, duty time, event, login.
        writer->row({field(0), field(1), field(2), field(3)});
        ++written;
    }
    writer->finish();
    // The report itself went to the stream, so the closing message is left out; it would become
    // part of the CSV.
    if (!file)
        return;
    // A failed PDF write cannot throw where it happens, so it surfaces here. This must come before
    // replace(), or an incomplete PDF would take the place of the existing file.
    if (pdf && !pdf->problem().isEmpty())
        throw ToolError(pdf->problem());
    file->replace();
    out << "Exported " << written << (written == 1 ? " entry" : " entries") << " to "
        << shownPath(output) << '\n';
}

} // namespace tool
