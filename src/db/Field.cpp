#include "db/Field.h"

#include "db/Dataset.h"
#include "db/Statement.h"

#include <QLocale>
#include <QRegularExpression>

namespace db {

Field::Field(Dataset& dataset, QString name, FieldKind kind, int size)
    : dataset_(dataset), name_(std::move(name)), kind_(kind), size_(kind == FieldKind::Text ? size : 0)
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
    const QVariant v = value();
    if (!v.isValid() || v.isNull())
        return QString();
    if (v.typeId() == QMetaType::QDateTime)
        return formatDisplayDate(v.toDateTime());
    return v.toString();
}

QDateTime Field::asDateTime() const
{
    const QVariant v = value();
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (!v.isValid() || v.isNull())
        return QDateTime();
    return parseDisplayDate(v.toString());
}

void Field::setValue(const QVariant& value)
{
    QVariant stored;
    if (value.isValid() && !value.isNull()) {
        if (kind_ == FieldKind::Text) {
            const QString text = value.typeId() == QMetaType::QDateTime
                                     ? formatDisplayDate(value.toDateTime())
                                     : value.toString();
            stored = size_ > 0 ? truncateText(text, size_) : text;
        } else {
            QDateTime dt;
            if (value.typeId() == QMetaType::QDateTime || value.typeId() == QMetaType::QDate) {
                dt = value.toDateTime();
            } else {
                bool ok = true;
                dt = parseDisplayDate(value.toString(), &ok);
                if (!ok)
                    dataset_.fail(QStringLiteral("'%1' is not a valid date and time").arg(value.toString()));
            }
            if (dt.isValid()) {
                // The file keeps whole seconds.
                dt.setTime(QTime(dt.time().hour(), dt.time().minute(), dt.time().second()));
                stored = dt;
            }
        }
    }
    dataset_.setFieldValue(*this, stored);
}

void Field::setAsString(const QString& text)
{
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

void Field::clear()
{
    setValue(QVariant());
}

QString Field::displayText() const
{
    return asString();
}

QString truncateText(const QString& text, int maxUnits)
{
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
    static const QString format = [] {
        QString f = QLocale::system().dateFormat(QLocale::ShortFormat);
        // Keep the locale's order and separators; make every part fixed-width.
        static const QRegularExpression year(QStringLiteral("y+"));
        static const QRegularExpression month(QStringLiteral("M+"));
        static const QRegularExpression day(QStringLiteral("d+"));
        f.replace(year, QStringLiteral("yyyy"));
        f.replace(month, QStringLiteral("MM"));
        f.replace(day, QStringLiteral("dd"));
        if (!f.contains(QLatin1String("yyyy")) || !f.contains(QLatin1String("MM"))
            || !f.contains(QLatin1String("dd")))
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
    for (QChar c : trimmed)
        if (c.isLetterOrNumber()) {
            blank = false;
            break;
        }
    if (blank)
        return QDateTime();

    const QDateTime iso = fromIsoText(trimmed);
    if (iso.isValid())
        return iso;
    const QString format = displayDateFormat();
    QString loose = format; // also takes one-digit days and months
    loose.replace(QLatin1String("dd"), QLatin1String("d")).replace(QLatin1String("MM"), QLatin1String("M"));
    const QStringList formats = {
        format + QStringLiteral(" HH:mm:ss"), format + QStringLiteral(" HH:mm"), format,
        loose + QStringLiteral(" HH:mm:ss"), loose,
        QLocale::system().dateFormat(QLocale::ShortFormat),
    };
    for (const QString& f : formats) {
        QDateTime dt = QDateTime::fromString(trimmed, f);
        if (!dt.isValid()) {
            const QDate d = QDate::fromString(trimmed, f);
            if (d.isValid())
                dt = QDateTime(d, QTime(0, 0));
        }
        if (dt.isValid())
            return dt;
    }
    // The mask fills missing optional digits with blanks ("!99/99/0000"): " 5.01.2024".
    QString compact = trimmed;
    compact.remove(QLatin1Char(' '));
    compact.remove(QLatin1Char('_'));
    if (compact != trimmed)
        return parseDisplayDate(compact, ok);
    if (ok)
        *ok = false;
    return QDateTime();
}

} // namespace db
