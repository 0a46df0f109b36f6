#pragma once

#include "db/ServerConnection.h"

#include <QString>

namespace app {

// The [Server] group of loventar.ini: where the journal lives when it is kept on a
// database server instead of the file beside the program.
//
//     [Server]
//     Host=journal.example.org     ; empty: the server's socket on this machine
//     Port=5432                    ; empty: the server's default
//     Database=loventar
//     Role=loventar                ; its password is DatabasePassword
//     CAFile=/etc/loventar/ca.pem  ; a private CA that signed the server's certificate
//     SSLMode=verify-full          ; empty: verify-full off this machine
//
// A group without Database is no server setting: the program then uses the file.
struct ServerSettings
{
    bool configured = false;
    db::ServerAddress address;
    // Why the group cannot be used (a port that is no number); empty when it can.
    QString problem;

    static ServerSettings load(const QString& iniPath);
    static ServerSettings load(); // the file beside the program (app::settingsPath())
};

} // namespace app
