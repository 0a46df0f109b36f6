#include "Command.h"

#include "CheckCommand.h"
#include "CopyCommand.h"
#include "CreateCommand.h"
#include "HashPasswordCommand.h"

namespace tool {

Command::Command(QString name, QString arguments, QString description)
    : name_(std::move(name)), arguments_(std::move(arguments)), description_(std::move(description))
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

int Command::failure(QTextStream& err, const QString& message) const
{
    err << "loventar-db " << name_ << ": " << message << '\n';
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
    commands.push_back(std::make_unique<CopyCommand>(toolDir));
    commands.push_back(std::make_unique<CheckCommand>(toolDir));
    return commands;
}

QString usage(const QString& toolDir)
{
    QString text = QStringLiteral(
        "Usage: loventar-db <command> [arguments]\n"
        "\n"
        "Supplies the Loventar duty journal's encrypted database file.\n"
        "\n"
        "Commands:\n");
    for (const auto& command : allCommands(toolDir)) {
        const QString synopsis = command->synopsis();
        text += QStringLiteral("  %1%2\n").arg(synopsis.leftJustified(18), command->description().section(QLatin1Char('\n'), 0, 0));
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
    if (arguments.isEmpty()) {
        err << usage(toolDir);
        err.flush();
        return UsageError;
    }
    const QString& first = arguments.first();
    if (first == QLatin1String("-h") || first == QLatin1String("--help") || first == QLatin1String("help")) {
        out << usage(toolDir);
        out.flush();
        return Success;
    }
    for (const auto& command : allCommands(toolDir)) {
        if (command->name() != first)
            continue;
        const QStringList rest = arguments.mid(1);
        if (rest.contains(QLatin1String("-h")) || rest.contains(QLatin1String("--help"))) {
            out << command->help();
            out.flush();
            return Success;
        }
        return command->execute(rest, out, err);
    }
    err << "loventar-db: unknown command '" << first << "'\n\n" << usage(toolDir);
    err.flush();
    return UsageError;
}

} // namespace tool
