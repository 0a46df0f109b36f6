#include "forms/Main.h"

TMainForm* MainForm = nullptr;
QString CurrentLogin;

TMainForm::TMainForm()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Form"));
    setDesignSize(696, 480, 688, 426);
}

void TMainForm::formClose(widgets::CloseAction& action)
{
    action = widgets::CloseAction::Free;
}
