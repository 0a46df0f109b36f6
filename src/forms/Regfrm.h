#pragma once

#include "app/WindowRef.h"
#include "widgets/Form.h"

#include <memory>

namespace Ui {
class TRegForm;
}

// Registration of a new user. Every opening is a fresh form with the default texts;
// a successful registration logs the new user in. The form frees itself on closing.
class TRegForm : public widgets::Form
{
    Q_OBJECT

public:
    TRegForm();
    ~TRegForm() override;

    // Handlers, bound to the buttons in the constructor.
    void ButtonOkClick();
    void ButtonCanselClick();

protected:
    void formClose(widgets::CloseAction& action) override;

private:
    std::unique_ptr<Ui::TRegForm> ui_;
};

extern app::WindowRef<TRegForm> RegForm;
