#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tool {

// The CSV that mdbtools' mdb-export writes with its default options: a header line
// of the column names, one record per row ended by "\n", fields separated by ",",
// text, memo and date fields in double quotes with a quote inside doubled,
// numbers unquoted, and NULL as nothing at all (an empty text is ""). Line breaks
// inside memo fields are written as they are, inside the quotes. UTF-8.
class MdbCsv
{
public:
    struct Field
    {
        QString text;
        bool null = false; // nothing between the delimiters, not even ""
    };
    struct Record
    {
        int number = 0; // 1 = the first record after the header
        int line = 0;   // the line of the file it starts on
        QList<Field> fields;
    };

    // Limits that a real export never reaches: past one, reading stops at once with
    // the line, so an endless or foreign input is never read whole.
    static constexpr qsizetype MaxFieldBytes = 256 * 1024;
    static constexpr qint64 MaxRecordBytes = 1024 * 1024;
    static constexpr int MaxFields = 256;

    // Reads the device as a stream. Throws ToolError naming the file and line of the
    // first fault (a field that is not UTF-8 names its column too).
    static MdbCsv read(QIODevice& device, const QString& fileName);
    static MdbCsv parse(const QByteArray& bytes, const QString& fileName);

    const QStringList& header() const { return header_; }
    const QList<Record>& records() const { return records_; }
    // The column's index by name, letter case ignored; -1 when missing.
    int column(const QString& name) const;

    // mdb-export's date forms: its default "%x %X" in the C locale (01/31/24 08:00:00,
    // years 69-99 are 19xx and 00-68 20xx, as strptime reads them), the same date
    // alone, the Russian locale's 31.01.2024 08:00:00, and ISO 2024-01-31 08:00:00
    // (-D/-T options). Gives the journal's form, YYYY-MM-DD HH:MM:SS; nothing when
    // the text is none of them or no real date.
    static std::optional<QString> parseDate(const QString& text);

private:
    QStringList header_;
    QList<Record> records_;
};

} // namespace tool
