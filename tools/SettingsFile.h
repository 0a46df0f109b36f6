#pragma once

#include <QString>

namespace tool {

// Changes one value of loventar.ini in place of its line, keeping every comment,
// blank line and other value as it was, and replaces the file atomically with the
// same permissions. The program itself never writes this file.
class SettingsFile
{
public:
    explicit SettingsFile(QString path);

    // Writes the changed file under a temporary name beside the real one and checks
    // that it reads back with the new value and every other value unchanged.
    // Throws ToolError.
    void prepare(const QString& key, const QString& value);
    // Puts the prepared file in place (one rename). Throws ToolError.
    void commit();
    // Drops a prepared file that was not committed.
    void discard();
    ~SettingsFile();

    // Where a prepared file waits for its rename: "<path>.new". One left behind by
    // an interrupted run holds the value that was being set.
    static QString pendingPath(const QString& path);
    // Puts a file left at pendingPath() in place. Throws ToolError.
    void commitPending();

    // The file's text with `key` (of the [General] section) set to `value`, written
    // the way QSettings writes it.
    static QByteArray withValue(const QByteArray& text, const QString& key, const QString& value);

private:
    QString path_;
    QString prepared_;
};

} // namespace tool
