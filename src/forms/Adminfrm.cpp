#include "forms/Adminfrm.h"

#include "app/Application.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "data/UserSession.h"
#include "db/Query.h"
#include "ui_Adminfrm.h"
#include "widgets/Anchors.h"
#include "widgets/DbGrid.h"
#include "widgets/DbNavigator.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <exception>

app::WindowRef<TAdminForm> AdminForm;

namespace {

constexpr int kOuterWidth = 696;
constexpr int kOuterHeight = 480;
constexpr int kClientWidth = 688;
constexpr int kClientHeight = 446;

const QString kLoginsSql = QStringLiteral("select login from users order by login");
// The list's last entry, recognised by its exact text alone.
const QString kSummary = QStringLiteral("Сводная таблица");
const QString kCannotReadLogins = QStringLiteral("Ошибка открытия таблицы");
const QString kConfirmDelete = QStringLiteral("Вы действительно хотите удалить пользователя?");
const QString kUserDeleted = QStringLiteral("Выбранный пользователь удалён!");
const QString kUserNotFound = QStringLiteral("Пользователь не найден!");

constexpr widgets::ColumnDesign kColumns[] = {
    {"users_login", u"Пользователь", 150},
    {"data", u"Дата", 80},
    {"vremdezur", u"время", 50},
    {"sobyt", u"событие", 370},
};

// Every login in the database's order. The query is ours alone and is released on
// every way out.
QStringList readLogins()
{
    db::Query query;
    query.setObjectName(QStringLiteral("QueryLogins"));
    query.setConnection(DataModul->ADOConnection1);
    db::Field& login = query.addField(QStringLiteral("login"), db::FieldKind::Text, 50);
    query.setSql(kLoginsSql);
    query.params().clear();
    query.open();
    QStringList logins;
    query.first();
    while (!query.eof()) {
        logins.append(login.asString());
        query.next();
    }
    query.close();
    return logins;
}

} // namespace

TAdminForm::TAdminForm() : ui_(std::make_unique<Ui::TAdminForm>())
{
    ui_->setupUi(this);

    useDesignFont();
    ui_->Label1->adjustSize();

    // What the combo box holds is the text the administrator typed, letter for
    // letter: no completion that would turn a half-typed login into a whole one, and
    // no quiet switch to a list entry that matches in another letter case.
    ui_->ComboBoxUser->setCompleter(nullptr);
    // Its text box and its list are the same choice to a screen reader.
    ui_->ComboBoxUser->lineEdit()->setAccessibleName(ui_->ComboBoxUser->accessibleName());
    ui_->ComboBoxUser->view()->setAccessibleName(QStringLiteral("Пользователи"));

    ui_->DBGrid1->columns().add(kColumns);
    ui_->DBNavigator1->setShowHints(false);
    if (DataModul) {
        ui_->DBGrid1->setDataSource(DataModul->DataSource1);
        ui_->DBNavigator1->setDataSource(DataModul->DataSource1);
    }

    auto* anchors = new widgets::Anchors(this, QSize(kClientWidth, kClientHeight));
    using A = widgets::Anchors;
    anchors->add(ui_->Label1, A::Left | A::Top);
    anchors->add(ui_->CloseBtn, A::Top | A::Right);
    anchors->add(ui_->ComboBoxUser, A::Left | A::Top);
    anchors->add(ui_->DBGrid1, A::Left | A::Top | A::Right | A::Bottom);
    anchors->add(ui_->DBNavigator1, A::Left | A::Bottom);
    anchors->add(ui_->UserDelBtn, A::Left | A::Top);

    setDesignSize(kOuterWidth, kOuterHeight, kClientWidth, kClientHeight);
    centreOver(app::Application::instance()->mainWindow());

    auto* application = app::Application::instance();
    connect(ui_->CloseBtn, &QPushButton::clicked, this,
            [this, application] { application->guarded([this] { CloseBtnClick(); }); });
    connect(ui_->UserDelBtn, &QPushButton::clicked, this,
            [this, application] { application->guarded([this] { UserDelBtnClick(); }); });
    // Typed or picked, every change of the text re-opens the journal.
    connect(ui_->ComboBoxUser, &QComboBox::editTextChanged, this,
            [this, application] { application->guarded([this] { ComboBoxUserChange(); }); });
}

TAdminForm::~TAdminForm() = default;

void TAdminForm::setUserText(const QString& text)
{
    const QSignalBlocker quiet(ui_->ComboBoxUser);
    ui_->ComboBoxUser->setEditText(text);
}

void TAdminForm::FormCreate()
{
    // The journal is ours while this window is open.
    DataModul->session().beginAdministration();

    QComboBox* users = ui_->ComboBoxUser;
    {
        const QSignalBlocker quiet(users);
        users->clear();
        try {
            users->addItems(readLogins());
        } catch (const std::exception&) {
            // Without the logins the window still works on the summary view.
            app::Application::instance()->showFailure(kCannotReadLogins);
        }
        users->addItem(kSummary);
    }
    setUserText(kSummary);
    ComboBoxUserChange();
}

void TAdminForm::ComboBoxUserChange()
{
    const QString text = ui_->ComboBoxUser->currentText();
    if (text == kSummary)
        DataModul->OpenJournalAll();
    else
        DataModul->OpenJournalForUser(text);
}

void TAdminForm::UserDelBtnClick()
{
    // Ask only when there is somebody to delete.
    QComboBox* users = ui_->ComboBoxUser;
    const QString login = users->currentText();
    db::Table& table = *DataModul->TableUsers;
    table.open();
    if (!table.locate(QStringLiteral("login"), login)) {
        // The summary entry, or a text that names nobody: nothing to delete.
        table.close();
        app::ShowMessageDialog(kUserNotFound, app::MessageKind::Warning, app::MessageButton::Ok);
        return;
    }
    if (app::ShowMessageDialog(kConfirmDelete, app::MessageKind::Confirmation,
                               app::MessageButton::Yes | app::MessageButton::No) !=
        app::MessageResult::Yes) {
        table.close();
        return;
    }
    table.remove();
    table.close();

    for (int i = 0; i < users->count(); ++i) {
        if (users->itemText(i) != login)
            continue;
        {
            // Taking the chosen item away must not make the combo box show (and the
            // journal open) another one: the text stays until it is set below.
            const QSignalBlocker quiet(users);
            users->removeItem(i);
            users->setEditText(login);
        }
        app::ShowMessageDialog(kUserDeleted, app::MessageKind::Information, app::MessageButton::Ok);
        setUserText(kSummary);
        ComboBoxUserChange();
        break;
    }
}

void TAdminForm::CloseBtnClick()
{
    close();
}

void TAdminForm::FormClose(widgets::CloseAction& action)
{
    // An entry typed here is stored before the window goes; when the database
    // refuses it, the window stays open with the row as typed.
    try {
        DataModul->PostJournalChange();
    } catch (const std::exception& error) {
        app::Application::instance()->showFailure(error);
        action = widgets::CloseAction::None;
        return;
    }
    // The journal is left closed: the main window shows nothing until the next login.
    DataModul->session().endAdministration();
    action = widgets::CloseAction::Free;
}
