#include "HashPasswordCommand.h"

#include "SecretInput.h"
#include "security/PasswordHash.h"

namespace tool {

HashPasswordCommand::HashPasswordCommand(std::FILE* input)
    : Command(QStringLiteral("hash-password"), QString(), 0,
              QStringLiteral("Print the hash of a password read from standard input.\n"
                             "\n"
                             "The printed line is the value for AdminPassword in loventar.ini.")),
      input_(input)
{
}

int HashPasswordCommand::execute(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (!arguments.isEmpty())
        return usageError(err, QStringLiteral("takes no arguments"));

    SecretInput input(input_);
    const std::optional<QString> password = input.readLine(QStringLiteral("Password"), err);
    if (!password)
        return failure(err, QStringLiteral("no password on standard input"));

    out << security::hashPassword(*password) << '\n';
    out.flush();
    return Success;
}

} // namespace tool
