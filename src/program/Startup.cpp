#include "program/Startup.h"

#include "app/Application.h"
#include "data/DatMd.h"
#include "forms/About.h"
#include "forms/Main.h"
#include "forms/PasDlg.h"

namespace app {

int runProgram(Application& application)
{
    application.setWindowIcon(TAboutBox::programIcon());

    // The order is fixed: the login flow inside the dialog's creation uses the data
    // module and the main window.
    application.create(DataModul);
    application.create(MainForm);
    // The main window has its place before the login runs: the windows the login
    // opens centre over it.
    MainForm->centreOnScreen();
    application.create(PasswordDlg);

    int code = 0;
    if (!application.isTerminating()) {
        MainForm->show();
        code = application.exec();
    }

    application.destroyOwned();
    CurrentLogin.clear();
    return code;
}

} // namespace app
