/*
 * Collects a name, a login and a password typed twice, and passes them to the session's
 * registerUser. The constructor binds both buttons through the application's guarded call. The OK
 * handler checks the input first, and each refusal returns early, leaving the form open with its
 * texts. Success and cancelling both end in close(), which leads to formClose.
 */
#include "forms/Regfrm.h"

#include "app/Application.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "data/UserSession.h"
#include "forms/Main.h"
#include "ui_Regfrm.h"

app::WindowRef<TRegForm> RegForm;

namespace {

const QString kPasswordsDiffer = QStringLiteral("Пароли не совпадают!");
const QString kLoginTaken = QStringLiteral("Пользователь с таким логином уже существует!");
const QString kRegistered = QStringLiteral("Новый пользователь зарегистрирован!");
// An empty login would own every entry stored without one.
const QString kLoginEmpty = QStringLiteral("Введите логин!");

} // namespace

TRegForm::TRegForm() : ui_(std::make_unique<Ui::TRegForm>())
{
    ui_->setupUi(this);
    setDialog(true);
    useDesignFont();
    setDesignSize(378, 266, 370, 232);
    // Labels take the size of their text, as auto-sized labels do; the font here is
    // not the one the layout was drawn with.
    for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3, ui_->Label4})
        label->adjustSize();
    ui_->FamEdit->setFocus();
    centreOver(MainForm);

    auto* application = app::Application::instance();
    connect(ui_->ButtonOk, &QPushButton::clicked, this,
            [this, application] { application->guarded([this] { ButtonOkClick(); }); });
    connect(ui_->ButtonCansel, &QPushButton::clicked, this,
            [this, application] { application->guarded([this] { ButtonCanselClick(); }); });
}

// Defined here because unique_ptr's deleter needs the complete Ui::TRegForm, which the header only
// forward-declares.
TRegForm::~TRegForm() = default;

void TRegForm::ButtonOkClick()
{
    // The comparison is exact, letter case included: "Abc" and "abc" differ.
    if (ui_->PassEdit2->text() != ui_->PassEdit->text()) {
        app::ShowMessageDialog(kPasswordsDiffer, app::MessageKind::Warning, app::MessageButton::Ok);
        return;
    }
    if (ui_->LogEdit->text().isEmpty()) {
        app::ShowMessageDialog(kLoginEmpty, app::MessageKind::Warning, app::MessageButton::Ok);
        return;
    }

    // Only LoginTaken is refused here; an exception skips both the success message and close(), so
    // the form stays open.
    if (DataModul->session().registerUser(ui_->FamEdit->text(), ui_->LogEdit->text(),
                                          ui_->PassEdit2->text()) ==
        UserSession::RegistrationResult::LoginTaken) {
        app::ShowMessageDialog(kLoginTaken, app::MessageKind::Warning, app::MessageButton::Ok);
        return;
    }
    app::ShowMessageDialog(kRegistered, app::MessageKind::Information, app::MessageButton::Ok);
    close();
}

void TRegForm::ButtonCanselClick()
{
    close();
}

// The main menu and the login dialog each create a new form before showing it, so neither needs
// this one after closing.
void TRegForm::formClose(widgets::CloseAction& action)
{
    action = widgets::CloseAction::Free;
}
