/*
 * Reads one password, hashes it and prints the hash as a settings line.
 */
#include "HashPasswordCommand.h"

#include "SecretInput.h"
#include "ToolError.h"
#include "security/PasswordHash.h"

namespace tool {

// The stream is borrowed and not closed here; passing another one than stdin lets a caller supply
// the password.
HashPasswordCommand::HashPasswordCommand(std::FILE* input)
    : Command(QStringLiteral("hash-password"),
              QStringLiteral(
                  "Print the AdminPassword line for a password read from standard input.\n"
                  "\n"
                  "The printed line is AdminPassword= and the password's hash: put it into the\n"
                  "[General] group of loventar.ini in place of the AdminPassword line there.")),
      input_(input)
{
}

void HashPasswordCommand::execute(const Arguments&, QTextStream& out, QTextStream& err)
{
    SecretInput input(input_);
    // The prompt goes to the error stream, so redirected standard output holds nothing but the
    // finished line.
    const std::optional<QString> password = input.readLine(QStringLiteral("Password"), err);
    // No value means that no line could be read.
    if (!password)
        throw ToolError(QStringLiteral("no password on standard input"));
    // The hash's letters (Latin letters, digits, $ _ -) need no quoting in the file.
    const QString hash = security::hashPassword(*password);
    out << "AdminPassword=" << hash << '\n';
}

} // namespace tool
