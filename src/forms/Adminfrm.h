#pragma once

#include "app/WindowRef.h"
#include "widgets/Form.h"

#include <memory>

namespace Ui {
class TAdminForm;
}

// Administrator mode: the journal of every user, or of one chosen user, and the
// removal of users. It takes the shared journal over while it is open (the main
// window's grid lets go of it) and leaves it closed behind, so the main window stays
// empty until somebody logs in again. Shown modally; frees itself on closing.
class TAdminForm : public widgets::Form
{
    Q_OBJECT

public:
    TAdminForm();
    ~TAdminForm() override;

    Ui::TAdminForm& controls() const { return *ui_; }

    // The creation handler; the application object runs it right after construction.
    void onCreate() { FormCreate(); }

    // Handlers, bound to the controls in the constructor.
    void CloseBtnClick();
    void FormClose(widgets::CloseAction& action);
    void FormCreate();
    void ComboBoxUserChange();
    void UserDelBtnClick();

protected:
    void formClose(widgets::CloseAction& action) override { FormClose(action); }

private:
    // Sets the combo box's text from the code without running the change handler;
    // the callers run it themselves, once.
    void setUserText(const QString& text);

    std::unique_ptr<Ui::TAdminForm> ui_;
};

extern app::WindowRef<TAdminForm> AdminForm;
