/*
 * Lists the journal's change records as readable text or as CSV. The options become one history
 * filter, and each matching record is formatted by a callback into a shared byte buffer, which
 * goes to the output in blocks. A snapshot is held during the listing, so changes made meanwhile
 * do not mix into it. The option checks come first because the filter is built without testing the
 * values again.
 */
#include "HistoryCommand.h"

#include "CsvWriter.h"
#include "ToolError.h"
#include "db/Connection.h"
#include "db/SqlStatement.h"
#include "history/History.h"

#include <QDate>
#include <QIODevice>

namespace tool {

namespace {

bool isDate(const QString& text)
{
    return QDate::fromString(text, Qt::ISODate).isValid();
}

// toLongLong() runs before `ok` is read, as && goes from left to right. 0, -5 and text that is no
// number are refused, and so is a number too large for 64 bits, for which the conversion fails.
bool isRowId(const QString& text)
{
    bool ok = false;
    return text.toLongLong(&ok) > 0 && ok;
}

// Uses the reader's words for the two known tables; another name is shown as it is stored, so no
// record loses its table.
QString shownTable(const QByteArray& table)
{
    if (table == "zurnal")
        return QStringLiteral("entry");
    if (table == "users")
        return QStringLiteral("user");
    return QString::fromUtf8(table);
}

} // namespace

HistoryCommand::HistoryCommand(QString toolDir)
    : JournalCommand(
          QStringLiteral("history"),
          QStringLiteral(
              "List the journal's history: who changed what, and when.\n"
              "\n"
              "Every insert, change and delete of an entry or a user has a record: when\n"
              "(UTC), who (the program's login, \"loventar-db\", or \"outside the program\"\n"
              "for any other client), the row (entry or user and its number) and its\n"
              "values before and after, each column as an SQL literal in the table's order\n"
              "(entries: date, duty time, event, login; users: name, password, login). A\n"
              "password is never recorded: only (password), and \"password changed\".\n"
              "\n"
              "--from and --to (YYYY-MM-DD, UTC, both included) limit the period, --user\n"
              "to the records written by LOGIN or about LOGIN's entries and user, --entry\n"
              "and --user-row to one entry's or one user's records (by the number the\n"
              "records show). text (the default) is for reading; csv (RFC 4180, UTF-8 with\n"
              "a byte-order mark) holds every field, the record's hash included. Only\n"
              "reads the journal: safe while the program runs. \"check\" verifies what this\n"
              "lists."),
          std::move(toolDir))
{
    // Every option may be left out; without them the whole history is listed as text.
    takes({QStringLiteral("[FOLDER]")});
    accepts({QStringLiteral("--from"), QStringLiteral("DATE")});
    accepts({QStringLiteral("--to"), QStringLiteral("DATE")});
    accepts({QStringLiteral("--user"), QStringLiteral("LOGIN")});
    accepts({QStringLiteral("--entry"), QStringLiteral("ID")});
    accepts({QStringLiteral("--user-row"), QStringLiteral("ID")});
    accepts({QStringLiteral("--format"), QStringLiteral("text|csv")});
}

// Returns the first problem as text, or an empty string when there is none.
QString HistoryCommand::checkArguments(const Arguments& arguments) const
{
    for (const char* option : {"--from", "--to"})
        if (arguments.has(QLatin1String(option)) && !isDate(arguments.value(QLatin1String(option))))
            return QStringLiteral("dates are written YYYY-MM-DD");
    // The values are compared as text, which is enough for YYYY-MM-DD: the parts have fixed widths
    // and run from year to day, so 2024-02-29 sorts before 2024-03-01. Equal dates pass and mean
    // one day.
    if (arguments.has(QStringLiteral("--from")) && arguments.has(QStringLiteral("--to")) &&
        arguments.value(QStringLiteral("--to")) < arguments.value(QStringLiteral("--from")))
        return QStringLiteral("--to is before --from");
    for (const char* option : {"--entry", "--user-row"})
        if (arguments.has(QLatin1String(option)) &&
            !isRowId(arguments.value(QLatin1String(option))))
            return QStringLiteral("%1 takes a record's row number, 1 or more")
                .arg(QLatin1String(option));
    // The filter has room for one table and one row number, so it could not hold both.
    if (arguments.has(QStringLiteral("--entry")) && arguments.has(QStringLiteral("--user-row")))
        return QStringLiteral("--entry and --user-row do not go together");
    const QString format = arguments.value(QStringLiteral("--format"));
    // A missing --format is accepted here, and execute() then writes text, since it switches to
    // CSV only for the exact word csv.
    if (arguments.has(QStringLiteral("--format")) && format != QLatin1String("text") &&
        format != QLatin1String("csv"))
        return QStringLiteral("the format is text or csv");
    return {};
}

void HistoryCommand::execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                             QTextStream&)
{
    db::Connection& connection = journal.connection();
    // Asked first, so that a journal without a history gives a clear message and not an empty
    // list.
    if (!history::present(connection))
        throw ToolError(QStringLiteral("this journal has no history yet: \"loventar-db check\" "
                                       "starts it"));
    history::Filter filter;
    filter.from = arguments.value(QStringLiteral("--from"));
    filter.to = arguments.value(QStringLiteral("--to"));
    filter.login = arguments.value(QStringLiteral("--user"));
    // The table is set together with the number, because an entry and a user may have the same row
    // number. The conversion needs no check of its own: isRowId() has refused whatever would fail.
    if (arguments.has(QStringLiteral("--entry"))) {
        filter.table = QStringLiteral("zurnal");
        filter.rowId = arguments.value(QStringLiteral("--entry")).toLongLong();
    } else if (arguments.has(QStringLiteral("--user-row"))) {
        filter.table = QStringLiteral("users");
        filter.rowId = arguments.value(QStringLiteral("--user-row")).toLongLong();
    }
    const bool csv = arguments.value(QStringLiteral("--format")) == QLatin1String("csv");

    // Must stay alive until forEach() has returned, as the records are read while they are written
    // out.
    db::Snapshot snapshot(connection);
    QByteArray buffer;
    // Bytes as they are (the CSV's byte-order mark included), in blocks.
    out.flush();
    // Writes the collected bytes straight to the stream's device, or appends them as text when the
    // stream is backed by a string. A short write throws, since the listing would have a gap.
    auto flush = [&] {
        if (QIODevice* device = out.device()) {
            if (device->write(buffer) != buffer.size())
                throw ToolError(
                    QStringLiteral("cannot write the history: %1").arg(device->errorString()));
        } else {
            *out.string() += QString::fromUtf8(buffer);
        }
        // Emptied after each block, or the next flush would write the same records again.
        buffer.clear();
    };
    if (csv) {
        buffer = "\xEF\xBB\xBF";
        // These names and the list of fields in the callback below are matched by position only; a
        // column added to one has to be added to the other at the same place.
        const QStringList heading = {
            QStringLiteral("record"),     QStringLiteral("at_utc"),     QStringLiteral("who"),
            QStringLiteral("table"),      QStringLiteral("row"),        QStringLiteral("change"),
            QStringLiteral("old_values"), QStringLiteral("new_values"), QStringLiteral("hash")};
        buffer += heading.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    qint64 shown = 0;
    history::forEach(connection, filter, [&](const history::Record& record) {
        ++shown;
        // A record may have no row number. The CSV then has an empty field, which keeps the
        // columns in place, and the text line leaves out the table and number altogether.
        const QString row = record.rowId ? QString::number(*record.rowId) : QString();
        if (csv) {
            const QStringList fields = {QString::number(record.id),
                                        QString::fromUtf8(record.at),
                                        QString::fromUtf8(record.who),
                                        QString::fromUtf8(record.table),
                                        row,
                                        QString::fromUtf8(record.change),
                                        QString::fromUtf8(record.oldValues),
                                        QString::fromUtf8(record.newValues),
                                        QString::fromUtf8(record.hash)};
            for (int i = 0; i < fields.size(); ++i) {
                if (i > 0)
                    buffer += ',';
                // Recorded values can begin with a character that an office program takes for a
                // formula, so they are written in the neutralised form; this command has no
                // --exact.
                appendCsvField(buffer, fields[i], CsvWriter::Values::Neutralised);
            }
            buffer += "\r\n";
        } else {
            // The time and the name go into one arg() call, which replaces both in a single pass.
            // With separate calls, a login containing %3 would itself be taken for a placeholder.
            QString line = QStringLiteral("#%1  %2 UTC  %3  ")
                               .arg(record.id)
                               .arg(QString::fromUtf8(record.at), QString::fromUtf8(record.who));
            if (record.rowId)
                line += QStringLiteral("%1 %2: ").arg(shownTable(record.table), row);
            line += QString::fromUtf8(record.change) + QLatin1Char('\n');
            // Null means that the record has no such values, and the line is left out. Values that
            // are present but empty still get their line.
            if (!record.oldValues.isNull())
                line += QStringLiteral("    before: %1\n").arg(QString::fromUtf8(record.oldValues));
            if (!record.newValues.isNull())
                line += QStringLiteral("    after:  %1\n").arg(QString::fromUtf8(record.newValues));
            buffer += line.toUtf8();
        }
        // Checked only after a whole record, so a block never ends inside a UTF-8 character, which
        // matters where the bytes are turned back into a string. The buffer holds at most 64 KiB
        // plus the record just added.
        if (buffer.size() > 64 * 1024)
            flush();
    });
    // Only the text form gets the total; in the CSV it would be read as one more row.
    if (!csv)
        buffer += QStringLiteral("%1 record(s)\n").arg(shown).toUtf8();
    // Writes what the last block left over. For a short or empty listing this is the only write,
    // and it still delivers the CSV heading or the line with 0 records.
    flush();
}

} // namespace tool
