#pragma once

#include "FileAccess.h"
#include "settings/JournalPlace.h"

#include <QString>
#include <memory>

namespace db {
class Connection;
}

namespace tool {

// One installation as the tool's commands find it: FOLDER given on the command line
// means FOLDER/loventar.ini and FOLDER/data/loventar.mdb; without it, the places the
// program itself uses (beside the tool first, then the system-wide ones). Its
// settings say where the journal is, the file or a server, exactly as the program
// decides it (app::JournalPlace).
class Installation
{
public:
    // Throws ToolError when FOLDER is no folder or the settings file is missing or
    // no regular file.
    static Installation at(const QString& folderArgument, const QString& toolDir);

    const QString& settingsPath() const { return place_.settingsPath; }
    const QString& databasePath() const { return place_.databasePath; }
    const app::JournalPlace& place() const { return place_; }
    bool onServer() const { return place_.onServer(); }
    // The journal as messages name it: the file's path or the server's database.
    QString journalName() const;

    // DatabasePassword from the settings (on a server, the role's password). Throws
    // ToolError when it is empty. The value is used, never shown.
    QString databasePassword() const;
    // Who may use new files: --group when given, else the settings' FileGroup, else
    // owner-only. Throws ToolError for an unknown group.
    FileAccess fileAccess(const QString& groupOption) const;

    // The journal the program would open, opened through the data layer: the file
    // (whatever its cipher page size) or the server as the program's role. With an
    // owner role, the server session is that role's, with libpq's own password
    // sources (PGPASSWORD, ~/.pgpass). A server session checks that the tables
    // exist unless told they need not (yet).
    std::unique_ptr<db::Connection> openJournal(const QString& ownerRole = QString(),
                                                bool requireTables = true) const;

private:
    app::JournalPlace place_;
};

// A path as it appears in messages.
QString shownPath(const QString& path);

} // namespace tool
