#pragma once

#include "FileAccess.h"

#include <QString>

namespace tool {

// The two files of one installation, as the tool's commands find them: FOLDER given
// on the command line means FOLDER/loventar.ini and FOLDER/data/loventar.mdb;
// without it, the places the program itself uses (beside the tool first, then the
// system-wide ones).
class Installation
{
public:
    static Installation at(const QString& folderArgument, const QString& toolDir);

    const QString& settingsPath() const { return settingsPath_; }
    const QString& databasePath() const { return databasePath_; }

    // DatabasePassword from the settings. Throws ToolError when the file or the value
    // is missing. The value is used, never shown.
    QString databasePassword() const;
    // Who may use new files: --group when given, else the settings' FileGroup, else
    // owner-only. Throws ToolError for an unknown group.
    FileAccess fileAccess(const QString& groupOption) const;

private:
    QString settingsPath_;
    QString databasePath_;
};

// A path as it appears in messages.
QString shownPath(const QString& path);

} // namespace tool
