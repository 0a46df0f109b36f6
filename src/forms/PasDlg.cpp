#include "forms/PasDlg.h"

#include "app/Application.h"

TPasswordDlg* PasswordDlg = nullptr;

TPasswordDlg::TPasswordDlg()
{
    setObjectName(QStringLiteral("PasswordDlg"));
    setWindowTitle(QStringLiteral("Ввод логина и пароля"));
    setDesignSize(241, 170, 233, 143);
    app::Application::instance()->guarded([this] { FormCreate(); });
}

void TPasswordDlg::FormCreate()
{
    centreOnScreen();
    PasswordDlg->showModal();
}
