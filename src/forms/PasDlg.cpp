#include "forms/PasDlg.h"

#include "app/Application.h"
#include "app/MessageDialog.h"
#include "app/Settings.h"
#include "data/DatMd.h"
#include "forms/Adminfrm.h"
#include "forms/Main.h"
#include "forms/Regfrm.h"
#include "security/PasswordHash.h"
#include "ui_PasDlg.h"

#include <QKeyEvent>

app::WindowRef<TPasswordDlg> PasswordDlg;

namespace {

const QString kWrongPassword = QStringLiteral("Пароль не верный! Попробуйте ещё раз");
const QString kUnknownLogin = QStringLiteral(
    "Пользователь с данным логином не найден! Зарегистрировать (OK) Повторить (Отмена)");
const QString kJournalCaption = QStringLiteral("Журнал ");
// A fixed hash of no one's password: a login that nobody has is answered after the
// same password check as any other, so the time taken tells nothing about which
// logins exist (the administrator's included).
const QString kNobodysHash = QStringLiteral("a1$kdPb-ObU51E25NAdAclmBQ$PB56E3y-0pocpe1Hti5qCQ");

// Another attempt happens in a new dialog, nested in this one: its creation shows it
// and returns when it has closed.
void retry()
{
    app::Application::instance()->create(PasswordDlg);
}

// Unless this attempt has checked a password hash already (the administrator's), it
// checks one now, so that every unknown login costs the same.
void verifyAgainstNobody(const QString& password, long long derivationsBefore)
{
    if (security::derivationCount() == derivationsBefore)
        security::verifyPassword(password, kNobodysHash);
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
    const QString login = ui_->Login->text();
    const QString password = ui_->Password->text();

    const app::Settings settings = app::Settings::load();
    // No administrator login or password in the settings (a missing or damaged file)
    // means no administrator: empty boxes must not open administrator mode.
    const bool administratorSet =
        !settings.adminLogin.isEmpty() && !settings.adminPassword.isEmpty();
    const long long derivationsBefore = security::derivationCount();
    if (administratorSet && login == settings.adminLogin &&
        security::verifyPassword(password, settings.adminPassword)) {
        // What the last user typed is stored under their name before anything changes.
        MainForm->PostJournalChange();
        CurrentLogin = login;
        app::Application::instance()->create(AdminForm);
        AdminForm->showModal();
        close();
        return;
    }

    db::Table& users = *DataModul->TableUsers;
    users.open();
    if (users.locate(QStringLiteral("login"), login)) {
        if (security::verifyPassword(password, DataModul->TableUserspass->asString())) {
            MainForm->PostJournalChange();
            CurrentLogin = login;
            DataModul->OpenJournalForUser(CurrentLogin);
            MainForm->setWindowTitle(kJournalCaption + CurrentLogin);
        } else {
            app::ShowMessageDialog(kWrongPassword, app::MessageKind::Error, app::MessageButton::Ok);
            retry();
        }
    } else {
        verifyAgainstNobody(password, derivationsBefore);
        if (app::ShowMessageDialog(kUnknownLogin, app::MessageKind::Error,
                                   app::MessageButton::Ok | app::MessageButton::Cancel) ==
            app::MessageResult::Ok) {
            users.close();
            app::Application::instance()->create(RegForm);
            RegForm->showModal();
        } else {
            retry();
        }
    }
    users.close();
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
