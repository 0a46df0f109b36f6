#pragma once

#include <QString>

namespace app {

// The folder the program treats as its own: the settings file and data/ live there.
// It is the executable's folder; tests point it at a temporary installation.
QString installDir();
void setInstallDir(const QString& dir); // empty restores the executable's folder

// Where an installation's two files are. Beside the executable first, exactly as a
// copied folder has always worked; a file that is not there is looked for in the
// system-wide places (/etc/loventar/loventar.ini, /var/lib/loventar/loventar.mdb),
// which a system-wide installation uses. When a file is in neither place, the
// database goes where the settings were found and the settings beside the
// executable, so the messages name the place where it is missing.
struct Locations
{
    QString settingsPath;
    QString databasePath;
    bool systemWide = false; // the settings come from the system-wide place
};
Locations locate(const QString& executableDir);

// The system-wide folders: /etc/loventar and /var/lib/loventar. Tests point them
// at temporary folders; empty texts restore the real ones.
QString systemSettingsDir();
QString systemDataDir();
void setSystemDirs(const QString& settingsDir, const QString& dataDir);

// Where the program finds its database file and its settings (locate(installDir())).
// While tests pin the install folder, only that folder counts.
QString databasePath();
QString settingsPath();

} // namespace app
