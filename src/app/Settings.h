#pragma once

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

} // namespace app
