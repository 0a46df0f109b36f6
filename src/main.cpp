#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Startup.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Read before the application object exists: asking for the help or the version
    // needs no display (a packager's build machine, a terminal over ssh).
    if (const auto code = app::handleCommandLine(argc, argv, stdout, stderr))
        return *code;
    app::Application application(argc, argv);
    return app::runProgram(application);
}
