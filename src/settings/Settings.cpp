#include "settings/Settings.h"

#include "settings/Paths.h"

#include <QFile>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The file's text when it is a regular file. Anything else reads as no file: a FIFO
// would keep the program waiting for a writer with no window shown, a device or a
// folder holds no settings. Opened without blocking, then looked at.
QByteArray regularFileText(const QString& iniPath)
{
    const int fd =
        ::open(QFile::encodeName(iniPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            text = file.readAll();
    }
    ::close(fd);
    return text;
}

} // namespace

QHash<QString, QString> settingsGroup(const QString& iniPath, const QString& group)
{
    QHash<QString, QString> values;
    QString text = QString::fromUtf8(regularFileText(iniPath));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const bool wantGeneral = group.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
    // Keys before any section belong to [General], as QSettings reads them.
    bool inGroup = wantGeneral;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[')) {
            const QString name = trimmed.mid(1, trimmed.indexOf(u']') - 1).trimmed();
            inGroup = wantGeneral ? name.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0
                                  : name == group;
            continue;
        }
        const qsizetype equals = trimmed.indexOf(u'=');
        if (!inGroup || equals <= 0)
            continue;
        values.insert(trimmed.left(equals).trimmed(), valueOf(trimmed.mid(equals + 1)));
    }
    return values;
}

bool isRegularSettingsFile(const QString& iniPath, QString* why)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(iniPath).constData(), &info) != 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (S_ISREG(info.st_mode))
        return true;
    if (why)
        *why = S_ISDIR(info.st_mode)    ? QStringLiteral("it is a folder")
               : S_ISFIFO(info.st_mode) ? QStringLiteral("it is a named pipe (FIFO)")
               : S_ISSOCK(info.st_mode) ? QStringLiteral("it is a socket")
                                        : QStringLiteral("it is a device");
    return false;
}

Settings Settings::load(const QString& iniPath)
{
    const QHash<QString, QString> ini = settingsGroup(iniPath, QStringLiteral("General"));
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
