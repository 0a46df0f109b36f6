#pragma once

#include "widgets/Form.h"

// Administrator mode. For now only its window: the login dialog opens it and it
// frees itself on closing. Its journal view and user deletion come later.
class TAdminForm : public widgets::Form
{
    Q_OBJECT

public:
    TAdminForm();

protected:
    void formClose(widgets::CloseAction& action) override;
};

extern TAdminForm* AdminForm;
