#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace db {

class Dataset;

enum class FieldKind
{
    Text,
    DateTime
};

// A persistent field: defined up front, alive while its dataset is closed, bound to
// the result column of the same name when the dataset opens. Reading or writing a
// value addresses the dataset's current row (its edit buffer while editing).
class Field
{
public:
    Field(Dataset& dataset, QString name, FieldKind kind, int size = 0);
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    Dataset& dataset() const { return dataset_; }
    const QString& fieldName() const { return name_; }
    FieldKind kind() const { return kind_; }
    // Size in characters (UTF-16 code units) for text fields; 0 for others.
    int size() const { return size_; }
    int index() const { return index_; }

    // Edit mask in the "mask;keepLiterals;blank" notation, e.g. "!99/99/0000;1;_".
    const QString& editMask() const { return editMask_; }
    void setEditMask(const QString& mask) { editMask_ = mask; }

    // Values of the current row. A closed dataset raises its closed-dataset error.
    bool isNull() const;
    QVariant value() const;
    QString asString() const; // null reads as the empty text
    // A zone-less value (see naiveDateTime); null reads as an invalid QDateTime.
    QDateTime asDateTime() const;
    // Setting puts nothing into edit mode by itself: the dataset must be in edit or
    // insert state. Text longer than size() is cut to size() without an error. A date
    // field keeps the date and time a QDateTime shows, whatever its zone; a QDate is
    // that day at midnight.
    void setValue(const QVariant& value);
    void setAsString(const QString& text);
    void setAsDateTime(const QDateTime& value);
    void setAsDate(const QDate& date);
    void clear();

    // Text as the grid shows it (dates in the locale's short date format).
    QString displayText() const;

private:
    friend class Dataset;
    Dataset& dataset_;
    QString name_;
    FieldKind kind_;
    int size_;
    int index_ = -1;
    QString editMask_;
};

// Dates carry no time zone anywhere in the layer: they are the wall-clock date and
// time as written. They travel as QDateTime values in UTC, whose date() and time()
// are exactly that, never as local times: a local time does not exist in the hour
// that a daylight-saving jump skips (in some zones that hour starts at midnight).
QDateTime naiveDateTime(const QDate& date, const QTime& time = QTime(0, 0));
// The date and time a value shows, whatever its zone, as such a value.
QDateTime naiveDateTime(const QDateTime& value);

// The ISO text dates are stored as (the value's own date and time, whatever its
// zone), and its parser (also accepts "YYYY-MM-DD", a "T" separator and fractional
// seconds), which gives a zone-less value (see naiveDateTime). Invalid input gives an
// invalid QDateTime.
QString toIsoText(const QDateTime& value);
QDateTime fromIsoText(QStringView text);

// Cuts text to at most maxUnits UTF-16 units without splitting a surrogate pair.
QString truncateText(const QString& text, int maxUnits);

// The format dates are shown in: the system locale's short date format with the
// day and month in two digits and the year in four ("dd.MM.yyyy" for Russian,
// "MM/dd/yyyy" for American English). The date field's edit mask follows its order
// and separator.
QString displayDateFormat();
// A date (and time, when it has one) as the grid shows it.
QString formatDisplayDate(const QDateTime& value);
// Reads a date as typed: the display format, the ISO text, or the locale's own
// short format, each with a time after a blank or without one. An empty text (or
// only mask blanks and separators) gives a null QDateTime; anything else that does
// not parse gives an invalid one and *ok false. What parses is a zone-less value.
QDateTime parseDisplayDate(const QString& text, bool* ok = nullptr);

} // namespace db
