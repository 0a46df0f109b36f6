/*
 * Reads the arguments from left to right and settles whether the program starts. The first
 * argument that decides the matter ends the loop: help and version give 0, a wrong one gives 2
 * through usageError(). Qt's options, listed in two tables, are stepped over and left in place for
 * Qt.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace app {
namespace {

// Printed for --help and after each usage error, so a change to the options or exit codes belongs
// here too.
constexpr const char* kUsage =
    "Usage: loventar [--help] [--version]\n"
    "\n"
    "Loventar, the duty journal. Started without options it opens the login dialog;\n"
    "the settings (loventar.ini) and the journal (data/loventar.mdb) are looked for\n"
    "beside the executable, then in /etc/loventar and /var/lib/loventar.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this text and exit.\n"
    "      --version  Show the program's version and exit.\n"
    "\n"
    "Qt's own options (-platform NAME, -display NAME, -style NAME, ...) are passed to Qt.\n"
    "Exit codes: 0 the program ended normally, 2 wrong usage.\n"
    "The companion tool loventar-db creates and looks after the journal.\n";

// Qt's options for any GUI program (QGuiApplication, QApplication): those that take
// a value, then the flags. They stay the toolkit's business.
constexpr std::array<std::string_view, 14> kQtOptionsWithValue = {"platform",
                                                                  "platformpluginpath",
                                                                  "platformtheme",
                                                                  "plugin",
                                                                  "qwindowgeometry",
                                                                  "qwindowicon",
                                                                  "qwindowtitle",
                                                                  "display",
                                                                  "geometry",
                                                                  "title",
                                                                  "name",
                                                                  "style",
                                                                  "stylesheet",
                                                                  "session"};
// These stand alone. A name moved to the table above would make the loop swallow the argument
// after it.
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                      "sync"};

// The list is a template parameter because the two tables differ in length and so in type.
bool contains(const auto& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

int usageError(std::FILE* err, const char* what, std::string_view argument)
{
    // A string_view need not end in a null character, so its length is passed along.
    std::fprintf(err, "loventar: %s '%.*s'\n\n%s", what, int(argument.size()), argument.data(),
                 kUsage);
    return 2;
}

} // namespace

std::optional<int> handleCommandLine(int argc, const char* const* argv, std::FILE* out,
                                     std::FILE* err)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, out);
            return 0;
        }
        if (argument == "--version") {
            std::fprintf(out, "loventar %s\n", LOVENTAR_VERSION);
            return 0;
        }
        // The size test comes first because front() needs a character. A lone "-" is refused here,
        // while "--" goes on, leaves an empty name and ends as an unknown option.
        if (argument.size() < 2 || argument.front() != '-')
            return usageError(err, "unexpected argument", argument);
        // Qt takes its options with one dash or two, the value as the next argument.
        const std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        if (contains(kQtOptionsWithValue, name)) {
            // With "-platform offscreen" this moves i to "offscreen" and the loop then steps past
            // it. The value is not looked at, so in "-title --help" the second word is a title.
            if (++i >= argc)
                return usageError(err, "a value is missing after", argument);
            continue;
        }
        if (contains(kQtFlags, name))
            continue;
        return usageError(err, "unknown option", argument);
    }
    return std::nullopt;
}

} // namespace app
