#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>
#include <vector>

namespace tool {

// Exit codes of the companion tool.
enum ExitCode
{
    Success = 0,
    Failure = 1,
    UsageError = 2
};

// One command of the companion tool: its name, a one-line description, its usage and
// execute(). Output goes to the streams it is given, so tests read them back.
class Command
{
public:
    // positionals: how many arguments besides the options the command takes at most.
    Command(QString name, QString arguments, int positionals, QString description);
    virtual ~Command();

    const QString& name() const { return name_; }
    const QString& description() const { return description_; }
    // "create [FOLDER]"
    QString synopsis() const;
    virtual QString help() const;

    // arguments: what follows the command's name. Returns an ExitCode.
    virtual int execute(const QStringList& arguments, QTextStream& out, QTextStream& err) = 0;

protected:
    // The command line after the command's name, split into options and the rest.
    struct Arguments
    {
        QStringList positional;
        QMap<QString, QStringList> values; // "--to" -> {"2024-05-31"}; repeatable
        QStringList flags;                 // "--force"
        QString value(const QString& option) const { return values.value(option).value(0); }
    };
    // "--name VALUE" and "--name=VALUE" for the options that take a value, "--name"
    // for flags; "--" ends the options. More positional arguments than the command
    // takes are refused after the options (and checkOptions). Returns the usage
    // error, empty when none.
    QString parse(const QStringList& arguments, const QStringList& valueOptions,
                  const QStringList& flagOptions, Arguments& parsed) const;
    // A command's own rule on its options, which it names before counting its
    // arguments. Returns the usage error, empty when none.
    virtual QString checkOptions(const Arguments& parsed) const;

    // "loventar-db <name>: <message>" on err; returns Failure.
    int failure(QTextStream& err, const QString& message) const;
    // The message and this command's usage on err; returns UsageError.
    int usageError(QTextStream& err, const QString& message) const;

private:
    QString name_;
    QString arguments_;
    int positionals_;
    QString description_;
};

// Every command, for a tool that lives in toolDir (the default installation folder).
std::vector<std::unique_ptr<Command>> allCommands(const QString& toolDir);

// The whole tool: "loventar-db <command> [arguments]". arguments excludes the
// program's own name. Returns an ExitCode: whatever a command throws ends it with
// Failure and one line on err, never with an abort.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err, const QString& toolDir);
// One command with the same guard: whatever it throws becomes Failure and one line.
int runGuarded(Command& command, const QStringList& arguments, QTextStream& out, QTextStream& err);
// The same over a given set of commands.
int run(const std::vector<std::unique_ptr<Command>>& commands, const QStringList& arguments,
        QTextStream& out, QTextStream& err, const QString& toolDir);

// The tool's usage text.
QString usage(const QString& toolDir);

} // namespace tool
