// Every action of the journal window and of administrator mode without a mouse: real
// key events at the real widgets, each path from where the focus stands to the action
// done, and the keys that were there before keeping what they did.

#include "Control.h"
#include "ModalHelper.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "UserInput.h"
#include "app/Application.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "db/Dataset.h"
#include "forms/About.h"
#include "forms/Adminfrm.h"
#include "forms/Main.h"
#include "forms/Regfrm.h"
#include "widgets/DbGrid.h"
#include "widgets/DbMemo.h"
#include "widgets/DbNavigator.h"

#include <QAction>
#include <QComboBox>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

using app::MessageResult;
using app::ScriptedAnswers;
using testsupport::control;
using testsupport::pressKey;
using testsupport::settle;
using testsupport::TempInstall;
using testsupport::typeText;
using Nav = widgets::DbNavigator;

namespace {

const QString kLogin = QStringLiteral("ivanov");

QWidget* focus()
{
    return QApplication::focusWidget();
}

// The navigator's button that has the focus, or -1.
int focusedButton(const Nav* navigator)
{
    for (int i = 0; i < Nav::ButtonCount; ++i)
        if (navigator->button(Nav::Button(i)) == focus())
            return i;
    return -1;
}

// Tab until the focus is on the target; false when it comes round without reaching it.
bool tabTo(const QWidget* target)
{
    for (int presses = 0; presses < 30 && focus() != target; ++presses)
        pressKey(Qt::Key_Tab);
    return focus() == target;
}

bool isInside(const QWidget* widget, const QWidget* container)
{
    return widget && (widget == container || container->isAncestorOf(widget));
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempInstall> install_;

    db::Dataset* journal() const { return DataModul->QueryZur; }

    // The user's journal of three entries, shown; the window's first focus is the grid.
    void showJournal()
    {
        install_->addEntries({{0, QStringLiteral("2024-01-01 00:00:00"), QStringLiteral("8-20"),
                               QStringLiteral("first"), kLogin},
                              {0, QStringLiteral("2024-01-02 00:00:00"), QStringLiteral("8-20"),
                               QStringLiteral("second"), kLogin},
                              {0, QStringLiteral("2024-01-03 00:00:00"), QStringLiteral("8-20"),
                               QStringLiteral("third"), kLogin}});
        DataModul->OpenJournalForUser(kLogin);
        MainForm->show();
        MainForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(MainForm));
        QTRY_COMPARE(focus(), MainForm->DBGrid1);
    }

private Q_SLOTS:
    void init()
    {
        install_ = std::make_unique<TempInstall>();
        QVERIFY(install_->isValid());
        app::Application::instance()->create(DataModul);
        app::Application::instance()->create(MainForm);
        CurrentLogin = kLogin;
        ScriptedAnswers::clear();
    }

    void cleanup()
    {
        if (AdminForm)
            AdminForm->close();
        settle();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TRegForm*>(w) || qobject_cast<TAboutBox*>(w))
                delete w;
        delete MainForm;
        MainForm = nullptr;
        delete DataModul;
        DataModul = nullptr;
        install_.reset();
        CurrentLogin.clear();
        ScriptedAnswers::clear();
    }

    // --- the journal window ------------------------------------------------------------

    void controlTabLeavesTheGrid_data()
    {
        QTest::addColumn<bool>("cellOpen");
        QTest::newRow("from a cell") << false;
        QTest::newRow("from the open cell editor") << true;
    }

    void controlTabLeavesTheGrid()
    {
        QFETCH(bool, cellOpen);
        showJournal();
        widgets::DbGrid* grid = MainForm->DBGrid1;
        if (cellOpen) {
            pressKey(Qt::Key_F2);
            QVERIFY(grid->cellEditor());
            QCOMPARE(focus(), grid->cellEditor());
        }
        // Tab keeps walking the cells.
        pressKey(Qt::Key_Tab);
        QVERIFY(isInside(focus(), grid));
        QCOMPARE(grid->currentIndex().column(), 1);

        pressKey(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(focus(), MainForm->DBMemo1);
        QVERIFY(!grid->cellEditor());

        // Backwards, past the grid, to the last button of the bar before it.
        grid->setFocus();
        QTRY_COMPARE(focus(), grid);
        pressKey(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(focusedButton(MainForm->DBNavigator1), int(Nav::Refresh));
        QCOMPARE(journal()->currentRow(), 0);
    }

    void tabReachesTheNavigatorAndSpacePressesItsButtons()
    {
        showJournal();
        Nav* navigator = MainForm->DBNavigator1;
        pressKey(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(focus(), MainForm->DBMemo1);
        // From the memo on to the bar: its first button that works here (at the first
        // row, "next").
        pressKey(Qt::Key_Tab);
        QCOMPARE(focusedButton(navigator), int(Nav::Next));
        pressKey(Qt::Key_Space);
        QCOMPARE(journal()->currentRow(), 1);

        QVERIFY(tabTo(navigator->button(Nav::Insert)));
        pressKey(Qt::Key_Space);
        QCOMPARE(journal()->state(), db::DatasetState::Insert);
        // The bar's buttons stay where they were; Esc at the grid takes the row back.
        QVERIFY(tabTo(MainForm->DBGrid1));
        pressKey(Qt::Key_Escape);
        QCOMPARE(journal()->state(), db::DatasetState::Browse);
        QCOMPARE(journal()->recordCount(), 3);
    }

    void everyNavigatorButtonTellsItsGridKey_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QKeySequence>("key");
        QTest::newRow("first") << int(Nav::First) << QKeySequence(Qt::CTRL | Qt::Key_Home);
        QTest::newRow("prior") << int(Nav::Prior) << QKeySequence(Qt::Key_Up);
        QTest::newRow("next") << int(Nav::Next) << QKeySequence(Qt::Key_Down);
        QTest::newRow("last") << int(Nav::Last) << QKeySequence(Qt::CTRL | Qt::Key_End);
        QTest::newRow("insert") << int(Nav::Insert) << QKeySequence(Qt::Key_Insert);
        QTest::newRow("delete") << int(Nav::Delete) << QKeySequence(Qt::CTRL | Qt::Key_Delete);
        QTest::newRow("edit") << int(Nav::Edit) << QKeySequence(Qt::Key_F2);
        QTest::newRow("post") << int(Nav::Post) << QKeySequence(Qt::CTRL | Qt::Key_S);
        QTest::newRow("cancel") << int(Nav::Cancel) << QKeySequence(Qt::Key_Escape);
        QTest::newRow("refresh") << int(Nav::Refresh) << QKeySequence(Qt::Key_F5);
    }

    void everyNavigatorButtonTellsItsGridKey()
    {
        QFETCH(int, button);
        QFETCH(QKeySequence, key);
        // Spoken by a screen reader with the button's name; the hint stays as it was.
        const QToolButton* b = MainForm->DBNavigator1->button(Nav::Button(button));
        QCOMPARE(b->accessibleDescription(), key.toString(QKeySequence::NativeText));
        QCOMPARE(b->accessibleName(), b->toolTip());
    }

    void controlSStoresTheRowAsTheNavigatorsPostDoes()
    {
        showJournal();
        pressKey(Qt::Key_Insert);
        QCOMPARE(journal()->state(), db::DatasetState::Insert);
        pressKey(Qt::Key_Tab);
        pressKey(Qt::Key_Tab);
        typeText(QStringLiteral("Обход"));
        QVERIFY(MainForm->DBGrid1->cellEditor());
        pressKey(Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(journal()->state(), db::DatasetState::Browse);
        QStringList events;
        for (const TempInstall::Entry& e : install_->entries())
            events << e.sobyt + QLatin1Char('/') + e.usersLogin;
        QCOMPARE(events.last(), QStringLiteral("Обход/") + kLogin);
        QCOMPARE(events.size(), 4);
    }

    void f5ReadsTheJournalAgain()
    {
        showJournal();
        install_->addEntries({{0, QStringLiteral("2024-01-04 00:00:00"), QStringLiteral("20-8"),
                               QStringLiteral("from another post"), kLogin}});
        QCOMPARE(journal()->recordCount(), 3);
        pressKey(Qt::Key_F5);
        QCOMPARE(journal()->recordCount(), 4);
        QCOMPARE(focus(), MainForm->DBGrid1);
    }

    void theMenuOpensFromTheKeyboard()
    {
        showJournal();
        pressKey(Qt::Key_F10);
        QTRY_VERIFY(MainForm->N1->isVisible());
        // "Выбрать пользователя", then "Регистрация нового пользователя".
        QMenu* menu = MainForm->N1;
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction(), MainForm->N6);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!menu->isVisible());
        QPointer<TRegForm> registration;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TRegForm*>(w); form && form->isVisible())
                registration = form;
        QVERIFY(registration);
        registration->close();

        // From "Файл" on to "Справка", which has no menu of its own: Enter there.
        QVERIFY(testsupport::activate(MainForm));
        pressKey(Qt::Key_F10);
        QTRY_VERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Right);
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(MainForm->MainMenu1->activeAction(), MainForm->N5);
        QTest::keyClick(MainForm->MainMenu1, Qt::Key_Return);
        QVERIFY(AboutBox && AboutBox->isVisible());
        AboutBox->close();

        // F1 is "Справка".
        QVERIFY(testsupport::activate(MainForm));
        MainForm->DBMemo1->setFocus();
        pressKey(Qt::Key_F1);
        QVERIFY(AboutBox && AboutBox->isVisible());
    }

    // --- administrator mode ------------------------------------------------------------

    void everyControlOfAdministratorModeByKeyboard()
    {
        // Rows enough that Tab alone would walk the grid's cells for a long while.
        QList<TempInstall::Entry> rows;
        for (int day = 1; day <= 20; ++day)
            rows.append({0, QStringLiteral("2024-02-%1 00:00:00").arg(day, 2, 10, QLatin1Char('0')),
                         QStringLiteral("8-20"), QStringLiteral("entry"), kLogin});
        install_->addEntries(rows);
        MainForm->show();
        auto* form = app::Application::instance()->create(AdminForm);
        form->showModeless();
        QVERIFY(QTest::qWaitForWindowActive(form));
        auto* close = control<QPushButton>(form, "CloseBtn");
        auto* users = control<QComboBox>(form, "ComboBoxUser");
        auto* grid = control<widgets::DbGrid>(form, "DBGrid1");
        auto* navigator = control<Nav>(form, "DBNavigator1");
        auto* remove = control<QPushButton>(form, "UserDelBtn");

        // The window's own order: "Выход", the user, the grid, the bar, "Удалить".
        QTRY_COMPARE(focus(), close);
        pressKey(Qt::Key_Tab);
        QVERIFY(isInside(focus(), users));
        pressKey(Qt::Key_Tab);
        QCOMPARE(focus(), grid);
        pressKey(Qt::Key_Tab);
        QCOMPARE(focus(), grid);
        pressKey(Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(focusedButton(navigator) >= 0);
        QVERIFY(tabTo(remove));

        // "Сводная таблица" names nobody: the answer a mouse click gets.
        ScriptedAnswers::push(MessageResult::Ok);
        pressKey(Qt::Key_Space);
        QCOMPARE(testsupport::shownTexts(), QStringList{QStringLiteral("Пользователь не найден!")});

        // And back from the grid to the user's box.
        grid->setFocus();
        QTRY_COMPARE(focus(), grid);
        pressKey(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(isInside(focus(), users));
    }
};

LOVENTAR_TEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
