#pragma once

#include "widgets/Form.h"

#include <QString>

// The journal window. (Grows its grid, memo and navigator with the journal work.)
class TMainForm : public widgets::Form
{
    Q_OBJECT

public:
    TMainForm();

protected:
    void formClose(widgets::CloseAction& action) override;
};

extern TMainForm* MainForm;
// The login of whoever last logged in or registered; empty at start and at the end.
extern QString CurrentLogin;
