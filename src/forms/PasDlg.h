#pragma once

#include "app/WindowRef.h"
#include "widgets/Form.h"

#include <memory>

namespace Ui {
class TPasswordDlg;
}

class QKeyEvent;

// The login dialog. Creating it shows it modally, so creation returns only once it
// has closed; a failed attempt creates a fresh dialog nested inside this one.
// Closing only hides it: the menu shows the same dialog again with its texts.
class TPasswordDlg : public widgets::Form
{
    Q_OBJECT

public:
    TPasswordDlg();
    ~TPasswordDlg() override;

    // Handlers, bound to the controls in the constructor.
    void FormCreate();
    void OKBtnClick();
    void CancelBtnClick();

protected:
    void formClose(widgets::CloseAction& action) override;
    // Enter presses "Да" and Esc presses "Отмена" wherever the focus is (a focused
    // button takes Enter itself).
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::TPasswordDlg> ui_;
};

extern app::WindowRef<TPasswordDlg> PasswordDlg;
