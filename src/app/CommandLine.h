#pragma once

#include <cstdio>
#include <optional>

namespace app {

// The program's own command line, read before any part of Qt's graphical side
// starts: "--help" and "--version" answer on standard output and end the run, so
// they work without a display; an option neither the program nor Qt knows gets the
// usage on standard error. Returns the exit code when the run ends here, nothing
// when the program is to start (Qt's own options, such as -platform, pass through).
std::optional<int> handleCommandLine(int argc, const char* const* argv, std::FILE* out,
                                     std::FILE* err);

} // namespace app
