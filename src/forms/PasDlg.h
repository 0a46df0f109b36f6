#pragma once

#include "widgets/Form.h"

// The login dialog. Creating it shows it modally; creation returns once it closed.
class TPasswordDlg : public widgets::Form
{
    Q_OBJECT

public:
    TPasswordDlg();

private:
    void FormCreate();
};

extern TPasswordDlg* PasswordDlg;
