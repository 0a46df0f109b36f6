#pragma once

#include <QString>

namespace app {

// The folder the program treats as its own: the settings file and data/ live there.
// It is the executable's folder; tests point it at a temporary installation.
QString installDir();
void setInstallDir(const QString& dir); // empty restores the executable's folder

// Where the program finds its database file and its settings.
QString databasePath();  // <installDir>/data/loventar.mdb
QString settingsPath();  // <installDir>/loventar.ini

} // namespace app
