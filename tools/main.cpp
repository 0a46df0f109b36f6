// loventar-db: the administrators' companion tool. It supplies the database file
// that the program itself never creates, and looks after it.

#include "Command.h"
#include "PendingFile.h"
#include "security/Secrets.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The tool holds the journal's key and the passwords it reads: no core file may
    // keep them, and no other process of the account may read them out of memory.
    security::keepOutOfCoreDumps();
    // Temporaries under way go with an interrupting signal.
    tool::PendingFile::removeOnSignals();
    try {
        // Only a PDF needs Qt's graphical part (fonts, painting); it never shows a
        // window, so it runs without a display.
        bool graphical = false;
        if (argc > 1 && std::string_view(argv[1]) == "export")
            for (int i = 2; i < argc; ++i)
                graphical = graphical || std::string_view(argv[i]) == "--format=pdf" ||
                            (std::string_view(argv[i]) == "pdf" &&
                             std::string_view(argv[i - 1]) == "--format");
        std::unique_ptr<QCoreApplication> application;
        std::string runtimeDir;
        if (graphical) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // Qt wants a private runtime folder and warns without one; a tool run
            // from cron or ssh often has none.
            if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
                char folder[] = "/tmp/loventar-db-XXXXXX";
                if (::mkdtemp(folder)) {
                    runtimeDir = folder;
                    qputenv("XDG_RUNTIME_DIR", folder);
                }
            }
            application = std::make_unique<QGuiApplication>(argc, argv);
        } else {
            application = std::make_unique<QCoreApplication>(argc, argv);
        }
        QTextStream out(stdout);
        QTextStream err(stderr);
        const int code = tool::run(QCoreApplication::arguments().mid(1), out, err,
                                   QCoreApplication::applicationDirPath());
        application.reset();
        if (!runtimeDir.empty())
            ::rmdir(runtimeDir.c_str());
        return code;
    } catch (...) {
        // Whatever escaped the commands' own handling (memory refused before a
        // command ran): a line and the failure code, never an abort.
        std::fputs("loventar-db: an unexpected failure\n", stderr);
        return 1;
    }
}
