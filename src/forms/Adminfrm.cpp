#include "forms/Adminfrm.h"

#include "forms/Main.h"

TAdminForm* AdminForm = nullptr;

TAdminForm::TAdminForm()
{
    setObjectName(QStringLiteral("AdminForm"));
    setWindowTitle(QStringLiteral(" Режим администратора"));
    setDesignSize(696, 480, 688, 446);
    centreOver(MainForm);
}

void TAdminForm::formClose(widgets::CloseAction& action)
{
    action = widgets::CloseAction::Free;
}
