/*
 * Parses CSV into records with a state machine fed one byte at a time. MdbCsv::read() takes the
 * input in blocks, passes the bytes to Reader::take() and collects a record as soon as one is
 * complete, before the next byte; Reader::finish() then settles what the end of the input left
 * open. The first record becomes the header, and later ones must have as many fields. Faults are
 * thrown as ToolError with the line, so a caller gets a complete table or none. Date parsing
 * stands apart and works on a field's text.
 */
#include "MdbCsv.h"

#include "ToolError.h"

#include <QBuffer>
#include <QDate>
#include <QFileDevice>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTime>

namespace tool {
namespace {

// Reads mdb-export's CSV byte by byte as it comes: the quote, the comma and the line
// ends are ASCII, which never occurs inside a UTF-8 sequence, so each field is
// decoded on its own once it is complete and its line is known.
class Reader
{
public:
    explicit Reader(const QString& fileName) : fileName_(fileName) {}

    // States left open by the previous byte are settled first, then text inside quotes is taken,
    // and only after that do delimiters count. The order matters: a comma or line break inside
    // quotes must never reach the delimiter tests.
    void take(char c)
    {
        // Counts raw bytes, quotes and delimiters included, since the last record ended.
        if (++recordBytes_ > MdbCsv::MaxRecordBytes)
            fault(rowLine_, QStringLiteral("a record longer than %1 MiB; mdb-export never writes "
                                           "one, this is no export of a table")
                                .arg(MdbCsv::MaxRecordBytes / (1024 * 1024)));
        // The byte after a quote decides what the quote was. In "a""b", the second of the doubled
        // quotes adds one quote to the field and the field stays quoted; the comma after the last
        // one closes it and is then handled below as a delimiter.
        if (quoteInQuoted_) {
            quoteInQuoted_ = false;
            if (c == '"') {
                append('"');
                return;
            }
            quoted_ = false;
            afterQuote_ = true;
        }
        // A carriage return is a line end only together with "\n". Before another byte in an
        // unquoted field it is kept as data, and that byte is then handled below as usual.
        if (crOutside_) {
            crOutside_ = false;
            if (c == '\n') {
                endRow();
                return;
            }
            if (afterQuote_)
                fault(line_, QStringLiteral("text follows a closing quote"));
            append('\r');
        }
        if (quoted_) {
            if (c == '"') {
                quoteInQuoted_ = true;
                return;
            }
            // Breaks inside quotes move the line count but not rowLine_, which keeps the line the
            // record began on.
            if (c == '\n')
                ++line_;
            append(c);
            return;
        }
        if (c == ',') {
            // A comma promises another field even if nothing follows: "1," at the end of the input
            // gives two fields, the second null.
            endField();
            fieldStarted_ = true;
        } else if (c == '\n') {
            // An empty line is not skipped; it gives a record of one null field.
            endRow();
        } else if (c == '\r') {
            crOutside_ = true;
        } else if (afterQuote_) {
            fault(line_, QStringLiteral("text follows a closing quote"));
        } else if (c == '"') {
            if (!field_.isEmpty())
                fault(line_, QStringLiteral("a quote inside an unquoted field"));
            // quoted_ drops at the closing quote, but wasQuoted_ lasts until the field ends, where
            // it tells "" from nothing.
            quoted_ = wasQuoted_ = true;
            fieldStarted_ = true;
        } else {
            append(c);
            fieldStarted_ = true;
        }
    }

    void finish()
    {
        // With no byte left to double it, a last quote is the closing one.
        if (quoteInQuoted_) {
            quoteInQuoted_ = false;
            quoted_ = false;
            afterQuote_ = true;
        }
        if (crOutside_) {
            crOutside_ = false;
            append('\r');
        }
        // Names the line the record starts on, because an unclosed quote swallows everything after
        // it and the last line would say little.
        if (quoted_)
            fault(rowLine_,
                  QStringLiteral("a quoted field is not closed before the end of the file"));
        // Delivers a last row that has no line end. After a final "\n" nothing is pending, so no
        // extra record appears.
        if (fieldStarted_ || wasQuoted_ || !field_.isEmpty() || !row_.isEmpty())
            endRow(false);
    }

    // Only one record is held, and the next finished row overwrites it. The caller takes it, then
    // calls recordTaken() to clear the flag, before feeding another byte.
    MdbCsv::Record takeRecord() { return std::move(record_); }
    bool hasRecord() const { return hasRecord_; }
    void recordTaken() { hasRecord_ = false; }

    [[noreturn]] void fault(int line, const QString& message) const
    {
        throw ToolError(QStringLiteral("%1, line %2: %3").arg(fileName_).arg(line).arg(message));
    }

    QStringList header;

private:
    // The limit is on undecoded bytes, with a doubled quote counted once.
    void append(char c)
    {
        if (field_.size() >= MdbCsv::MaxFieldBytes)
            fault(fieldLine_, QStringLiteral("a field longer than %1 KiB; mdb-export never writes "
                                             "one, this is no export of a table")
                                  .arg(MdbCsv::MaxFieldBytes / 1024));
        field_ += c;
    }

    void endField()
    {
        MdbCsv::Field field;
        // Stateless makes a sequence cut off at the end of the field an error instead of the start
        // of more input.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        field.text = decoder(field_);
        if (decoder.hasError())
            fault(fieldLine_,
                  QStringLiteral("%1 is not UTF-8 text (mdb-export writes UTF-8)")
                      .arg(row_.size() < header.size()
                               ? QStringLiteral("the field %1").arg(header.at(row_.size()))
                               : QStringLiteral("field %1").arg(row_.size() + 1)));
        // Between commas, nothing at all is null, while "" is an empty text.
        field.null = !wasQuoted_ && field.text.isEmpty();
        if (row_.size() >= MdbCsv::MaxFields)
            fault(rowLine_, QStringLiteral("more than %1 fields; no table of the old program has "
                                           "as many")
                                .arg(MdbCsv::MaxFields));
        row_.append(field);
        field_.clear();
        wasQuoted_ = afterQuote_ = fieldStarted_ = false;
        fieldLine_ = line_;
    }

    void endRow(bool lineEnds = true)
    {
        endField();
        record_.fields = std::move(row_);
        record_.line = rowLine_;
        row_ = {};
        hasRecord_ = true;
        recordBytes_ = 0;
        if (lineEnds)
            ++line_;
        rowLine_ = fieldLine_ = line_;
    }

    QString fileName_;
    QByteArray field_;
    QList<MdbCsv::Field> row_;
    MdbCsv::Record record_;
    bool hasRecord_ = false;
    bool quoted_ = false;        // inside a quoted field
    bool quoteInQuoted_ = false; // a quote inside one: doubled, or the closing one
    bool wasQuoted_ = false;     // the current field was quoted
    bool afterQuote_ = false;    // the closing quote has been read
    bool fieldStarted_ = false;
    bool crOutside_ = false; // a carriage return outside quotes: a line end if "\n" follows
    int line_ = 1;
    int rowLine_ = 1;
    int fieldLine_ = 1;
    qint64 recordBytes_ = 0;
};

} // namespace

MdbCsv MdbCsv::parse(const QByteArray& bytes, const QString& fileName)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer, fileName);
}

MdbCsv MdbCsv::read(QIODevice& device, const QString& fileName)
{
    Reader reader(fileName);
    MdbCsv csv;
    bool headerRead = false;
    int number = 0;
    // Names are trimmed, then also given to the reader so that later faults can name the column.
    // Records are numbered from 1 after the header, independently of lines.
    auto takeRecord = [&] {
        MdbCsv::Record record = reader.takeRecord();
        reader.recordTaken();
        if (!headerRead) {
            headerRead = true;
            for (const Field& name : record.fields)
                csv.header_ << name.text.trimmed();
            reader.header = csv.header_;
            return;
        }
        if (record.fields.size() != csv.header_.size())
            reader.fault(record.line, QStringLiteral("%1 fields where the header has %2")
                                          .arg(record.fields.size())
                                          .arg(csv.header_.size()));
        record.number = ++number;
        csv.records_.append(std::move(record));
    };

    // In blocks: the limits above stop an endless input (a device, a wrong file)
    // after a few hundred KiB, never after reading it all.
    bool first = true;
    for (QByteArray block; !(block = device.read(64 * 1024)).isEmpty();) {
        // The byte-order mark some editors put first is no part of the header.
        if (first && block.startsWith("\xEF\xBB\xBF"))
            block.remove(0, 3);
        first = false;
        for (const char c : std::as_const(block)) {
            reader.take(c);
            if (reader.hasRecord())
                takeRecord();
        }
    }
    // An empty block means the end or a failed read alike, so the file's error is asked for before
    // finish(). Otherwise a file cut short by a read error could pass as complete, or be blamed
    // for an unclosed quote.
    if (auto* file = qobject_cast<QFileDevice*>(&device);
        file && file->error() != QFileDevice::NoError)
        throw ToolError(QStringLiteral("cannot read %1: %2").arg(fileName, file->errorString()));
    reader.finish();
    if (reader.hasRecord())
        takeRecord();
    if (!headerRead)
        throw ToolError(
            QStringLiteral("%1: the file is empty; mdb-export writes a header line first")
                .arg(fileName));
    return csv;
}

// With duplicate names the first one wins.
int MdbCsv::column(const QString& name) const
{
    for (int i = 0; i < header_.size(); ++i)
        if (header_.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

std::optional<QString> MdbCsv::parseDate(const QString& text)
{
    // The three forms use different separators, so a text can match only one of them. This one has
    // the month first, the next the day first.
    static const QRegularExpression us(
        QStringLiteral("^(\\d{2})/(\\d{2})/(\\d{2}|\\d{4})(?: (\\d{2}):(\\d{2}):(\\d{2}))?$"));
    static const QRegularExpression ru(
        QStringLiteral("^(\\d{2})\\.(\\d{2})\\.(\\d{4})(?: (\\d{1,2}):(\\d{2}):(\\d{2}))?$"));
    static const QRegularExpression iso(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[ T](\\d{2}):(\\d{2}):(\\d{2}))?$"));
    const QString trimmed = text.trimmed();
    int year = 0, month = 0, day = 0;
    QRegularExpressionMatch match;
    if ((match = us.match(trimmed)).hasMatch()) {
        month = match.captured(1).toInt();
        day = match.captured(2).toInt();
        year = match.captured(3).toInt();
        // Only two-digit years are shifted: 69 becomes 1969 and 68 becomes 2068.
        if (match.captured(3).size() == 2)
            year += year >= 69 ? 1900 : 2000;
    } else if ((match = ru.match(trimmed)).hasMatch()) {
        day = match.captured(1).toInt();
        month = match.captured(2).toInt();
        year = match.captured(3).toInt();
    } else if ((match = iso.match(trimmed)).hasMatch()) {
        year = match.captured(1).toInt();
        month = match.captured(2).toInt();
        day = match.captured(3).toInt();
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    // A date alone gets midnight. The patterns check only digits, so it is QDate and QTime that
    // refuse 02/30/24 or an hour of 25. "31.01.2024 8:05:00" comes out as "2024-01-31 08:05:00".
    const QTime time = match.captured(4).isEmpty()
                           ? QTime(0, 0)
                           : QTime(match.captured(4).toInt(), match.captured(5).toInt(),
                                   match.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Zone-less text, as the journal keeps its dates.
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           time.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace tool
