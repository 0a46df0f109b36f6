#pragma once

#include "app/WindowRef.h"
#include "widgets/Form.h"

#include <QIcon>
#include <memory>

namespace Ui {
class TAboutBox;
}

class QKeyEvent;

// The About box: the program's picture, name, version and copyright. Shown
// modelessly from the main menu, as many at once as the user likes; each one
// frees itself when it closes.
class TAboutBox : public widgets::Form
{
    Q_OBJECT

public:
    TAboutBox();
    ~TAboutBox() override;

    Ui::TAboutBox& controls() const { return *ui_; }

    // The program's picture as a window icon (the PNG with a transparent
    // background; the box itself shows the 16-colour bitmap).
    static QIcon programIcon();

    // Handlers, bound to the controls in the constructor.
    void OKButtonClick();
    void FormClose(widgets::CloseAction& action);

protected:
    void formClose(widgets::CloseAction& action) override { FormClose(action); }
    // Enter presses "OK" wherever the focus is; Escape means nothing here.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::TAboutBox> ui_;
};

extern app::WindowRef<TAboutBox> AboutBox;
