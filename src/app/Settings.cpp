#include "app/Settings.h"

#include "app/Paths.h"

#include <QFile>
#include <QHash>
#include <cctype>

namespace app {
namespace {

// One value as written after "Key=": the whole rest of the line. Commas and
// semicolons are part of it (a database password is where people put them), quoted
// or not. Quotes keep blanks at the ends; inside or outside them a backslash escapes
// the next character the way QSettings writes it (\\ \" \t \n \r \0 \xHHHH), so the
// lines the companion tool writes read back as they were meant. "@@" at the start
// stands for "@".
QString valueOf(const QString& raw)
{
    const QString text = raw.trimmed();
    QString value;
    value.reserve(text.size());
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (c != u'\\' || i + 1 >= text.size()) {
            value += c;
            continue;
        }
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case u'a':
            value += QChar(u'\a');
            break;
        case u'b':
            value += QChar(u'\b');
            break;
        case u'f':
            value += QChar(u'\f');
            break;
        case u'n':
            value += QChar(u'\n');
            break;
        case u'r':
            value += QChar(u'\r');
            break;
        case u't':
            value += QChar(u'\t');
            break;
        case u'v':
            value += QChar(u'\v');
            break;
        case u'0':
            value += QChar(u'\0');
            break;
        case u'x': {
            qsizetype end = i + 1;
            while (end < text.size() && end - i <= 4 && isxdigit(text.at(end).toLatin1()))
                ++end;
            bool ok = false;
            const uint code = text.mid(i + 1, end - i - 1).toUInt(&ok, 16);
            if (ok) {
                value += QChar(char16_t(code));
                i = end - 1;
            } else {
                value += next;
            }
            break;
        }
        default:
            value += next; // \\, \" and anything else stand for themselves
            break;
        }
    }
    if (value.startsWith(QLatin1String("@@")))
        value.remove(0, 1);
    return value;
}

// The keys of the [General] section (and of lines before any section), each with its
// last value. Lines starting with ';' or '#' are comments.
QHash<QString, QString> generalValues(const QString& iniPath)
{
    QHash<QString, QString> values;
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    bool general = true;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[')) {
            general = trimmed.compare(QLatin1String("[General]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = trimmed.indexOf(u'=');
        if (!general || equals <= 0)
            continue;
        values.insert(trimmed.left(equals).trimmed(), valueOf(trimmed.mid(equals + 1)));
    }
    return values;
}

} // namespace

Settings Settings::load(const QString& iniPath)
{
    const QHash<QString, QString> ini = generalValues(iniPath);
    Settings s;
    s.databasePassword = ini.value(QStringLiteral("DatabasePassword"));
    s.adminLogin = ini.value(QStringLiteral("AdminLogin"));
    s.adminPassword = ini.value(QStringLiteral("AdminPassword"));
    return s;
}

Settings Settings::load()
{
    return load(settingsPath());
}

} // namespace app
