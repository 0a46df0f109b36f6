/*
 * Runs administrator mode against a temporary installation and checks four things: the user list
 * in its combo box, the journal its grid shows for the box's text, the deletion of users, and the
 * state of the main window's grid during and after. The data module and main window are created
 * once, while both database tables are refilled before each data row. Expected journals are
 * derived from the same constants that fill the database, and the grids are read through their
 * models. Answers to message boxes have to be queued before the action that raises them; the texts
 * shown are compared afterwards.
 */
#include "Control.h"
#include "ModalHelper.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "UserInput.h"
#include "Watchdog.h"
#include "app/Application.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "db/Connection.h"
#include "db/Statement.h"
#include "db/Table.h"
#include "forms/Adminfrm.h"
#include "forms/Main.h"
#include "widgets/DbGrid.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

using app::MessageResult;
using app::ScriptedAnswers;
using testsupport::control;
using testsupport::settle;
using testsupport::shownTexts;
using testsupport::whenModal;

namespace {

// Deliberately also the login of a real user and of a journal entry, so the tests cover what
// happens when a login and the entry for everybody read the same.
const QString kSummary = QStringLiteral("Сводная таблица");
const QString kConfirm = QStringLiteral("Вы действительно хотите удалить пользователя?");
const QString kDeleted = QStringLiteral("Выбранный пользователь удалён!");
const QString kNotFound = QStringLiteral("Пользователь не найден!");

// The journal every test starts from: each entry's event names it, and the dates are
// out of insertion order so that the ordering by date shows.
struct EntryDesign
{
    QDate date;
    // UTF-16 because some logins are Cyrillic. The event is read through QLatin1String, so it has
    // to stay within Latin-1.
    const char16_t* login;
    const char* event;
};
// The lower-case login has an entry here but no user in kLogins, so a journal can exist without
// its user. By date the rows run 28 February, 29 February, 1, 2 and 3 March; kAllEvents spells out
// that order by hand and must be changed together with this table.
const EntryDesign kEntries[] = {
    {QDate(2024, 3, 2), u"ivanov", "ivanov later"},
    {QDate(2024, 3, 3), u"o'brien", "obrien"},
    {QDate(2024, 3, 1), u"ivanov", "ivanov earlier"},
    {QDate(2024, 2, 28), u"Сводная таблица", "user named like the summary"},
    {QDate(2024, 2, 29), u"сводная таблица", "lower-case login"},
};
// Users in the order they are added (rowid order).
const QStringList kLogins{"ivanov", "o'brien", "Сводная таблица"};
// Everybody's entries by date, and each login's own.
const QStringList kAllEvents{"user named like the summary", "lower-case login", "ivanov earlier",
                             "ivanov later", "obrien"};

// The outer loop follows kAllEvents, so the result comes out by date: "ivanov" gives "ivanov
// earlier", then "ivanov later", though the table holds them the other way round. Logins are
// compared exactly, and an unknown one gives an empty list. The summary text gives just the one
// entry of the user so named, which is why callers wanting everybody use kAllEvents.
QStringList eventsOf(const QString& login)
{
    QStringList events;
    for (const QString& event : kAllEvents)
        for (const EntryDesign& e : kEntries)
            if (QLatin1String(e.event) == event && QString::fromUtf16(e.login) == login)
                events << event;
    return events;
}

QComboBox* userBox(const QWidget* form)
{
    return control<QComboBox>(form, "ComboBoxUser");
}

QStringList items(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// The events the grid shows, top to bottom, read through the grid's own model.
QStringList shownEvents(widgets::DbGrid* grid)
{
    // The field is found by name and its position turned into the logical index the model expects,
    // so the order in which the grid displays its columns does not matter.
    int column = -1;
    for (int position = 0; position < grid->columns().count(); ++position)
        if (grid->columns().fieldNameAt(position) == QLatin1String("sobyt"))
            column = grid->columns().logicalIndexAt(position);
    QStringList events;
    const QAbstractItemModel* model = grid->model();
    for (int row = 0; row < model->rowCount(); ++row)
        events << model->index(row, column).data().toString();
    return events;
}

// Types into the combo box as a user does: click into it, select everything, then
// one key per character (Cyrillic included). After every key the journal must show
// exactly what the text then names.
void typeLogin(QComboBox* box, const QString& text, widgets::DbGrid* grid)
{
    QLineEdit* edit = box->lineEdit();
    QTest::mouseClick(edit, Qt::LeftButton);
    // With everything selected, the first key replaces the old text instead of adding to it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) {
        testsupport::typeInto(edit, QString(c));
        // Read back from the box rather than taken from the typed prefix, so the grid is judged
        // against what the box really holds.
        const QString now = box->currentText();
        // Typing "o'brien" therefore expects an empty grid for six keys and one entry at the
        // seventh. Typing the summary expects all five entries only once its last letter is in.
        const QStringList expected = now == kSummary ? kAllEvents : eventsOf(now);
        // QFAIL leaves this helper only, not the test that called it, so callers must ask
        // currentTestFailed() before going on.
        if (shownEvents(grid) != expected)
            QFAIL(qPrintable(QStringLiteral("after typing [%1] the grid shows [%2]")
                                 .arg(now, shownEvents(grid).join(QLatin1Char('|')))));
    }
}

// Picks an item from the open drop-down list with the mouse.
void pickItem(QComboBox* box, int index)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView* list = box->view();
    // On failure this returns from the helper alone, as in typeLogin, and the caller has to check
    // for it.
    QTRY_VERIFY(list->isVisible());
    // visualRect() answers in viewport coordinates, hence the click goes to the viewport and not
    // to the view itself.
    const QRect cell = list->visualRect(list->model()->index(index, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTRY_VERIFY(!list->isVisible());
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so a function with nine rows gets nine
// fresh fixtures. The _data functions run before init() and therefore build their rows from
// constants alone.
class TestAdmin : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::TempInstall> install_;
    // Becomes null when the form is destroyed, which is how the tests tell a form that is gone
    // from one that is only hidden.
    QPointer<TAdminForm> form_;
    // Armed as the last step of init() and disarmed first in cleanup(), so it covers the test body
    // and not the database setup.
    testsupport::Watchdog watchdog_;

    // Opens administrator mode beside the main window (modelessly, so a test can
    // drive it step by step; the modal showing is tested on its own below).
    TAdminForm* openAdmin()
    {
        form_ = app::Application::instance()->create(AdminForm);
        form_->showModeless();
        // QVERIFY cannot be used in a function that returns a value. qFail() only records the
        // failure and the form is still returned, so each caller checks currentTestFailed() next.
        if (!QTest::qWaitForWindowActive(form_))
            QTest::qFail("administrator mode did not become active", __FILE__, __LINE__);
        return form_;
    }

    // Looks the grid up in form_, so form_ must be set first, by openAdmin() or by the test
    // itself.
    widgets::DbGrid* adminGrid() const { return control<widgets::DbGrid>(form_, "DBGrid1"); }

private Q_SLOTS:
    void initTestCase()
    {
        install_ = std::make_unique<testsupport::TempInstall>();
        QVERIFY(install_->isValid());
        app::Application::instance()->create(DataModul);
        app::Application::instance()->create(MainForm);
        MainForm->show();
    }

    void init()
    {
        // One connection for the whole fixture: every connection pays the key derivation.
        const std::unique_ptr<db::Connection> file = install_->connect();
        file->execute("DELETE FROM users; DELETE FROM zurnal");
        db::Statement user(*file,
                           QStringLiteral("INSERT INTO users(fam, pass, login) VALUES (?, ?, ?)"));
        for (const QString& login : kLogins) {
            user.bind(1, QStringLiteral("Фамилия"));
            user.bind(2, QStringLiteral("pw"));
            user.bind(3, login);
            user.exec();
            // A SQLite statement that has run must be reset before it accepts new bindings.
            user.reset();
        }
        db::Statement entry(*file, QStringLiteral("INSERT INTO zurnal(data, vremdezur, sobyt, "
                                                  "users_login) VALUES (?, ?, ?, ?)"));
        for (const EntryDesign& e : kEntries) {
            // Every entry gets midnight and the same vremdezur, leaving the date as the only one
            // of these to order by.
            entry.bind(1, QDateTime(e.date, QTime(0, 0)));
            entry.bind(2, QStringLiteral("8-20"));
            entry.bind(3, QLatin1String(e.event));
            entry.bind(4, QString::fromUtf16(e.login));
            entry.exec();
            entry.reset();
        }
        // A result set left open by the previous row could still show its data; closing both makes
        // the next opening read what was just written.
        DataModul->QueryZur->close();
        DataModul->TableUsers->close();
        ScriptedAnswers::clear();
        // A message nobody expects comes up for real; the watchdog turns the wait
        // for its answer into a failure.
        watchdog_.arm();
    }

    void cleanup()
    {
        // Kept for later: a failed check returns at once, so the form is closed and the answers
        // are cleared before the result is judged.
        const bool calm = watchdog_.disarm();
        if (form_)
            form_->close();
        settle();
        QVERIFY(form_.isNull());
        ScriptedAnswers::clear();
        QVERIFY2(calm, "a modal window was left waiting and had to be closed");
        // Only the row with unreadable logins moves the table away. The name is looked up first
        // because renaming a table that does not exist would fail in all the other rows.
        if (install_->scalar(QStringLiteral(
                "SELECT count(*) FROM sqlite_master WHERE name = 'users_away'")) == 1)
            install_->exec(QStringLiteral("ALTER TABLE users_away RENAME TO users"));
    }

    void listsEveryLoginThenTheSummaryAndShowsEverybody_data()
    {
        QTest::addColumn<QString>("users");
        QTest::addColumn<QStringList>("expectedItems");
        QTest::addColumn<QStringList>("expectedMessages");

        // The summary is expected twice: index 2 is the user with that login, index 3 the fixed
        // last item. The picks in the later tests rely on these positions.
        QTest::newRow("several users, in the database's order")
            << "fixture" << QStringList{"ivanov", "o'brien", kSummary, kSummary} << QStringList{};
        QTest::newRow("empty users table") << "none" << QStringList{kSummary} << QStringList{};
        QTest::newRow("logins cannot be read")
            << "unreadable" << QStringList{kSummary}
            << QStringList{QStringLiteral("Ошибка открытия таблицы.")};
    }

    void listsEveryLoginThenTheSummaryAndShowsEverybody()
    {
        QFETCH(QString, users);
        QFETCH(QStringList, expectedItems);
        QFETCH(QStringList, expectedMessages);
        if (users == QLatin1String("none"))
            install_->exec(QStringLiteral("DELETE FROM users"));
        // Makes reading the logins fail while the journal in its own table stays readable.
        if (users == QLatin1String("unreadable"))
            install_->exec(QStringLiteral("ALTER TABLE users RENAME TO users_away"));

        // Queued before the form opens, since the message comes up while it is opening.
        for (qsizetype i = 0; i < expectedMessages.size(); ++i)
            ScriptedAnswers::push(MessageResult::Ok);
        TAdminForm* form = openAdmin();
        if (QTest::currentTestFailed())
            return;
        QComboBox* box = userBox(form);
        QCOMPARE(items(box), expectedItems);
        QCOMPARE(box->currentText(), kSummary);
        // Expected for all rows alike: everybody's journal does not depend on the users table
        // being filled or even present.
        QCOMPARE(shownEvents(adminGrid()), kAllEvents);
        QCOMPARE(shownTexts(), expectedMessages);
        QCOMPARE(MainForm->DBGrid1->dataSource(), nullptr);
    }

    void textOfTheComboBoxChoosesTheJournal_data()
    {
        QTest::addColumn<QString>("typed"); // typed, key by key
        QTest::addColumn<int>("picked");    // then, if not -1, an item picked
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<QStringList>("expectedEvents");

        QTest::newRow("picked login") << QString() << 0 << "ivanov" << eventsOf("ivanov");
        // The box opens on the summary, so a login is typed first to make the pick a real change.
        QTest::newRow("picked summary after a login") << "ivanov" << 3 << kSummary << kAllEvents;
        // The text decides, not the item: this pick shows all five entries, not the single one
        // belonging to that user.
        QTest::newRow("picked user whose login is the summary's text")
            << "ivanov" << 2 << kSummary << kAllEvents;
        QTest::newRow("typed login with an apostrophe")
            << "o'brien" << -1 << "o'brien" << eventsOf("o'brien");
        QTest::newRow("typed text naming no user") << "nobody" << -1 << "nobody" << QStringList{};
        QTest::newRow("half-typed login") << "ivan" << -1 << "ivan" << QStringList{};
        QTest::newRow("typed summary") << kSummary << -1 << kSummary << kAllEvents;
        // Matches the journal's entry of that exact spelling although no user has this login, so
        // neither the summary nor the list of users is consulted without regard to case.
        QTest::newRow("summary in other letter case")
            << "сводная таблица" << -1 << "сводная таблица" << eventsOf("сводная таблица");
        QTest::newRow("summary with a trailing blank")
            << kSummary + QLatin1Char(' ') << -1 << kSummary + QLatin1Char(' ') << QStringList{};
    }

    void textOfTheComboBoxChoosesTheJournal()
    {
        QFETCH(QString, typed);
        QFETCH(int, picked);
        QFETCH(QString, textAfter);
        QFETCH(QStringList, expectedEvents);

        TAdminForm* form = openAdmin();
        if (QTest::currentTestFailed())
            return;
        QComboBox* box = userBox(form);
        if (!typed.isEmpty())
            typeLogin(box, typed, adminGrid());
        if (picked >= 0 && !QTest::currentTestFailed())
            pickItem(box, picked);
        if (QTest::currentTestFailed())
            return;
        // Leaving the box keeps the text as it stands, whatever the list holds.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);

        QCOMPARE(box->currentText(), textAfter);
        QCOMPARE(shownEvents(adminGrid()), expectedEvents);
        QCOMPARE(shownTexts(), QStringList{});
    }

    void deletingAUser_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("picked");
        // Given to the confirmation question only; other messages are answered with Ok.
        QTest::addColumn<MessageResult>("answer");
        QTest::addColumn<QStringList>("usersAfter");
        QTest::addColumn<QStringList>("itemsAfter");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<QStringList>("eventsAfter");
        QTest::addColumn<QStringList>("messages");

        const QStringList allItems = kLogins + QStringList{kSummary};
        QTest::newRow("No to the question")
            << QString() << 0 << MessageResult::No << kLogins << allItems << "ivanov"
            << eventsOf("ivanov") << QStringList{kConfirm};
        QTest::newRow("close box on the question")
            << QString() << 0 << MessageResult::Cancel << kLogins << allItems << "ivanov"
            << eventsOf("ivanov") << QStringList{kConfirm};
        // The list is read again and the box returns to the summary, where both of ivanov's
        // entries still appear among the five.
        QTest::newRow("listed login: gone, its journal stays")
            << QString() << 0 << MessageResult::Yes << QStringList{"o'brien", kSummary}
            << QStringList{"o'brien", kSummary, kSummary} << kSummary << kAllEvents
            << QStringList{kConfirm, kDeleted};
        QTest::newRow("login with an apostrophe")
            << QString() << 1 << MessageResult::Yes << QStringList{"ivanov", kSummary}
            << QStringList{"ivanov", kSummary, kSummary} << kSummary << kAllEvents
            << QStringList{kConfirm, kDeleted};
        // Here the text counts as a login, unlike when choosing a journal. The user goes, the
        // fixed item stays, and the summary is left in the list once.
        QTest::newRow("user whose login is the summary's text")
            << QString() << 2 << MessageResult::Yes << QStringList{"ivanov", "o'brien"}
            << QStringList{"ivanov", "o'brien", kSummary} << kSummary << kAllEvents
            << QStringList{kConfirm, kDeleted};
        // Nobody to delete: no question, only the warning.
        QTest::newRow("text naming no user")
            << "nobody" << -1 << MessageResult::Yes << kLogins << allItems << "nobody"
            << QStringList{} << QStringList{kNotFound};
        QTest::newRow("login in other letter case")
            << "IVANOV" << -1 << MessageResult::Yes << kLogins << allItems << "IVANOV"
            << QStringList{} << QStringList{kNotFound};
    }

    void deletingAUser()
    {
        QFETCH(QString, typed);
        QFETCH(int, picked);
        QFETCH(MessageResult, answer);
        QFETCH(QStringList, usersAfter);
        QFETCH(QStringList, itemsAfter);
        QFETCH(QString, textAfter);
        QFETCH(QStringList, eventsAfter);
        QFETCH(QStringList, messages);

        TAdminForm* form = openAdmin();
        if (QTest::currentTestFailed())
            return;
        QComboBox* box = userBox(form);
        if (!typed.isEmpty())
            typeLogin(box, typed, adminGrid());
        if (picked >= 0 && !QTest::currentTestFailed())
            pickItem(box, picked);
        if (QTest::currentTestFailed())
            return;
        // Taken after the login is chosen and right before the click, so a difference can come
        // only from the button.
        const QByteArray fileBefore = install_->databaseHash();
        const auto entriesBefore = install_->entries();

        ScriptedAnswers::clear();
        // Answers are queued in the order the messages appear: a confirmed deletion queues Yes,
        // then Ok.
        for (const QString& message : messages)
            ScriptedAnswers::push(message == kConfirm ? answer : MessageResult::Ok);
        QTest::mouseClick(control<QPushButton>(form, "UserDelBtn"), Qt::LeftButton);

        QCOMPARE(shownTexts(), messages);
        QCOMPARE(install_->logins(), usersAfter);
        // When nobody was to be deleted, the database must hash the same as before, which is
        // stricter than comparing logins.
        if (usersAfter == kLogins)
            QCOMPARE(install_->databaseHash(), fileBefore);
        // Deleting a user never touches the journal.
        QCOMPARE(install_->entries().size(), entriesBefore.size());
        QCOMPARE(items(box), itemsAfter);
        QCOMPARE(box->currentText(), textAfter);
        QCOMPARE(shownEvents(adminGrid()), eventsAfter);
        QVERIFY(!DataModul->TableUsers->isActive());
    }

    void closingGivesTheMainGridBackBoundAndEmpty_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Выход") << "button";
        QTest::newRow("close box") << "close box";
    }

    void closingGivesTheMainGridBackBoundAndEmpty()
    {
        QFETCH(QString, how);
        // As after a login: the main window shows ivanov's journal.
        DataModul->OpenJournalForUser(QStringLiteral("ivanov"));
        // Proves the main grid has rows beforehand; otherwise finding it empty later would mean
        // nothing.
        QCOMPARE(shownEvents(MainForm->DBGrid1), eventsOf("ivanov"));

        // These starting values fail the checks below if the callback never runs.
        bool mainGridUnbound = false;
        QStringList mainGridWhileOpen{"not looked at"};
        QStringList adminEvents;
        // Registered before showModal(), which blocks until the form closes. The callback only
        // records what it sees: a failing check inside it would return before the form is closed
        // and leave the modal loop waiting.
        whenModal<TAdminForm>([&](TAdminForm* form) {
            form_ = form;
            mainGridUnbound = MainForm->DBGrid1->dataSource() == nullptr;
            mainGridWhileOpen = shownEvents(MainForm->DBGrid1);
            adminEvents = shownEvents(adminGrid());
            if (how == QLatin1String("button"))
                QTest::mouseClick(control<QPushButton>(form, "CloseBtn"), Qt::LeftButton);
            else
                form->close();
        });
        app::Application::instance()->create(AdminForm);
        AdminForm->showModal();
        settle();

        QVERIFY(mainGridUnbound);
        QCOMPARE(mainGridWhileOpen, QStringList{});
        QCOMPARE(adminEvents, kAllEvents);
        QVERIFY(form_.isNull());
        // The grid is bound again but its query is closed, so ivanov's journal from before does
        // not come back.
        QCOMPARE(MainForm->DBGrid1->dataSource(), DataModul->DataSource1);
        QVERIFY(!DataModul->QueryZur->isActive());
        QCOMPARE(shownEvents(MainForm->DBGrid1), QStringList{});
        QCOMPARE(shownTexts(), QStringList{});
    }
};

LOVENTAR_TEST_MAIN(TestAdmin)
#include "test_admin.moc"
