#include "forms/Regfrm.h"

#include "app/Application.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "db/Error.h"
#include "forms/Main.h"
#include "security/PasswordHash.h"
#include "ui_Regfrm.h"

#include <QApplication>

app::WindowRef<TRegForm> RegForm;

namespace {

const QString kPasswordsDiffer = QStringLiteral("Пароли не совпадают!");
const QString kLoginTaken = QStringLiteral("Пользователь с таким логином уже существует!");
const QString kRegistered = QStringLiteral("Новый пользователь зарегистрирован!");
const QString kJournalCaption = QStringLiteral("Журнал ");
// An empty login would own every entry stored without one.
const QString kLoginEmpty = QStringLiteral("Введите логин!");

} // namespace

TRegForm::TRegForm() : ui_(std::make_unique<Ui::TRegForm>())
{
    ui_->setupUi(this);
    setDialog(true);
    // The design font (MS Sans Serif, 8 pt) does not exist here: the system's UI
    // font at the same pixel height stands in for it, as in every other window.
    QFont font = QApplication::font();
    font.setPixelSize(11);
    setFont(font);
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

TRegForm::~TRegForm() = default;

void TRegForm::ButtonOkClick()
{
    if (ui_->PassEdit2->text() != ui_->PassEdit->text()) {
        app::ShowMessageDialog(kPasswordsDiffer, app::MessageKind::Warning, app::MessageButton::Ok);
        return;
    }
    if (ui_->LogEdit->text().isEmpty()) {
        app::ShowMessageDialog(kLoginEmpty, app::MessageKind::Warning, app::MessageButton::Ok);
        return;
    }

    // What the last user typed is stored under their name before the new user takes
    // over; a refusal stops the registration here.
    MainForm->PostJournalChange();

    db::Table& users = *DataModul->TableUsers;
    users.open();
    if (users.locate(QStringLiteral("login"), ui_->LogEdit->text())) {
        // The table stays open: the next press finds it so.
        app::ShowMessageDialog(kLoginTaken, app::MessageKind::Warning, app::MessageButton::Ok);
        return;
    }

    // Only the hash is stored; it holds the whole password, however long.
    const QString storedPassword = security::hashPassword(ui_->PassEdit2->text());
    users.append();
    try {
        DataModul->TableUsersfam->setAsString(ui_->FamEdit->text());
        DataModul->TableUserslogin->setAsString(ui_->LogEdit->text());
        DataModul->TableUserspass->setAsString(storedPassword);
        users.post();
    } catch (const db::Error& error) {
        // A refused row must not stay pending: the next lookup in the table would
        // otherwise trip over it.
        if (users.isEditing())
            users.cancel();
        // Another copy registered the same login a moment after our lookup: the same
        // answer as when the lookup finds it, and nothing is stored.
        if (error.isUniqueViolation()) {
            app::ShowMessageDialog(kLoginTaken, app::MessageKind::Warning, app::MessageButton::Ok);
            return;
        }
        throw;
    } catch (...) {
        if (users.isEditing())
            users.cancel();
        throw;
    }

    CurrentLogin = ui_->LogEdit->text();
    DataModul->OpenJournalForUser(CurrentLogin);
    MainForm->setWindowTitle(kJournalCaption + CurrentLogin);
    app::ShowMessageDialog(kRegistered, app::MessageKind::Information, app::MessageButton::Ok);
    close();
    users.close();
}

void TRegForm::ButtonCanselClick()
{
    close();
}

void TRegForm::formClose(widgets::CloseAction& action)
{
    action = widgets::CloseAction::Free;
}
