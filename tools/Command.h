#pragma once

#include <QList>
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

// One option a command takes.
struct Option
{
    enum Kind
    {
        Once,     // at most once
        Required, // exactly once
        Repeated  // any number of times
    };
    Option(QString name, QString value = QString(), Kind kind = Once, QString oneOf = QString())
        : name(std::move(name)), value(std::move(value)), kind(kind), oneOf(std::move(oneOf))
    {
    }
    QString name;  // "--from"
    QString value; // what it takes, "DATE"; empty for a flag
    Kind kind = Once;
    // Flags that share a group name are alternatives: exactly one of them is given.
    QString oneOf;
};

// A command line as a command's declarations read it.
class Arguments
{
public:
    // The positional argument declared under this name ("FOLDER", "DEST"); empty
    // when an optional one was not given.
    QString positional(const QString& name) const { return positionals_.value(name); }
    bool has(const QString& option) const
    {
        return values_.contains(option) || flags_.contains(option);
    }
    QString value(const QString& option) const { return values_.value(option).value(0); }
    QStringList values(const QString& option) const { return values_.value(option); }

private:
    friend class Command;
    QMap<QString, QString> positionals_;
    QMap<QString, QStringList> values_;
    QStringList flags_;
};

// One command of the companion tool. It declares its arguments and options once, in
// its constructor; run() reads the command line against them, so a usage error
// (exit code 2, the message and the command's usage) is found in one place, before
// the command touches anything. execute() does the work and fails by throwing
// (ToolError for the tool's own reasons, db::Error from the data layer): run() turns
// whatever it throws into one line on err and exit code 1.
class Command
{
public:
    Command(QString name, QString description);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const QString& name() const { return name_; }
    const QString& description() const { return description_; }
    // "backup [FOLDER] DEST [--group GROUP]", made from the declarations.
    QString synopsis() const;
    virtual QString help() const;

    // arguments: what follows the command's name. Returns an ExitCode.
    int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

protected:
    // The positional arguments in order: "[FOLDER]" is optional, "DEST" required.
    // With fewer given than declared, the optional ones are left out first.
    void takes(const QStringList& positionals) { positionals_ = positionals; }
    void accepts(const Option& option) { options_.append(option); }

    // A rule of the command's own on its arguments (a date's form, options that go
    // together). Returns the usage error, empty when none.
    virtual QString checkArguments(const Arguments& arguments) const;
    // The work. Returns normally when done; throws when it fails.
    virtual void execute(const Arguments& arguments, QTextStream& out, QTextStream& err) = 0;

private:
    QString read(const QStringList& arguments, Arguments& parsed) const;
    const Option* find(const QString& name) const;

    QString name_;
    QString description_;
    QStringList positionals_;
    QList<Option> options_;
};

// Every command, for a tool that lives in toolDir (the default installation folder).
std::vector<std::unique_ptr<Command>> allCommands(const QString& toolDir);

// The whole tool: "loventar-db <command> [arguments]". arguments excludes the
// program's own name. Returns an ExitCode.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err, const QString& toolDir);
// The same over a given set of commands.
int run(const std::vector<std::unique_ptr<Command>>& commands, const QStringList& arguments,
        QTextStream& out, QTextStream& err, const QString& toolDir);

// The tool's usage text.
QString usage(const QString& toolDir);

} // namespace tool
