#pragma once

#include "settings/ServerSettings.h"
#include "settings/Settings.h"

#include <QString>
#include <QStringList>

namespace db {
class Connection;
}

namespace app {

// Where an installation keeps its journal, as its settings say: on the database
// server of the [Server] group when that group gives a Database, else in the
// encrypted file. The program and the companion tool both decide it here, so they
// always work on the same journal.
struct JournalPlace
{
    QString settingsPath;
    QString databasePath; // the file's place, used when the journal is not on a server
    Settings settings;
    ServerSettings server;

    bool onServer() const { return server.configured; }

    // Reads the settings file (a missing one reads as empty settings: the file).
    static JournalPlace of(const QString& settingsPath, const QString& databasePath);
    static JournalPlace ofProgram(); // app::settingsPath(), app::databasePath()

    // The tables the program needs, checked when a server session opens.
    static QStringList tables();

    // Gives the connection the inputs for this journal (the file, or the server as
    // the program's role with DatabasePassword); does not open it. Throws db::Error
    // when the [Server] group cannot be used.
    void configure(db::Connection& connection) const;
};

} // namespace app
