#include "Control.h"
#include "ModalHelper.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "UserInput.h"
#include "app/Application.h"
#include "app/Clock.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "forms/About.h"
#include "forms/Adminfrm.h"
#include "forms/Main.h"
#include "forms/PasDlg.h"
#include "forms/Regfrm.h"
#include "program/Startup.h"
#include "security/PasswordHash.h"
#include "widgets/DbGrid.h"
#include "widgets/DbMemo.h"
#include "widgets/DbNavigator.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <vector>

using testsupport::control;
using testsupport::pressKey;
using testsupport::replaceText;
using testsupport::typeText;
using testsupport::whenModal;
using widgets::DbNavigator;

namespace {

const QDate kToday(2025, 5, 14);
const QString kTodayStored = QStringLiteral("2025-05-14 00:00:00");
const QString kSummary = QStringLiteral("Сводная таблица");

// Chooses a menu item with the mouse: the title in the menu bar, then the item.
void chooseFromMenu(QMenu* menu, QAction* item)
{
    QMenuBar* bar = MainForm->MainMenu1;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    // The menu opens within the click; a menu that did not stops the day.
    if (!menu->isVisible()) {
        QTest::qFail("the menu did not open", __FILE__, __LINE__);
        return;
    }
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
}

void clickMenuBar(QAction* item)
{
    QMenuBar* bar = MainForm->MainMenu1;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(item).center());
}

// The user turns back to the main window once a modal window has closed.
bool backToMainWindow()
{
    return testsupport::activate(MainForm);
}

// Rows of one date come in no defined order.
QStringList sorted(QStringList rows)
{
    rows.sort();
    return rows;
}

void clickNavigator(DbNavigator* navigator, DbNavigator::Button button)
{
    QTest::mouseClick(navigator->button(button), Qt::LeftButton);
}

// A login in whichever login dialog is up: replaces the remembered texts.
void logIn(TPasswordDlg* dialog, const QString& login, const QString& password)
{
    replaceText(control<QLineEdit>(dialog, "Login"), login);
    replaceText(control<QLineEdit>(dialog, "Password"), password);
    pressKey(Qt::Key_Return);
}

// The message dialog that comes up next is answered with a key, as a user would.
void answerNextMessage(Qt::Key key, QString* text = nullptr)
{
    whenModal<app::MessageDialog>([key, text](app::MessageDialog* box) {
        if (text)
            *text = control<QLabel>(box, "text")->text();
        pressKey(key);
    });
}

// What the grid shows, one "user|time|event" line per row, top to bottom, reading the
// columns by their fields (whichever of them the grid has).
QStringList shownRows(widgets::DbGrid* grid)
{
    QStringList rows;
    const QAbstractItemModel* model = grid->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        // Dates show in the desktop's own format; the file check below reads them exactly.
        for (const char* field : {"users_login", "vremdezur", "sobyt"}) {
            for (int position = 0; position < grid->columns().count(); ++position)
                if (grid->columns().fieldNameAt(position) == QLatin1String(field))
                    cells << model->index(row, grid->columns().logicalIndexAt(position))
                                 .data()
                                 .toString();
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Runs the steps of the day one after the other, each once the main window is up,
// active and not blocked by a modal window: the next step waits for the window events
// that say so, never for time. A step that opens a modal window runs its flow inside
// (the modal helpers act in the nested loops) and returns when it has closed. A step
// that failed ends the day: every window closes and the program ends.
class Day : public QObject
{
public:
    explicit Day(std::vector<std::function<void()>> steps) : steps_(std::move(steps))
    {
        // Not a wait: should something hang all the same, the run ends instead.
        watchdog_.setSingleShot(true);
        connect(&watchdog_, &QTimer::timeout, this, [this] {
            QTest::qFail("the day did not end", __FILE__, __LINE__);
            giveUp();
        });
        watchdog_.start(300000);
    }

    // Called once the main window exists (from the start-up login's flow).
    void begin() { scheduleNext(); }
    bool finished() const { return done_ == steps_.size(); }

private:
    void scheduleNext()
    {
        if (done_ == steps_.size() || !MainForm)
            return;
        testsupport::whenActive(MainForm, [this] {
            steps_[done_++]();
            if (QTest::currentTestFailed())
                giveUp();
            else
                scheduleNext();
        });
    }

    void giveUp()
    {
        done_ = steps_.size() + 1;
        testsupport::closeModalWindows();
        if (MainForm)
            QMetaObject::invokeMethod(
                MainForm.get(), [] { MainForm->close(); }, Qt::QueuedConnection);
    }

    std::vector<std::function<void()>> steps_;
    size_t done_ = 0;
    QTimer watchdog_;
};

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { app::ScriptedAnswers::clear(); }

    void aTypicalDayFromStartToQuit()
    {
        testsupport::TempInstall install;
        QVERIFY(install.isValid());
        // A colleague registered earlier and has one entry from last week.
        install.addUser(QStringLiteral("Иванов Иван Иванович"),
                        security::hashPassword(QStringLiteral("ivanov-pw")),
                        QStringLiteral("ivanov"));
        install.addEntry(QDate(2025, 5, 7), QStringLiteral("20-8"),
                         QStringLiteral("Ночь прошла спокойно"), QStringLiteral("ivanov"));
        app::setTodayForTests(kToday);

        // Start-up: the login dialog comes up first. A new watch keeper types a login
        // nobody has, accepts the offer to register, and registers.
        QString question, registered;
        Day* day = nullptr;
        whenModal<TPasswordDlg>([&](TPasswordDlg*) {
            // The day starts once the main window is up after this login.
            day->begin();
            answerNextMessage(Qt::Key_Return, &question); // "... Зарегистрировать (OK) ..."
            whenModal<TRegForm>([&](TRegForm* form) {
                replaceText(control<QLineEdit>(form, "FamEdit"),
                            QStringLiteral("Петров Пётр Петрович"));
                replaceText(control<QLineEdit>(form, "LogEdit"), QStringLiteral("petrov"));
                replaceText(control<QLineEdit>(form, "PassEdit"), QStringLiteral("секрет 1"));
                replaceText(control<QLineEdit>(form, "PassEdit2"), QStringLiteral("секрет 1"));
                answerNextMessage(Qt::Key_Return, &registered);
                QTest::mouseClick(control<QPushButton>(form, "ButtonOk"), Qt::LeftButton);
            });
            typeText(QStringLiteral("petrov"));
            pressKey(Qt::Key_Tab);
            typeText(QStringLiteral("секрет 1"));
            pressKey(Qt::Key_Return);
        });

        QString captionAfterRegistration, captionAfterLogin;
        QStringList petrovsDay, ivanovsDay, adminAll, adminPetrov, adminAfterDelete;
        QStringList adminItems, adminItemsAfterDelete;
        QStringList mainAfterAdmin{"not looked at"};
        QString deleteQuestion, deletedInfo;
        QPointer<TAboutBox> about;

        Day theDay({
            // petrov writes two entries: one through the grid, one through the memo.
            [&] {
                captionAfterRegistration = MainForm->windowTitle();
                widgets::DbGrid* grid = MainForm->DBGrid1;
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
                clickNavigator(MainForm->DBNavigator1, DbNavigator::Insert);
                typeText(QStringLiteral("1")); // its release stamps today and petrov
                pressKey(Qt::Key_Tab);
                typeText(QStringLiteral("08:00-20:00"));
                pressKey(Qt::Key_Tab);
                typeText(QStringLiteral("Обход территории"));
                clickNavigator(MainForm->DBNavigator1, DbNavigator::Post);

                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
                clickNavigator(MainForm->DBNavigator1, DbNavigator::Insert);
                pressKey(Qt::Key_F2); // opening the date cell is enough to stamp it
                QTest::mouseClick(MainForm->DBMemo1->viewport(), Qt::LeftButton);
                typeText(QStringLiteral("Сдал смену"));
                clickNavigator(MainForm->DBNavigator1, DbNavigator::Post);
                petrovsDay = shownRows(grid);
            },
            // A look at the About box, left open till the end of the day.
            [&] {
                clickMenuBar(MainForm->N5);
                about = AboutBox.get();
                QVERIFY(about && about->isVisible());
            },
            // ivanov takes over and adds an entry with the grid's own Insert key.
            [&] {
                whenModal<TPasswordDlg>([](TPasswordDlg* dialog) {
                    logIn(dialog, QStringLiteral("ivanov"), QStringLiteral("ivanov-pw"));
                });
                chooseFromMenu(MainForm->N1, MainForm->N2);
                captionAfterLogin = MainForm->windowTitle();
                QVERIFY(backToMainWindow());
                widgets::DbGrid* grid = MainForm->DBGrid1;
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
                pressKey(Qt::Key_Insert);
                typeText(QStringLiteral("5"));
                pressKey(Qt::Key_Tab);
                typeText(QStringLiteral("8-20"));
                pressKey(Qt::Key_Tab);
                typeText(QStringLiteral("Принял смену у Петрова"));
                clickNavigator(MainForm->DBNavigator1, DbNavigator::Post);
                ivanovsDay = shownRows(grid);
            },
            // The administrator looks at both journals and removes petrov.
            [&] {
                whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
                    whenModal<TAdminForm>([&](TAdminForm* form) {
                        auto* grid = control<widgets::DbGrid>(form, "DBGrid1");
                        auto* users = control<QComboBox>(form, "ComboBoxUser");
                        for (int i = 0; i < users->count(); ++i)
                            adminItems << users->itemText(i);
                        adminAll = shownRows(grid);

                        users->setFocus();
                        QTest::keyClick(users, Qt::Key_Down, Qt::AltModifier);
                        QAbstractItemView* list = users->view();
                        QTRY_VERIFY(list->isVisible());
                        const QModelIndex petrov = list->model()->index(1, 0);
                        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                          list->visualRect(petrov).center());
                        QTRY_VERIFY(!list->isVisible());
                        adminPetrov = shownRows(grid);

                        whenModal<app::MessageDialog>([&](app::MessageDialog* box) {
                            deleteQuestion = control<QLabel>(box, "text")->text();
                            pressKey(Qt::Key_Return); // Yes
                            answerNextMessage(Qt::Key_Return, &deletedInfo);
                        });
                        QTest::mouseClick(control<QPushButton>(form, "UserDelBtn"), Qt::LeftButton);
                        adminAfterDelete = shownRows(grid);
                        for (int i = 0; i < users->count(); ++i)
                            adminItemsAfterDelete << users->itemText(i);
                        QTest::mouseClick(control<QPushButton>(form, "CloseBtn"), Qt::LeftButton);
                    });
                    logIn(dialog, QStringLiteral("kovra"), QStringLiteral("kovra"));
                });
                chooseFromMenu(MainForm->N1, MainForm->N4);
                mainAfterAdmin = shownRows(MainForm->DBGrid1);
            },
            // The end of the day.
            [&] { chooseFromMenu(MainForm->N1, MainForm->N3); },
        });

        day = &theDay;
        const int exitCode = app::runProgram(*app::Application::instance());
        app::setTodayForTests(QDate());

        QVERIFY(theDay.finished());
        QCOMPARE(exitCode, 0);
        QVERIFY(CurrentLogin.isEmpty());
        // The About box left open went with the program.
        QVERIFY(about.isNull());

        QCOMPARE(question, QStringLiteral("Пользователь с данным логином не найден! "
                                          "Зарегистрировать (OK) Повторить (Отмена)"));
        QCOMPARE(registered, QStringLiteral("Новый пользователь зарегистрирован!"));
        QCOMPARE(captionAfterRegistration, QStringLiteral("Журнал petrov"));
        const QStringList petrovs{"petrov|08:00-20:00|Обход территории", "petrov||Сдал смену"};
        const QStringList ivanovsOld{"ivanov|20-8|Ночь прошла спокойно"};
        const QStringList ivanovsNew{"ivanov|8-20|Принял смену у Петрова"};
        // The main window's grid has no user column; a row inserted with the Insert
        // key stands where the cursor was until the journal is read again.
        QCOMPARE(sorted(petrovsDay), (QStringList{"08:00-20:00|Обход территории", "|Сдал смену"}));
        QCOMPARE(captionAfterLogin, QStringLiteral("Журнал ivanov"));
        QCOMPARE(sorted(ivanovsDay),
                 (QStringList{"20-8|Ночь прошла спокойно", "8-20|Принял смену у Петрова"}));

        // Administrator mode: every login and the summary; both journals, by date.
        QCOMPARE(adminItems, (QStringList{"ivanov", "petrov", kSummary}));
        QCOMPARE(adminAll.mid(0, 1), ivanovsOld);
        QCOMPARE(sorted(adminAll.mid(1)), sorted(petrovs + ivanovsNew));
        QCOMPARE(sorted(adminPetrov), sorted(petrovs));
        QCOMPARE(deleteQuestion, QStringLiteral("Вы действительно хотите удалить пользователя?"));
        QCOMPARE(deletedInfo, QStringLiteral("Выбранный пользователь удалён!"));
        // Back on the summary, petrov's entries still there.
        QCOMPARE(adminItemsAfterDelete, (QStringList{"ivanov", kSummary}));
        QCOMPARE(sorted(adminAfterDelete), sorted(adminAll));
        QCOMPARE(mainAfterAdmin, QStringList{});

        // The file, read on its own: petrov is gone, every entry of the day is there.
        const auto users = install.users();
        QCOMPARE(users.size(), 1);
        QCOMPARE(users[0].login, QStringLiteral("ivanov"));
        QCOMPARE(users[0].fam, QStringLiteral("Иванов Иван Иванович"));
        QVERIFY(security::verifyPassword(QStringLiteral("ivanov-pw"), users[0].pass));

        QStringList entries;
        for (const auto& e : install.entries())
            entries << QStringList{e.data, e.vremdezur, e.sobyt, e.usersLogin}.join(
                QLatin1Char('|'));
        QCOMPARE(entries, (QStringList{
                              "2025-05-07 00:00:00|20-8|Ночь прошла спокойно|ivanov",
                              kTodayStored + "|08:00-20:00|Обход территории|petrov",
                              kTodayStored + "||Сдал смену|petrov",
                              kTodayStored + "|8-20|Принял смену у Петрова|ivanov",
                          }));
    }
};

LOVENTAR_TEST_MAIN(TestProgram)
#include "test_program.moc"
