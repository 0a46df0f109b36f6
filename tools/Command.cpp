#include "Command.h"

#include "BackupCommand.h"
#include "CheckCommand.h"
#include "CopyCommand.h"
#include "CreateCommand.h"
#include "ExportCommand.h"
#include "HashPasswordCommand.h"
#include "ImportCommand.h"
#include "RekeyCommand.h"
#include "RestoreCommand.h"
#include "UpgradeCommand.h"

#include <exception>
#include <new>

namespace tool {

Command::Command(QString name, QString arguments, int positionals, QString description)
    : name_(std::move(name)), arguments_(std::move(arguments)), positionals_(positionals),
      description_(std::move(description))
{
}

Command::~Command() = default;

QString Command::synopsis() const
{
    return arguments_.isEmpty() ? name_ : name_ + QLatin1Char(' ') + arguments_;
}

QString Command::help() const
{
    return QStringLiteral("Usage: loventar-db %1\n\n%2\n").arg(synopsis(), description_);
}

QString Command::parse(const QStringList& arguments, const QStringList& valueOptions,
                       const QStringList& flagOptions, Arguments& parsed) const
{
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument.size() == 1) {
            parsed.positional << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (valueOptions.contains(name)) {
            if (equals >= 0)
                parsed.values[name] << argument.mid(equals + 1);
            else if (i + 1 < arguments.size())
                parsed.values[name] << arguments.at(++i);
            else
                return QStringLiteral("option '%1' needs a value").arg(name);
        } else if (flagOptions.contains(name) && equals < 0) {
            parsed.flags << name;
        } else {
            return QStringLiteral("unknown option '%1'").arg(argument);
        }
    }
    if (QString problem = checkOptions(parsed); !problem.isEmpty())
        return problem;
    if (parsed.positional.size() > positionals_)
        return QStringLiteral("too many arguments");
    return QString();
}

QString Command::checkOptions(const Arguments&) const
{
    return QString();
}

int Command::failure(QTextStream& err, const QString& message) const
{
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    err << "loventar-db " << name_ << ": " << line << '\n';
    err.flush();
    return Failure;
}

int Command::usageError(QTextStream& err, const QString& message) const
{
    err << "loventar-db " << name_ << ": " << message << "\n\n" << help();
    err.flush();
    return UsageError;
}

std::vector<std::unique_ptr<Command>> allCommands(const QString& toolDir)
{
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(std::make_unique<CreateCommand>(toolDir));
    commands.push_back(std::make_unique<HashPasswordCommand>());
    commands.push_back(std::make_unique<CheckCommand>(toolDir));
    commands.push_back(std::make_unique<BackupCommand>(toolDir));
    commands.push_back(std::make_unique<RestoreCommand>(toolDir));
    commands.push_back(std::make_unique<RekeyCommand>(toolDir));
    commands.push_back(std::make_unique<ExportCommand>(toolDir));
    commands.push_back(std::make_unique<ImportCommand>(toolDir));
    commands.push_back(std::make_unique<CopyCommand>(toolDir));
    commands.push_back(std::make_unique<UpgradeCommand>(toolDir));
    return commands;
}

QString usage(const QString& toolDir)
{
    QString text =
        QStringLiteral("Usage: loventar-db <command> [arguments]\n"
                       "\n"
                       "Looks after the Loventar duty journal's encrypted database file.\n"
                       "\n"
                       "Commands:\n");
    for (const auto& command : allCommands(toolDir)) {
        const QString synopsis = command->synopsis();
        text += QStringLiteral("  %1\n        %2\n")
                    .arg(synopsis, command->description().section(QLatin1Char('\n'), 0, 0));
    }
    text += QStringLiteral(
        "\n"
        "Options:\n"
        "  -h, --help        Show this text; \"loventar-db <command> --help\" shows a command's.\n"
        "\n"
        "Exit codes: 0 done, 1 failed, 2 wrong usage.\n");
    return text;
}

int run(const QStringList& arguments, QTextStream& out, QTextStream& err, const QString& toolDir)
{
    return run(allCommands(toolDir), arguments, out, err, toolDir);
}

// A command ends with one line on err and its exit code whatever it throws: the
// layers' errors carry their own message, anything else is named for what it is.
int runGuarded(Command& command, const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QString message;
    try {
        return command.execute(arguments, out, err);
    } catch (const std::bad_alloc&) {
        message = QStringLiteral("not enough memory");
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("an unexpected failure");
    }
    out.flush();
    message.replace(QLatin1Char('\n'), QLatin1Char(' '));
    err << "loventar-db " << command.name() << ": " << message << '\n';
    err.flush();
    return Failure;
}

int run(const std::vector<std::unique_ptr<Command>>& commands, const QStringList& arguments,
        QTextStream& out, QTextStream& err, const QString& toolDir)
{
    if (arguments.isEmpty()) {
        err << usage(toolDir);
        err.flush();
        return UsageError;
    }
    const QString& first = arguments.first();
    if (first == QLatin1String("-h") || first == QLatin1String("--help") ||
        first == QLatin1String("help")) {
        out << usage(toolDir);
        out.flush();
        return Success;
    }
    for (const auto& command : commands) {
        if (command->name() != first)
            continue;
        const QStringList rest = arguments.mid(1);
        if (rest.contains(QLatin1String("-h")) || rest.contains(QLatin1String("--help"))) {
            out << command->help();
            out.flush();
            return Success;
        }
        return runGuarded(*command, rest, out, err);
    }
    err << "loventar-db: unknown command '" << first << "'\n\n" << usage(toolDir);
    err.flush();
    return UsageError;
}

} // namespace tool
