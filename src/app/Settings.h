#pragma once

#include <QString>

namespace app {

// The three settings of loventar.ini. The program only reads the file; a missing
// file or key reads as the empty text.
struct Settings
{
    QString databasePassword;
    QString adminLogin;
    QString adminPassword; // plain, or in the password-hash form

    static Settings load(const QString& iniPath);
    static Settings load(); // the file beside the program (app::settingsPath())
};

} // namespace app
