#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <memory>
#include <vector>

namespace tool {

// Exit codes of the companion tool.
enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

// One command of the companion tool: its name, a one-line description, its usage and
// execute(). Output goes to the streams it is given, so tests read them back.
class Command
{
public:
    Command(QString name, QString arguments, QString description);
    virtual ~Command();

    const QString& name() const { return name_; }
    const QString& description() const { return description_; }
    // "create [FOLDER]"
    QString synopsis() const;
    virtual QString help() const;

    // arguments: what follows the command's name. Returns an ExitCode.
    virtual int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) = 0;

protected:
    // "loventar-db <name>: <message>" on err; returns Failure.
    int failure(QTextStream& err, const QString& message) const;
    // The message and this command's usage on err; returns UsageError.
    int usageError(QTextStream& err, const QString& message) const;

private:
    QString name_;
    QString arguments_;
    QString description_;
};

// Every command, for a tool that lives in toolDir (the default installation folder).
std::vector<std::unique_ptr<Command>> allCommands(const QString& toolDir);

// The whole tool: "loventar-db <command> [arguments]". arguments excludes the
// program's own name. Returns an ExitCode.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err, const QString& toolDir);

// The tool's usage text.
QString usage(const QString& toolDir);

} // namespace tool
