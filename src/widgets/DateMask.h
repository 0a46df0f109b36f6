#pragma once

#include "db/Field.h"

#include <QDate>
#include <QString>
#include <vector>

namespace widgets {

// A date field's edit mask in the classic notation ("!99/99/0000;1;_": "9" an
// optional digit, "0" a required one, "/" the locale's date separator, then whether
// literals are kept and the blank character), made into a QLineEdit input mask. The
// mask's digit groups take the day, month and year in the order of the locale's short
// date format, so "99/99/0000" reads as dd/MM/yyyy or MM/dd/yyyy as the locale has it.
// The order and separator come from the format the grid shows dates in, so a cell
// and its editor always agree.
class DateMask
{
public:
    explicit DateMask(const QString& fieldMask,
                      const QString& dateFormat = db::displayDateFormat());

    // False when the mask does not hold exactly three digit groups.
    bool isValid() const { return groups_.size() == 3; }
    // The QLineEdit input mask, blank character included ("00/00/0000;_").
    const QString& inputMask() const { return inputMask_; }
    QChar blank() const { return blank_; }
    // The date as the editor shows it; the empty text for an invalid date.
    QString text(const QDate& date) const;
    // Reads an editor's display text (blanks included). A text with no digit at all
    // is no date: an invalid QDate. Anything else that is not a real date throws
    // db::Error "'<text>' is not a valid date".
    QDate parse(const QString& displayText) const;

private:
    enum class Part
    {
        Day,
        Month,
        Year
    };
    struct Group
    {
        Part part;
        int first; // position of the first digit in the edited text
        int length;
    };

    std::vector<Group> groups_;
    QString inputMask_;
    QChar blank_ = QLatin1Char(' ');
    int textLength_ = 0;
};

} // namespace widgets
