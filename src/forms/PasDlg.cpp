#include "forms/PasDlg.h"

#include "app/Application.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "data/UserSession.h"
#include "forms/Adminfrm.h"
#include "forms/Regfrm.h"
#include "ui_PasDlg.h"

#include <QKeyEvent>

app::WindowRef<TPasswordDlg> PasswordDlg;

namespace {

const QString kWrongPassword = QStringLiteral("Пароль не верный! Попробуйте ещё раз");
const QString kUnknownLogin = QStringLiteral(
    "Пользователь с данным логином не найден! Зарегистрировать (OK) Повторить (Отмена)");

// Another attempt happens in a new dialog, nested in this one: its creation shows it
// and returns when it has closed.
void retry()
{
    app::Application::instance()->create(PasswordDlg);
}

} // namespace

TPasswordDlg::TPasswordDlg() : ui_(std::make_unique<Ui::TPasswordDlg>())
{
    ui_->setupUi(this);
    setDialog(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setDesignSize(241, 170, 233, 143);
    setFixedSize(233, 143);
    // Labels take the size of their text, as auto-sized labels do; the font here is
    // not the one the layout was drawn with.
    ui_->Label1->adjustSize();
    ui_->Label2->adjustSize();
    ui_->Login->setFocus();

    auto* application = app::Application::instance();
    // The button's result is the dialog's before its handler runs, so the showing
    // ends even when the handler fails.
    connect(ui_->OKBtn, &QPushButton::clicked, this, [this, application] {
        setModalResult(widgets::mrOk);
        application->guarded([this] { OKBtnClick(); });
    });
    connect(ui_->CancelBtn, &QPushButton::clicked, this, [this, application] {
        setModalResult(widgets::mrCancel);
        application->guarded([this] { CancelBtnClick(); });
    });

    // The creation handler belongs to the construction: it shows this very dialog
    // through the reference, which the application object already pointed here.
    application->guarded([this] { FormCreate(); });
}

TPasswordDlg::~TPasswordDlg() = default;

void TPasswordDlg::FormCreate()
{
    centreOnScreen();
    PasswordDlg->showModal();
}

void TPasswordDlg::OKBtnClick()
{
    switch (DataModul->session().logIn(ui_->Login->text(), ui_->Password->text())) {
    case UserSession::LoginResult::Administrator:
        app::Application::instance()->create(AdminForm);
        AdminForm->showModal();
        break;
    case UserSession::LoginResult::User:
        break;
    case UserSession::LoginResult::WrongPassword:
        app::ShowMessageDialog(kWrongPassword, app::MessageKind::Error, app::MessageButton::Ok);
        retry();
        break;
    case UserSession::LoginResult::UnknownLogin:
        if (app::ShowMessageDialog(kUnknownLogin, app::MessageKind::Error,
                                   app::MessageButton::Ok | app::MessageButton::Cancel) ==
            app::MessageResult::Ok) {
            app::Application::instance()->create(RegForm);
            RegForm->showModal();
        } else {
            retry();
        }
        break;
    }
    close();
}

void TPasswordDlg::formClose(widgets::CloseAction& action)
{
    // The login stays for the next showing; the password never does.
    Q_UNUSED(action);
    ui_->Password->clear();
}

void TPasswordDlg::CancelBtnClick()
{
    close();
}

void TPasswordDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ui_->OKBtn->click();
        return;
    case Qt::Key_Escape:
        ui_->CancelBtn->click();
        return;
    default:
        widgets::Form::keyPressEvent(event);
    }
}
