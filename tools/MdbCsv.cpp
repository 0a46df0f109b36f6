#include "MdbCsv.h"

#include "ToolError.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTime>

namespace tool {
namespace {

[[noreturn]] void fault(const QString& fileName, int line, const QString& message)
{
    throw ToolError(QStringLiteral("%1, line %2: %3").arg(fileName).arg(line).arg(message));
}

} // namespace

MdbCsv MdbCsv::parse(const QByteArray& bytes, const QString& fileName)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw ToolError(QStringLiteral("%1: the file is not UTF-8 text (mdb-export writes UTF-8)")
                            .arg(fileName));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    QList<QList<Field>> rows;
    QList<int> rowLines;
    QList<Field> row;
    Field field;
    bool quoted = false;     // inside a quoted field
    bool wasQuoted = false;  // the current field was quoted
    bool afterQuote = false; // the closing quote has been read
    bool fieldStarted = false;
    int line = 1;
    int rowLine = 1;

    auto endField = [&]() {
        field.null = !wasQuoted && field.text.isEmpty();
        row.append(field);
        field = Field();
        wasQuoted = afterQuote = fieldStarted = false;
    };
    auto endRow = [&]() {
        endField();
        rows.append(row);
        rowLines.append(rowLine);
        row.clear();
    };

    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < size && text.at(i + 1) == QLatin1Char('"')) {
                    field.text += QLatin1Char('"');
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                field.text += c;
            }
            continue;
        }
        if (c == QLatin1Char(',')) {
            endField();
            fieldStarted = true;
        } else if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && i + 1 < size &&
                                              text.at(i + 1) == QLatin1Char('\n'))) {
            if (c == QLatin1Char('\r'))
                ++i;
            endRow();
            ++line;
            rowLine = line;
        } else if (afterQuote) {
            fault(fileName, line, QStringLiteral("text follows a closing quote"));
        } else if (c == QLatin1Char('"')) {
            if (!field.text.isEmpty())
                fault(fileName, line, QStringLiteral("a quote inside an unquoted field"));
            quoted = wasQuoted = true;
            fieldStarted = true;
        } else {
            field.text += c;
            fieldStarted = true;
        }
    }
    if (quoted)
        fault(fileName, rowLine,
              QStringLiteral("a quoted field is not closed before the end of the file"));
    if (fieldStarted || wasQuoted || !field.text.isEmpty() || !row.isEmpty())
        endRow();

    MdbCsv csv;
    if (rows.isEmpty())
        throw ToolError(
            QStringLiteral("%1: the file is empty; mdb-export writes a header line first")
                .arg(fileName));
    for (const Field& name : rows.first())
        csv.header_ << name.text.trimmed();
    for (int r = 1; r < rows.size(); ++r) {
        if (rows.at(r).size() != csv.header_.size())
            fault(fileName, rowLines.at(r),
                  QStringLiteral("%1 fields where the header has %2")
                      .arg(rows.at(r).size())
                      .arg(csv.header_.size()));
        csv.records_.append({r, rowLines.at(r), rows.at(r)});
    }
    return csv;
}

int MdbCsv::column(const QString& name) const
{
    for (int i = 0; i < header_.size(); ++i)
        if (header_.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

std::optional<QString> MdbCsv::parseDate(const QString& text)
{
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
