#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace tool {
class Command;
}

namespace testsupport {

// One run of the companion tool inside the test process: its exit code and what it
// wrote on each stream.
struct ToolRun
{
    int code = -1;
    QString out;
    QString err;
};

// "loventar-db <arguments>" with toolDir as the tool's own folder.
ToolRun runTool(const QStringList& arguments, const QString& toolDir);
// The same over a test's own set of commands.
ToolRun runTool(const std::vector<std::unique_ptr<tool::Command>>& commands,
                const QStringList& arguments, const QString& toolDir);
// One command alone (for commands built with a test's own input).
ToolRun runCommand(tool::Command& command, const QStringList& arguments);

// A CSV report without the row of the journal's seal that closes it; a report
// without that row comes back with a marker that compares unequal to any report.
QByteArray withoutSeal(const QByteArray& csv);

// The contents of an encrypted file as text: its schema, user_version and every row
// of every table with its rowid, values tagged by type. Two files with the same text
// hold the same data, whatever their pages look like.
QByteArray contentOf(const QString& databaseFile, const QString& password);

// Another process that has the database file open, as a running copy of the program
// does: the sqlcipher client, keyed, having read the file. Ends when destroyed.
class OtherCopy
{
public:
    OtherCopy(const QString& databaseFile, const QString& password);
    ~OtherCopy();
    OtherCopy(const OtherCopy&) = delete;
    OtherCopy& operator=(const OtherCopy&) = delete;

    qint64 pid() const { return process_.processId(); }
    // Runs SQL in that process and waits until it is done. False on a failure or
    // when the process does not answer. output gets what the SQL printed.
    bool run(const QString& sql, QString* output = nullptr);

private:
    QProcess process_;
    int marker_ = 0;
};

} // namespace testsupport
