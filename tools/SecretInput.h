#pragma once

#include <QFile>
#include <QString>
#include <QTextStream>
#include <cstdio>
#include <optional>

namespace tool {

// Passwords and keys come from standard input, never from the command line where
// other accounts could read them in the process list. From a terminal the typing is
// not echoed and a prompt goes to err; from a pipe one line is read per secret.
class SecretInput
{
public:
    explicit SecretInput(std::FILE* input);
    // One line without its line end; nothing when the input has ended.
    std::optional<QString> readLine(const QString& prompt, QTextStream& err);

private:
    std::FILE* input_;
    QFile file_;
    bool opened_ = false;
};

} // namespace tool
