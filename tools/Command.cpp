/*
 * Picks the command named by the first argument, checks the rest of the line against what that
 * command declared, runs it and turns the outcome into an exit code. The free run() answers help
 * and version requests itself and hands everything after the name to Command::run(). That calls
 * read(), which fills an Arguments object or returns a usage error, and execute() starts only when
 * there is no error. The declarations made with takes() and accepts() drive both the parsing and
 * the usage text, so they must be complete before either is asked for.
 */
#include "Command.h"

#include "BackupCommand.h"
#include "CheckCommand.h"
#include "CopyCommand.h"
#include "CreateCommand.h"
#include "ExportCommand.h"
#include "HashPasswordCommand.h"
#include "HistoryCommand.h"
#include "ImportCommand.h"
#include "PendingFile.h"
#include "RekeyCommand.h"
#include "RestoreCommand.h"
#include "UpgradeCommand.h"

#include <QScopeGuard>
#include <exception>
#include <new>

namespace tool {

namespace {

bool isOptional(const QString& positional)
{
    return positional.startsWith(QLatin1Char('['));
}

// The name under which read() stores a positional: "[FOLDER]" has 8 characters, so mid(1, 6) gives
// "FOLDER". Commands look their arguments up without the brackets.
QString bare(const QString& positional)
{
    return isOptional(positional) ? positional.mid(1, positional.size() - 2) : positional;
}

// Keeps a failure to a single line on err, even when an engine's message spans several.
QString oneLine(QString message)
{
    message.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return message;
}

} // namespace

Command::Command(QString name, QString description)
    : name_(std::move(name)), description_(std::move(description))
{
}

Command::~Command() = default;

// Options appear in the order they were declared, but a group of alternatives is printed once,
// where its first member stands. The copy command gives "copy [FOLDER] --to-server|--to-file
// [--owner ROLE]".
QString Command::synopsis() const
{
    QStringList parts{name_};
    parts += positionals_;
    QStringList groups;
    for (const Option& option : options_) {
        if (!option.oneOf.isEmpty()) {
            if (groups.contains(option.oneOf))
                continue;
            // Remembering the group makes the outer loop pass over its later members, which the
            // inner loop has already joined into this one part.
            groups << option.oneOf;
            QStringList names;
            for (const Option& other : options_)
                if (other.oneOf == option.oneOf)
                    names << other.name;
            parts << names.join(QLatin1Char('|'));
            continue;
        }
        const QString text =
            option.value.isEmpty() ? option.name : option.name + QLatin1Char(' ') + option.value;
        if (option.kind == Option::Required)
            parts << text;
        else if (option.kind == Option::Repeated)
            parts << QLatin1Char('[') + text + QStringLiteral("]...");
        else
            parts << QLatin1Char('[') + text + QLatin1Char(']');
    }
    return parts.join(QLatin1Char(' '));
}

QString Command::help() const
{
    return QStringLiteral("Usage: loventar-db %1\n\n%2\n").arg(synopsis(), description_);
}

// The pointer leads into options_, so it holds only while no further option is accepted.
const Option* Command::find(const QString& name) const
{
    for (const Option& option : options_)
        if (option.name == name)
            return &option;
    return nullptr;
}

// The faults in the order an administrator fixes them: what is not understood at
// all, then a choice the command needs, then the number of arguments, then what
// the options say.
QString Command::read(const QStringList& arguments, Arguments& parsed) const
{
    // Positionals are only collected here. They are matched to their names after the loop, because
    // which optional ones are filled depends on how many were given. A lone "-" counts as a
    // positional, and so does everything after "--".
    QStringList given;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument.size() == 1) {
            given << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Only the first '=' separates name from value: "--from=a=b" gives the name "--from" and
        // the value "a=b".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        const Option* option = find(name);
        // An option that takes a value uses the text after '=', even if empty, or else the whole
        // next argument, even one that begins with a dash. Values are appended, so a repetition
        // can be seen further down.
        if (option && !option->value.isEmpty()) {
            if (equals >= 0)
                parsed.values_[name] << argument.mid(equals + 1);
            else if (i + 1 < arguments.size())
                parsed.values_[name] << arguments.at(++i);
            else
                return QStringLiteral("option '%1' needs a value").arg(name);
        } else if (option && equals < 0) {
            parsed.flags_ << name;
        } else {
            // A declared flag written with a value, such as "--to-file=x", also ends here, since a
            // flag takes none.
            return QStringLiteral("unknown option '%1'").arg(argument);
        }
    }

    QStringList groups;
    for (const Option& option : options_)
        if (!option.oneOf.isEmpty() && !groups.contains(option.oneOf))
            groups << option.oneOf;
    for (const QString& group : groups) {
        QStringList names;
        int chosen = 0;
        for (const Option& option : options_)
            if (option.oneOf == group) {
                names << option.name;
                // has() counts an option once however often it was typed, so the same flag given
                // twice passes this test and is reported below as a repetition.
                chosen += parsed.has(option.name) ? 1 : 0;
            }
        if (chosen != 1)
            return QStringLiteral("give %1").arg(names.join(QStringLiteral(" or ")));
    }

    if (given.size() > positionals_.size())
        return QStringLiteral("too many arguments");
    // What remains after the required positionals are served is the number of optional ones to
    // fill, from the left. For "[FOLDER] DEST", one argument gives 1 - 1 = 0, so FOLDER is skipped
    // and DEST takes it; two give 1, so both are filled; none gives -1, and DEST is reported
    // missing.
    int optionalLeft = int(given.size());
    for (const QString& positional : positionals_)
        if (!isOptional(positional))
            --optionalLeft;
    qsizetype next = 0;
    for (const QString& positional : positionals_) {
        if (isOptional(positional)) {
            if (optionalLeft <= 0)
                continue;
            --optionalLeft;
        } else if (next >= given.size()) {
            return QStringLiteral("%1 is missing").arg(positional);
        }
        parsed.positionals_.insert(bare(positional), given.at(next++));
    }

    // The message names every required option, including those that were given, so the user sees
    // the whole set that belongs together.
    QStringList required;
    bool missing = false;
    for (const Option& option : options_) {
        if (option.kind != Option::Repeated && parsed.values_.value(option.name).size() > 1)
            return QStringLiteral("'%1' is given more than once").arg(option.name);
        if (option.kind != Option::Repeated && parsed.flags_.count(option.name) > 1)
            return QStringLiteral("'%1' is given more than once").arg(option.name);
        if (option.kind == Option::Required) {
            required << option.name;
            missing = missing || !parsed.has(option.name);
        }
    }
    if (missing)
        return QStringLiteral("%1 %2 required")
            .arg(required.join(QStringLiteral(" and ")),
                 required.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    // The command's own rule comes last, so it can rely on the counts, groups and required options
    // being right already.
    return checkArguments(parsed);
}

QString Command::checkArguments(const Arguments&) const
{
    return QString();
}

// Nothing thrown by execute() leaves this method: it becomes a message and Failure. A usage error
// returns before execute() is reached and prints the command's help as well.
int Command::run(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    Arguments parsed;
    const QString problem = read(arguments, parsed);
    if (!problem.isEmpty()) {
        err << "loventar-db " << name_ << ": " << problem << "\n\n" << help();
        err.flush();
        return UsageError;
    }
    // The layers' errors carry their own message; anything else is named for what it is.
    QString message;
    // The handler is kept outside this object and captures err by reference, so it must not
    // outlive this call. The guard below removes it on each way out, including a throw.
    PendingFile::setNotices([&](const QString& notice) {
        err << "loventar-db " << name_ << ": " << notice << '\n';
        err.flush();
    });
    const auto noNotices = qScopeGuard([] { PendingFile::setNotices({}); });
    try {
        execute(parsed, out, err);
        out.flush();
        err.flush();
        return Success;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught first to get its own
        // wording.
        message = QStringLiteral("not enough memory");
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("an unexpected failure");
    }
    // Output written before the failure goes out first, so on a terminal the error line follows
    // it.
    out.flush();
    err << "loventar-db " << name_ << ": " << oneLine(message) << '\n';
    err.flush();
    return Failure;
}

// The order here is the order in which usage() lists the commands. Each call builds a fresh set
// that the caller owns.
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
    commands.push_back(std::make_unique<HistoryCommand>(toolDir));
    commands.push_back(std::make_unique<ImportCommand>(toolDir));
    commands.push_back(std::make_unique<CopyCommand>(toolDir));
    commands.push_back(std::make_unique<UpgradeCommand>(toolDir));
    return commands;
}

QString usage(const QString& toolDir)
{
    QString text = QStringLiteral(
        "Usage: loventar-db <command> [arguments]\n"
        "\n"
        "Looks after the Loventar duty journal: its encrypted file, or its tables on a\n"
        "database server when loventar.ini has a [Server] group.\n"
        "\n"
        "Commands:\n");
    // Only the first line of each description is shown, so that line has to make sense alone;
    // help() prints the rest.
    for (const auto& command : allCommands(toolDir))
        text +=
            QStringLiteral("  %1\n        %2\n")
                .arg(command->synopsis(), command->description().section(QLatin1Char('\n'), 0, 0));
    text += QStringLiteral(
        "\n"
        "Options:\n"
        "  -h, --help        Show this text; \"loventar-db <command> --help\" shows a command's.\n"
        "      --version     Show the tool's version.\n"
        "\n"
        "Exit codes: 0 done, 1 failed, 2 wrong usage.\n");
    return text;
}

int run(const QStringList& arguments, QTextStream& out, QTextStream& err, const QString& toolDir)
{
    return run(allCommands(toolDir), arguments, out, err, toolDir);
}

// The set of commands serves only the lookup by name. The general usage text, shown for an empty
// line, a help request or an unknown name, comes from allCommands().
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
    if (first == QLatin1String("--version")) {
        out << "loventar-db " << LOVENTAR_VERSION << '\n';
        out.flush();
        return Success;
    }
    for (const auto& command : commands) {
        if (command->name() != first)
            continue;
        const QStringList rest = arguments.mid(1);
        // Help is looked for before the arguments are read, so it is shown even when required ones
        // are missing.
        if (rest.contains(QLatin1String("-h")) || rest.contains(QLatin1String("--help"))) {
            out << command->help();
            out.flush();
            return Success;
        }
        return command->run(rest, out, err);
    }
    err << "loventar-db: unknown command '" << first << "'\n\n" << usage(toolDir);
    err.flush();
    return UsageError;
}

} // namespace tool
