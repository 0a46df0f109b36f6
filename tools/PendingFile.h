#pragma once

#include <QString>

namespace tool {

// A file the tool is making, under a temporary name beside its destination
// ("<destination>.partial-<pid>-XXXXXX": same folder, so the final rename is atomic).
// It is created new (never an existing file, never through a link) and owner-only;
// the caller fills it, then puts it in place. Until then the destructor removes it
// with the engine's side files (-wal, -shm, -journal).
class PendingFile
{
public:
    // Throws ToolError when the folder does not take a new file.
    explicit PendingFile(const QString& destination);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const QString& path() const { return path_; }
    const QString& destination() const { return destination_; }

    // Flushes the file to the disk and gives it the destination's name when nothing
    // has that name; throws ToolError saying so when something has. The folder is
    // flushed too.
    void placeNew();
    // Flushes it and gives it the destination's name in one rename, replacing what
    // is there.
    void replace();

private:
    void removeAll() noexcept;

    QString destination_;
    QString path_;
    bool placed_ = false;
};

} // namespace tool
