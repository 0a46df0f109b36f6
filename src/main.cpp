#include "app/Application.h"
#include "app/Startup.h"
#include "security/Secrets.h"

#include <QTextStream>
#include <cstring>

int main(int argc, char** argv)
{
    // A desktop launcher or a packager asks for the version without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        QTextStream(stdout) << "loventar " << LOVENTAR_VERSION << '\n';
        return 0;
    }
    // The program holds the journal's key and the passwords typed at its login: no
    // core file may keep them, and no other process of the account may read them.
    security::keepOutOfCoreDumps();
    app::Application application(argc, argv);
    return app::runProgram(application);
}
