#include "ExportCommand.h"

#include "CipherFile.h"
#include "Installation.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/Statement.h"

#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace tool {
namespace {

const QString Headings[] = {QStringLiteral("Дата"), QStringLiteral("Время дежурства"),
                            QStringLiteral("Событие"), QStringLiteral("Пользователь")};

QByteArray csvField(const QString& value)
{
    QByteArray bytes = value.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') ||
        bytes.contains('\r')) {
        bytes.replace('"', "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

QString shownDate(const QDate& date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

// The journal's dates without the time of day the program never sets.
QString reportDate(const QString& stored)
{
    return stored.endsWith(QLatin1String(" 00:00:00")) ? stored.left(10) : stored;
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

QDate parseDate(const QString& text)
{
    return QDate::fromString(text, Qt::ISODate);
}

} // namespace

ExportCommand::ExportCommand(QString defaultFolder)
    : Command(
          QStringLiteral("export"),
          QStringLiteral(
              "[FOLDER] --from DATE --to DATE [--user LOGIN] [--format csv|pdf] [--output FILE]"),
          1,
          QStringLiteral(
              "Write the shift report of a period as CSV or PDF.\n"
              "\n"
              "The report holds the entries from DATE to DATE (both included,\n"
              "YYYY-MM-DD), of one LOGIN or of everyone, oldest first.\n"
              "\n"
              "csv (the default): RFC 4180, UTF-8 with a byte-order mark so office programs\n"
              "read Cyrillic correctly, ISO dates; to standard output without --output.\n"
              "pdf: a printable report (title, period, one table of date, duty time, event\n"
              "and login, page numbers) into FILE; --output is required.\n"
              "Only reads the file: safe while the program runs. FILE is owner-only (0600).")),
      defaultFolder_(std::move(defaultFolder))
{
}

QByteArray ExportCommand::csv(const Report& report)
{
    QByteArray text("\xEF\xBB\xBF");
    QByteArrayList heading;
    for (const QString& title : Headings)
        heading << csvField(title);
    text += heading.join(',') + "\r\n";
    for (const Row& row : report.rows)
        text += csvField(reportDate(row.date)) + ',' + csvField(row.dutyTime) + ',' +
                csvField(row.event) + ',' + csvField(row.login) + "\r\n";
    return text;
}

void ExportCommand::writePdf(const Report& report, const QString& file)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw ToolError(
            QStringLiteral("a PDF needs the graphical part of Qt, which this run did not start"));
    QSaveFile output(file);
    if (!output.open(QIODevice::WriteOnly))
        throw ToolError(
            QStringLiteral("cannot write '%1': %2").arg(shownPath(file), output.errorString()));
    output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QPdfWriter writer(&output);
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
        QStringLiteral("Период: %1 – %2").arg(shownDate(report.from), shownDate(report.to));
    if (!report.user.isEmpty())
        period += QStringLiteral("; пользователь: %1").arg(report.user);
    period += QStringLiteral("; записей: %1").arg(report.rows.size());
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
    QTextTable* table = cursor.insertTable(int(report.rows.size()) + 1, 4, tableFormat);
    QTextCharFormat headingFormat;
    headingFormat.setFontWeight(QFont::Bold);
    for (int column = 0; column < 4; ++column)
        table->cellAt(0, column).firstCursorPosition().insertText(Headings[column], headingFormat);
    for (int i = 0; i < report.rows.size(); ++i) {
        const Row& row = report.rows.at(i);
        const QString cells[] = {printedDate(row.date), row.dutyTime, row.event, row.login};
        for (int column = 0; column < 4; ++column)
            table->cellAt(i + 1, column)
                .firstCursorPosition()
                .insertText(cells[column], QTextCharFormat());
    }

    // Printing an unpaginated document breaks it into pages and numbers them.
    document.print(&writer);
    if (!output.commit())
        throw ToolError(
            QStringLiteral("cannot write '%1': %2").arg(shownPath(file), output.errorString()));
}

int ExportCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Arguments parsed;
    const QStringList valueOptions{QStringLiteral("--from"), QStringLiteral("--to"),
                                   QStringLiteral("--user"), QStringLiteral("--format"),
                                   QStringLiteral("--output")};
    const QString problem = parse(arguments, valueOptions, {}, parsed);
    if (!problem.isEmpty())
        return usageError(err, problem);
    for (const QString& option : valueOptions)
        if (parsed.values.value(option).size() > 1)
            return usageError(err, QStringLiteral("'%1' is given more than once").arg(option));

    Report report;
    report.from = parseDate(parsed.value(QStringLiteral("--from")));
    report.to = parseDate(parsed.value(QStringLiteral("--to")));
    if (!parsed.values.contains(QStringLiteral("--from")) ||
        !parsed.values.contains(QStringLiteral("--to")))
        return usageError(err, QStringLiteral("--from and --to are required"));
    if (!report.from.isValid() || !report.to.isValid())
        return usageError(err, QStringLiteral("dates are written YYYY-MM-DD"));
    if (report.to < report.from)
        return usageError(err, QStringLiteral("--to is before --from"));
    const QString format = parsed.values.contains(QStringLiteral("--format"))
                               ? parsed.value(QStringLiteral("--format"))
                               : QStringLiteral("csv");
    if (format != QLatin1String("csv") && format != QLatin1String("pdf"))
        return usageError(err, QStringLiteral("the format is csv or pdf"));
    const QString output = parsed.value(QStringLiteral("--output"));
    if (format == QLatin1String("pdf") && output.isEmpty())
        return usageError(err, QStringLiteral("a PDF needs --output FILE"));
    const bool byUser = parsed.values.contains(QStringLiteral("--user"));
    report.user = parsed.value(QStringLiteral("--user"));

    const Installation installation = Installation::at(parsed.positional.value(0), defaultFolder_);
    auto connection = openDatabase(installation.databasePath(), installation.databasePassword());
    // Dates are ISO text, so the period is a range of text: from the first moment of
    // --from up to, not including, the day after --to.
    QString sql = QStringLiteral("SELECT data, vremdezur, sobyt, users_login FROM zurnal"
                                 " WHERE data >= ? AND data < ?");
    if (byUser)
        sql += QStringLiteral(" AND users_login = ?");
    sql += QStringLiteral(" ORDER BY data, rowid");
    db::Statement statement(*connection, sql);
    statement.bind(1, report.from.toString(Qt::ISODate) + QStringLiteral(" 00:00:00"));
    statement.bind(2, report.to.addDays(1).toString(Qt::ISODate) + QStringLiteral(" 00:00:00"));
    if (byUser)
        statement.bind(3, report.user);
    while (statement.step())
        report.rows.append(
            {statement.textAt(0), statement.textAt(1), statement.textAt(2), statement.textAt(3)});
    connection->close();

    if (format == QLatin1String("pdf")) {
        writePdf(report, output);
    } else if (output.isEmpty()) {
        out.flush();
        QIODevice* device = out.device();
        const QByteArray text = csv(report);
        if (device)
            device->write(text);
        else
            *out.string() += QString::fromUtf8(text);
        return Success;
    } else {
        QSaveFile file(output);
        if (!file.open(QIODevice::WriteOnly))
            throw ToolError(
                QStringLiteral("cannot write '%1': %2").arg(shownPath(output), file.errorString()));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(csv(report));
        if (!file.commit())
            throw ToolError(
                QStringLiteral("cannot write '%1': %2").arg(shownPath(output), file.errorString()));
    }
    out << "Exported " << report.rows.size() << (report.rows.size() == 1 ? " entry" : " entries")
        << " to " << shownPath(output) << '\n';
    out.flush();
    return Success;
}

} // namespace tool
