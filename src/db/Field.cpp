/*
 * Gives typed access to one column of a dataset's current row and holds the date and text
 * conversions behind it. A field stores no value itself: the reading methods go through value()
 * and the writing ones end in setValue(), which turns its input into cut text, a whole-second date
 * or NULL before handing it to the dataset. Dates pass through naiveDateTime on the way in, so
 * zones cannot shift them. The free functions below form two pairs, toIsoText with fromIsoText and
 * formatDisplayDate with parseDisplayDate, and the latter pair shares the format from
 * displayDateFormat.
 */
#include "db/Field.h"

#include "db/Dataset.h"

#include <QLocale>
#include <QRegularExpression>

namespace db {

// The size is kept for text alone, so a date field reports 0 whatever was passed.
Field::Field(Dataset& dataset, QString name, FieldKind kind, int size)
    : dataset_(dataset), name_(std::move(name)), kind_(kind),
      size_(kind == FieldKind::Text ? size : 0)
{
}

bool Field::isNull() const
{
    const QVariant v = value();
    return !v.isValid() || v.isNull();
}

QVariant Field::value() const
{
    return dataset_.fieldValue(*this);
}

QString Field::asString() const
{
    // Read once into a local, since each value() call goes back to the dataset.
    const QVariant v = value();
    if (!v.isValid() || v.isNull())
        return QString();
    // A date column can also hold text that did not parse as a date; that falls through and shows
    // as it is.
    if (v.typeId() == QMetaType::QDateTime)
        return formatDisplayDate(v.toDateTime());
    return v.toString();
}

QDateTime Field::asDateTime() const
{
    const QVariant v = value();
    if (v.typeId() == QMetaType::QDateTime)
        return naiveDateTime(v.toDateTime());
    if (!v.isValid() || v.isNull())
        return QDateTime();
    // Text that is no date gives an invalid result here without an error, because no ok flag is
    // passed.
    return parseDisplayDate(v.toString());
}

void Field::setValue(const QVariant& value)
{
    // Stays invalid, which means NULL, unless one of the branches below fills it.
    QVariant stored;
    if (value.isValid() && !value.isNull()) {
        if (kind_ == FieldKind::Text) {
            const QString text = value.typeId() == QMetaType::QDateTime
                                     ? formatDisplayDate(value.toDateTime())
                                     : value.toString();
            // A size of 0 means no limit, so the text is kept whole.
            stored = size_ > 0 ? truncateText(text, size_) : text;
        } else {
            QDateTime dt;
            if (value.typeId() == QMetaType::QDateTime) {
                dt = naiveDateTime(value.toDateTime());
            } else if (value.typeId() == QMetaType::QDate) {
                // An invalid QDate leaves dt invalid, and so clears the field.
                if (value.toDate().isValid())
                    dt = naiveDateTime(value.toDate());
            } else {
                bool ok = true;
                // Blank text, such as an untouched mask, leaves ok true and dt invalid, so it is
                // stored as NULL and is not an error.
                dt = parseDisplayDate(value.toString(), &ok);
                if (!ok)
                    dataset_.fail(
                        QStringLiteral("'%1' is not a valid date and time").arg(value.toString()));
            }
            if (dt.isValid()) {
                // The file keeps whole seconds.
                dt = naiveDateTime(dt.date(),
                                   QTime(dt.time().hour(), dt.time().minute(), dt.time().second()));
                stored = dt;
            }
        }
    }
    dataset_.setFieldValue(*this, stored);
}

void Field::setAsString(const QString& text)
{
    // An empty string is a value for a text field but means NULL for a date field, so the two part
    // here.
    if (kind_ == FieldKind::Text)
        setValue(text);
    else if (text.trimmed().isEmpty())
        setValue(QVariant());
    else
        setValue(QVariant(text));
}

void Field::setAsDateTime(const QDateTime& value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant());
}

void Field::setAsDate(const QDate& date)
{
    setValue(date.isValid() ? QVariant(date) : QVariant());
}

void Field::clear()
{
    setValue(QVariant());
}

QString Field::displayText() const
{
    return asString();
}

QDateTime naiveDateTime(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC);
}

QDateTime naiveDateTime(const QDateTime& value)
{
    if (!value.isValid())
        return value;
    // Relabels the clock reading as UTC and does not convert it: 10:00 at +03:00 becomes 10:00
    // UTC, not 07:00.
    return QDateTime(value.date(), value.time(), Qt::UTC);
}

QString toIsoText(const QDateTime& value)
{
    if (!value.isValid())
        return QString();
    return value.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
           value.time().toString(QStringLiteral("HH:mm:ss"));
}

QDateTime fromIsoText(QStringView text)
{
    text = text.trimmed();
    // Ten characters make the shortest accepted form, the bare date; the check also keeps
    // first(10) in range.
    if (text.size() < 10)
        return {};
    const QDate date = QDate::fromString(text.first(10).toString(), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return {};
    if (text.size() == 10)
        return naiveDateTime(date);
    if (text[10] != QLatin1Char(' ') && text[10] != QLatin1Char('T'))
        return {};
    QStringView rest = text.sliced(11);
    QTime time;
    // Lengths of 0 to 4, 6 and 7 match neither branch, so time stays invalid and the text is
    // refused below.
    if (rest.size() == 5) {
        time = QTime::fromString(rest.toString(), QStringLiteral("HH:mm"));
    } else if (rest.size() >= 8) {
        time = QTime::fromString(rest.first(8).toString(), QStringLiteral("HH:mm:ss"));
        if (rest.size() > 8) {
            // Fractional seconds: ".d" to ".ddd..." (anything after milliseconds dropped).
            if (rest[8] != QLatin1Char('.') || rest.size() == 9)
                return {};
            int ms = 0;
            // Weight of the next digit in milliseconds: ".25" gives 2 * 100 + 5 * 10 = 250. After
            // three digits it reaches 0, so further digits are checked but add nothing.
            int scale = 100;
            for (qsizetype i = 9; i < rest.size(); ++i) {
                if (!rest[i].isDigit())
                    return {};
                ms += rest[i].digitValue() * scale;
                scale /= 10;
            }
            time = time.addMSecs(ms);
        }
    }
    if (!time.isValid())
        return {};
    return naiveDateTime(date, time);
}

QString truncateText(const QString& text, int maxUnits)
{
    // A negative limit means no cut. Past this test the text is longer than maxUnits, so reading
    // the unit at the cut stays in range.
    if (maxUnits < 0 || text.size() <= maxUnits)
        return text;
    qsizetype cut = maxUnits;
    // Never keep the first half of a surrogate pair without its second.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut);
}

QString displayDateFormat()
{
    // Worked out once on the first call, so a later change of the system locale has no effect
    // until a restart. A short format of "M/d/yy" becomes "MM/dd/yyyy".
    static const QString format = [] {
        QString f = QLocale::system().dateFormat(QLocale::ShortFormat);
        // Keep the locale's order and separators; make every part fixed-width.
        static const QRegularExpression year(QStringLiteral("y+"));
        static const QRegularExpression month(QStringLiteral("M+"));
        static const QRegularExpression day(QStringLiteral("d+"));
        f.replace(year, QStringLiteral("yyyy"));
        f.replace(month, QStringLiteral("MM"));
        f.replace(day, QStringLiteral("dd"));
        // A format lacking one of the three parts could not be read back to a full date, so a
        // fixed one takes its place.
        if (!f.contains(QLatin1String("yyyy")) || !f.contains(QLatin1String("MM")) ||
            !f.contains(QLatin1String("dd")))
            f = QStringLiteral("dd/MM/yyyy");
        return f;
    }();
    return format;
}

QString formatDisplayDate(const QDateTime& value)
{
    if (!value.isValid())
        return QString();
    QString text = value.date().toString(displayDateFormat());
    const QTime t = value.time();
    // Midnight is shown as a bare date, which parseDisplayDate reads back as midnight.
    if (t.msecsSinceStartOfDay() != 0)
        text += QLatin1Char(' ') + t.toString(QStringLiteral("HH:mm:ss"));
    return text;
}

QDateTime parseDisplayDate(const QString& text, bool* ok)
{
    if (ok)
        *ok = true;
    const QString trimmed = text.trimmed();
    // A blank mask ("__/__/____" or "  .  .    ") is no date at all.
    bool blank = true;
    // One letter or digit is enough to make the text count as typed input.
    for (QChar c : trimmed)
        if (c.isLetterOrNumber()) {
            blank = false;
            break;
        }
    if (blank)
        return QDateTime();

    // ISO goes first because its four-digit year at the front tells it apart from day-first and
    // month-first forms.
    const QDateTime iso = fromIsoText(trimmed);
    if (iso.isValid())
        return iso;
    // A time of day, when there is one, follows the date after a blank. Date and time
    // are read apart: QDateTime's own parser gives a local time, which a skipped hour
    // makes invalid.
    static const QRegularExpression withTime(
        QStringLiteral("^(.*\\S)\\s+(\\d{1,2}:\\d{2}(?::\\d{2})?)$"));
    QString datePart = trimmed;
    QTime time(0, 0);
    const auto match = withTime.match(trimmed);
    if (match.hasMatch()) {
        const QString timeText = match.captured(2);
        time = QTime::fromString(timeText, timeText.count(QLatin1Char(':')) == 2
                                               ? QStringLiteral("H:mm:ss")
                                               : QStringLiteral("H:mm"));
        // With a time such as "25:00" the whole text stays the date part, so it fails to parse
        // below instead of losing its time unnoticed.
        if (time.isValid())
            datePart = match.captured(1);
        else
            time = QTime(0, 0);
    }
    const QString format = displayDateFormat();
    QString loose = format; // also takes one-digit days and months
    loose.replace(QLatin1String("dd"), QLatin1String("d"))
        .replace(QLatin1String("MM"), QLatin1String("M"));
    const QStringList formats = {format, loose, QLocale::system().dateFormat(QLocale::ShortFormat)};
    // The mask fills missing optional digits with blanks ("!99/99/0000"): " 5.01.2024".
    QString compact = datePart;
    // Blanks inside the date go too: "5. 1.2024" becomes "5.1.2024", which the loose "d.M.yyyy"
    // can read.
    compact.remove(QLatin1Char(' '));
    compact.remove(QLatin1Char('_'));
    // The text as typed is tried with every format before the compacted one.
    for (const QString& candidate : {datePart, compact})
        for (const QString& f : formats) {
            const QDate d = QDate::fromString(candidate, f);
            if (d.isValid())
                return naiveDateTime(d, time);
        }
    if (ok)
        *ok = false;
    return QDateTime();
}

} // namespace db
