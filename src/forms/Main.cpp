#include "forms/Main.h"

#include "app/Application.h"
#include "data/DatMd.h"
#include "data/UserSession.h"
#include "forms/About.h"
#include "forms/PasDlg.h"
#include "forms/Regfrm.h"
#include "ui_Main.h"
#include "widgets/Anchors.h"
#include "widgets/DbGrid.h"
#include "widgets/DbMemo.h"
#include "widgets/DbNavigator.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QResizeEvent>
#include <QShortcut>

app::WindowRef<TMainForm> MainForm;

namespace {

// The window's design: outer and client sizes; the grid's columns.
constexpr int kOuterWidth = 696;
constexpr int kOuterHeight = 480;
constexpr int kClientWidth = 688;
constexpr int kClientHeight = 426;
// The outer width at which the third column has no room left.
constexpr int kThirdColumnOffset = 401;

constexpr widgets::ColumnDesign kColumns[] = {
    {"data", u"Дата", 70},
    {"vremdezur", u"Время дежурства", 100},
    {"sobyt", u"Событие", 295},
};

const QString kDateField = QStringLiteral("data");
const QString kJournalCaption = QStringLiteral("Журнал ");

} // namespace

TMainForm::TMainForm() : ui_(std::make_unique<Ui::TMainForm>())
{
    ui_->setupUi(this);
    MainMenu1 = ui_->MainMenu1;
    N1 = ui_->N1;
    N2 = ui_->N2;
    N3 = ui_->N3;
    N5 = ui_->N5;
    N6 = ui_->N6;
    DBNavigator1 = ui_->DBNavigator1;
    N4 = ui_->N4;
    DBGrid1 = ui_->DBGrid1;
    DBMemo1 = ui_->DBMemo1;
    Label1 = ui_->Label1;

    useDesignFont();
    // The label takes the size of its text, whatever the font in use.
    Label1->adjustSize();

    DBGrid1->columns().add(kColumns, Qt::AlignCenter, Qt::AlignCenter);

    // The grid has the window's first focus, as before the bar's buttons took the focus
    // from Tab; round the circle the order stays bar, grid, memo.
    DBGrid1->setFocus();

    anchors_ = new widgets::Anchors(ui_->ClientArea, QSize(kClientWidth, kClientHeight));
    using A = widgets::Anchors;
    anchors_->add(DBNavigator1, A::Left | A::Bottom);
    anchors_->add(DBGrid1, A::Left | A::Top | A::Right | A::Bottom);
    anchors_->add(DBMemo1, A::Top | A::Right | A::Bottom);
    anchors_->add(Label1, A::Top | A::Right);

    if (DataModul) {
        DBNavigator1->setDataSource(DataModul->DataSource1);
        DBGrid1->setDataSource(DataModul->DataSource1);
        DBMemo1->setDataSource(DataModul->DataSource1);
        // Runs as the post's last hand-over, after bound controls gave their text.
        journal_ = DataModul->QueryZur;
        journal_->addHandOver(this, [this] { QueryZurBeforePost(); });

        UserSession* session = &DataModul->session();
        connect(session, &UserSession::journalOpenedFor, this,
                [this](const QString& login) { setWindowTitle(kJournalCaption + login); });
        // The administrator's window has its own grid on the journal; this one lets go
        // while it is open.
        connect(session, &UserSession::administrationChanged, this, [this](bool administering) {
            DBGrid1->setDataSource(administering ? nullptr : DataModul->DataSource1);
        });
    }

    // The client area keeps its design size; the menu bar comes on top of it.
    setDesignSize(kOuterWidth, kOuterHeight, kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());

    auto* application = app::Application::instance();
    auto bind = [this, application](QAction* item, void (TMainForm::*handler)()) {
        connect(item, &QAction::triggered, this, [this, application, handler] {
            application->guarded([this, handler] { (this->*handler)(); });
        });
    };
    bind(N2, &TMainForm::N2Click);
    bind(N6, &TMainForm::N6Click);
    bind(N4, &TMainForm::N4Click);
    bind(N3, &TMainForm::N3Click);
    bind(N5, &TMainForm::N5Click);

    // The menu without a mouse: F10 opens "Файл" (the arrows go on from there, to
    // "Справка" as well), F1 is "Справка" itself.
    N5->setShortcut(QKeySequence::HelpContents);
    connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this,
            [this] { MainMenu1->setActiveAction(N1->menuAction()); });
    connect(DBGrid1, &widgets::DbGrid::keyUp, this,
            [this, application](int key, Qt::KeyboardModifiers shift) {
                application->guarded([this, key, shift] { DBGrid1KeyUp(key, shift); });
            });
}

TMainForm::~TMainForm()
{
    if (journal_)
        journal_->removeHandOver(this);
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    widgets::Form::resizeEvent(event);
    if (event->size().width() != event->oldSize().width() ||
        event->size().height() != event->oldSize().height())
        app::Application::instance()->guarded([this] { FormResize(); });
}

void TMainForm::N5Click()
{
    app::Application::instance()->create(AboutBox);
    AboutBox->showModeless();
}

void TMainForm::N3Click()
{
    close();
}

void TMainForm::FormClose(widgets::CloseAction& action)
{
    // A typed entry is stored before the program ends; when the database refuses
    // it, the user sees why and the window stays open with the row as typed.
    try {
        PostJournalChange();
    } catch (const std::exception& error) {
        app::Application::instance()->showFailure(error);
        action = widgets::CloseAction::None;
        return;
    }
    action = widgets::CloseAction::Free;
}

void TMainForm::PostJournalChange()
{
    DataModul->PostJournalChange();
}

void TMainForm::QueryZurBeforePost()
{
    // While administrator mode has the journal, this grid is unbound and the
    // administrator types the owner.
    if (!DBGrid1->dataSource())
        return;
    // The program's own values: a new row holding nothing else is not stored.
    DataModul->session().stampNewEntry();
}

void TMainForm::N6Click()
{
    app::Application::instance()->create(RegForm);
    RegForm->showModeless();
}

void TMainForm::N2Click()
{
    PasswordDlg->showModal();
}

void TMainForm::N4Click()
{
    PasswordDlg->showModal();
}

void TMainForm::DBGrid1KeyUp(int key, Qt::KeyboardModifiers shift)
{
    Q_UNUSED(shift);
    const db::Field* selected = DBGrid1->selectedField();
    if (!selected || selected->fieldName() != kDateField)
        return;
    if (!KeyEditsTheRow(key))
        return;
    // The stamp is the program's own: a new row holding nothing else is no entry. A
    // key that typed into the date cell made it one, though the stamp replaces what
    // it typed.
    DataModul->session().stampRow(DBGrid1->releasedKey().editedCell);
}

bool TMainForm::KeyEditsTheRow(int key) const
{
    // Only a key that works on the row stamps it: reading old entries with the
    // arrow keys must not re-date them. A key whose press went to another window
    // (the Enter that closed a message) and a closed journal stamp nothing.
    const widgets::DbGrid::KeyStroke& stroke = DBGrid1->releasedKey();
    const db::Dataset* journal = DataModul->QueryZur;
    if (!stroke.pressedHere || !journal->isActive() || key == Qt::Key_Escape)
        return false;
    // A new row takes today's date and its author from its first key.
    if (journal->state() == db::DatasetState::Insert)
        return true;
    // Typing into an empty journal starts its first row.
    if (journal->isEmpty())
        return stroke.typedText;
    return stroke.editedCell || (key == Qt::Key_F2 && stroke.openedEditor);
}

void TMainForm::FormResize()
{
    DBGrid1->columns().setWidthAt(2, outerWidth() - kThirdColumnOffset);
}
