#include "widgets/DateMask.h"

#include "db/Error.h"

#include <algorithm>
#include <array>

namespace widgets {
namespace {

// Characters that mean something in a QLineEdit input mask and must be escaped to
// stand for themselves.
bool isQtMaskMeta(QChar c)
{
    static const QString meta = QStringLiteral("AaNnXx90Dd#HhBb><!{}[]\\;");
    return meta.contains(c);
}

// The separator of a date format: its first character that is not part of a day,
// month or year field.
QChar dateSeparator(const QString& format)
{
    for (QChar c : format)
        if (!c.isLetter() && c != QLatin1Char('\''))
            return c;
    return QLatin1Char('/');
}

} // namespace

DateMask::DateMask(const QString& fieldMask, const QString& dateFormat)
{
    const QStringList parts = fieldMask.split(QLatin1Char(';'));
    const QString mask = parts.value(0);
    if (parts.size() > 2 && !parts.at(2).isEmpty())
        blank_ = parts.at(2).at(0);

    const QString& format = dateFormat;
    const QChar separator = dateSeparator(format);
    // The order of day, month and year in the format.
    std::array<std::pair<qsizetype, Part>, 3> order{{
        {format.indexOf(QLatin1Char('d')), Part::Day},
        {format.indexOf(QLatin1Char('M')), Part::Month},
        {format.indexOf(QLatin1Char('y')), Part::Year},
    }};
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    int position = 0;
    int groupStart = -1;
    auto closeGroup = [&] {
        if (groupStart < 0)
            return;
        const size_t n = groups_.size();
        const Part part = n < order.size() ? order[n].second : Part::Year;
        groups_.push_back({part, groupStart, position - groupStart});
        groupStart = -1;
    };
    auto literal = [&](QChar c) {
        closeGroup();
        if (isQtMaskMeta(c))
            inputMask_ += QLatin1Char('\\');
        inputMask_ += c;
        ++position;
    };

    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask.at(i);
        if (c == QLatin1Char('0') || c == QLatin1Char('9')) {
            if (groupStart < 0)
                groupStart = position;
            // Every digit is optional to the line edit: a date that is incomplete or
            // blank is for parse() to judge with a message, not for the line edit to
            // swallow silently.
            inputMask_ += QLatin1Char('0');
            ++position;
        } else if (c == QLatin1Char('/')) {
            literal(separator);
        } else if (c == QLatin1Char('\\') && i + 1 < mask.size()) {
            literal(mask.at(++i));
        } else if (c == QLatin1Char('!') || c == QLatin1Char('>') || c == QLatin1Char('<')) {
            // Alignment and case: nothing to do for digits.
        } else {
            literal(c);
        }
    }
    closeGroup();
    textLength_ = position;
    inputMask_ += QLatin1Char(';');
    inputMask_ += blank_;
}

QString DateMask::text(const QDate& date) const
{
    if (!date.isValid() || !isValid())
        return QString();
    QString result(textLength_, QLatin1Char(' '));
    // Literals come from the input mask; digits from the date.
    int position = 0;
    for (qsizetype i = 0; i < inputMask_.size() && position < textLength_; ++i) {
        const QChar c = inputMask_.at(i);
        if (c == QLatin1Char(';'))
            break;
        if (c == QLatin1Char('\\')) {
            result[position++] = inputMask_.at(++i);
            continue;
        }
        if (c != QLatin1Char('0') && c != QLatin1Char('9'))
            result[position] = c;
        ++position;
    }
    for (const Group& g : groups_) {
        int value = 0;
        switch (g.part) {
        case Part::Day:
            value = date.day();
            break;
        case Part::Month:
            value = date.month();
            break;
        case Part::Year:
            value = date.year();
            break;
        }
        QString digits = QString::number(value).rightJustified(g.length, QLatin1Char('0'));
        digits = digits.right(g.length);
        result.replace(g.first, g.length, digits);
    }
    return result;
}

QDate DateMask::parse(const QString& displayText) const
{
    auto refuse = [&displayText]() -> QDate {
        throw db::Error(QStringLiteral("'%1' is not a valid date").arg(displayText).toStdString());
    };
    if (!isValid())
        refuse();

    int day = 0, month = 0, year = 0;
    bool anyDigit = false;
    bool groupMissing = false;
    for (const Group& g : groups_) {
        QString digits;
        for (int i = g.first; i < g.first + g.length && i < displayText.size(); ++i) {
            const QChar c = displayText.at(i);
            if (c.isDigit())
                digits += c;
            else if (c != blank_ && c != QLatin1Char(' '))
                refuse();
        }
        if (digits.isEmpty()) {
            groupMissing = true;
            continue;
        }
        anyDigit = true;
        int value = digits.toInt();
        switch (g.part) {
        case Part::Day:
            day = value;
            break;
        case Part::Month:
            month = value;
            break;
        case Part::Year:
            // A two-digit year falls in the century window around 2000.
            if (g.length <= 2 && digits.size() <= 2)
                value += value < 50 ? 2000 : 1900;
            year = value;
            break;
        }
    }
    if (!anyDigit)
        return QDate();
    const QDate date(year, month, day);
    if (groupMissing || !date.isValid() || year < 1)
        refuse();
    return date;
}

} // namespace widgets
