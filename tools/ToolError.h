#pragma once

#include <QString>
#include <stdexcept>

namespace tool {

// A failure of the companion tool that ends a command with exit code 1. Its message
// is the one line the administrator reads; it never holds a key.
class ToolError : public std::runtime_error
{
public:
    explicit ToolError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

} // namespace tool
