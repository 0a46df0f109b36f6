#include "app/Application.h"
#include "app/CommandLine.h"
#include "program/Startup.h"
#include "security/Secrets.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Read before the application object exists: asking for the help or the version
    // needs no display (a packager's build machine, a terminal over ssh).
    if (const auto code = app::handleCommandLine(argc, argv, stdout, stderr))
        return *code;
    // The program holds the journal's key and the passwords typed at its login: no
    // core file may keep them, and no other process of the account may read them.
    security::keepOutOfCoreDumps();
    app::Application application(argc, argv);
    return app::runProgram(application);
}
