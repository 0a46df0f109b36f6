#include "app/Application.h"
#include "app/Startup.h"

#include <QTextStream>
#include <cstring>

int main(int argc, char** argv)
{
    // A desktop launcher or a packager asks for the version without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        QTextStream(stdout) << "loventar " << LOVENTAR_VERSION << '\n';
        return 0;
    }
    app::Application application(argc, argv);
    return app::runProgram(application);
}
