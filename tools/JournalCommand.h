#pragma once

#include "Command.h"
#include "Installation.h"

#include <memory>

namespace db {
class Connection;
}

namespace tool {

// The journal a command works on: its installation, and the journal itself
// (the file or the server, as the settings say), opened on first use.
class Journal
{
public:
    explicit Journal(Installation installation);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const Installation& installation() const { return installation_; }
    bool onServer() const { return installation_.onServer(); }
    // Opened on the first call. Throws when it cannot be opened.
    db::Connection& connection();
    // Closes it (a command that renames or replaces the file closes it first).
    void close();

private:
    Installation installation_;
    std::unique_ptr<db::Connection> connection_;
};

// The base of the commands that work on an installation's journal. It takes the
// optional FOLDER its subclass declares among its arguments, finds the
// installation there (or in the program's own places) and hands the command its
// journal. A command on the file's own matters (a key, a page size) is refused on
// an installation whose journal is on a server, before anything is touched.
class JournalCommand : public Command
{
protected:
    enum class Engines
    {
        Both,
        FileOnly
    };
    // fileOnlyReason: why a FileOnly command does not apply to a server.
    JournalCommand(QString name, QString description, QString toolDir,
                   Engines engines = Engines::Both, QString fileOnlyReason = QString());

    virtual void execute(Journal& journal, const Arguments& arguments, QTextStream& out,
                         QTextStream& err) = 0;

    // A warning on err when the settings file, which holds the journal's key, is
    // readable by every account, with the command that fixes it.
    void warnIfKeyIsExposed(const Installation& installation, QTextStream& err) const;

private:
    void execute(const Arguments& arguments, QTextStream& out, QTextStream& err) final;

    QString toolDir_;
    Engines engines_;
    QString fileOnlyReason_;
};

} // namespace tool
