#pragma once

#include <QHash>
#include <QString>

namespace app {

// The three settings of loventar.ini ([General]). The program only reads the file; a
// missing file or key reads as the empty text. Each value is the whole rest of its
// line, commas and semicolons included, quoted or not (quotes keep blanks at the ends);
// a backslash escapes the next character as QSettings writes them.
struct Settings
{
    QString databasePassword;
    QString adminLogin;
    QString adminPassword; // plain, or in the password-hash form

    static Settings load(const QString& iniPath);
    static Settings load(); // the file beside the program (app::settingsPath())
};

// The keys of one group of the settings file ("General" also takes the lines before
// any group), each with its last value read whole as above: QSettings would cut a
// value at its commas into a list. Anything but a regular file reads as no file,
// and is never waited on (a FIFO, a folder).
QHash<QString, QString> settingsGroup(const QString& iniPath, const QString& group);

// Whether the settings file is a regular file (links followed); why names what it
// is instead, or the system's reason it cannot be looked at.
bool isRegularSettingsFile(const QString& iniPath, QString* why = nullptr);

} // namespace app
