// The journal window with the real data module on an encrypted file: the stamping of
// rows on key release, the third column's width on resize, the layout and the menu,
// and a whole keyboard-and-navigator session checked in the file itself.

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
#include "security/PasswordHash.h"
#include "widgets/DbGrid.h"
#include "widgets/DbMemo.h"
#include "widgets/DbNavigator.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

using app::MessageResult;
using app::ScriptedAnswers;
using testsupport::dragSection;
using testsupport::pressKey;
using testsupport::settle;
using testsupport::shownTexts;
using testsupport::TempInstall;
using testsupport::typeText;
using Nav = widgets::DbNavigator;

namespace {

// British dates (day/month/year); the data layer reads the locale once.
const bool britishDates = [] {
    // LC_ALL overrides LC_TIME, so it is removed first; otherwise the British setting would have
    // no effect wherever the environment sets LC_ALL. The lambda runs during static
    // initialization, before main and so before the first test can read the locale.
    qunsetenv("LC_ALL");
    qputenv("LC_TIME", "en_GB.UTF-8");
    return true;
}();

// A Sunday whose midnight America/Santiago skips (00:00 becomes 01:00); these tests
// also run under that zone.
const QDate kToday(2024, 9, 8);
// The same day in its two forms: the file keeps an ISO date with a midnight time, while the grid
// shows day/month/year, so 08/09/2024 is 8 September.
const QString kTodayStored = QStringLiteral("2024-09-08 00:00:00");
const QString kTodayShown = QStringLiteral("08/09/2024");
const QString kLogin = QStringLiteral("ivanov");
constexpr int kData = 0, kTime = 1, kEvent = 2; // the grid's model columns

// Presses a navigator button with the mouse and settles before returning, so callers can check the
// dataset and the file on the next line. A disabled button ignores the click.
void click(Nav::Button button)
{
    QTest::mouseClick(MainForm->DBNavigator1->button(button), Qt::LeftButton);
    settle();
}

// Looks the field up on the dataset's current row. The result therefore depends on where the
// cursor stands: after a key that moves it, the same call reads another row.
db::Field& field(const char* name)
{
    return DataModul->QueryZur->fieldByName(QString::fromLatin1(name));
}

// The outer width the window's handlers see is the client width plus the design frame.
void resizeOuter(int outerWidth)
{
    // The design is 696 outside and 688 inside, a frame of 8, so an outer width of 796 asks for a
    // client width of 788. The check catches a window that refuses the size. When it fails it
    // leaves only this helper, so the calling test runs on with the failure recorded.
    MainForm->resize(outerWidth - (696 - 688), MainForm->height());
    QCOMPARE(MainForm->outerWidth(), outerWidth);
}

} // namespace

// Each test gets its own install, data module and window: init() builds them and cleanup() takes
// them down, so no test sees another's rows. Most tests go through openJournal(), act with keys or
// clicks, then compare the live dataset (field(), state()) with what the file holds (stored()).
class TestMainForm : public QObject
{
    Q_OBJECT

private:
    // Owns the temporary install the data module works on. It is made first in init() and dropped
    // in cleanup() only after the data module is gone.
    std::unique_ptr<TempInstall> install_;

    // A logged-in user's journal, shown, with the focus on the grid's first cell.
    void openJournal(const QStringList& events)
    {
        // Row i is dated i + 1 January 2024 and has the duty time "t" plus i. Three events give
        // 2024-01-01/t0, 2024-01-02/t1 and 2024-01-03/t2. The tests rely on these values to
        // recognise untouched rows. As i + 1 is a day of January, at most 31 events give valid
        // dates.
        QList<TempInstall::Entry> rows;
        for (int i = 0; i < events.size(); ++i)
            rows.append(
                {0, QStringLiteral("%1 00:00:00").arg(QDate(2024, 1, i + 1).toString(Qt::ISODate)),
                 QStringLiteral("t%1").arg(i), events[i], kLogin});
        // The rows go into the file before the journal is opened, so the query finds them when it
        // loads. An empty list leaves an open journal without rows, which differs from a closed
        // one.
        install_->addEntries(rows);
        DataModul->OpenJournalForUser(kLogin);
        showWindow();
    }

    // Used alone, without openJournal(), it shows the window over a journal that was never opened;
    // several tests need just that state.
    void showWindow()
    {
        // Simulated keys need an active window with a focused widget, so the focus is given to the
        // grid only once the window system has activated the window. A failed wait leaves only
        // this helper, before the focus is set.
        MainForm->show();
        MainForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(MainForm));
        MainForm->DBGrid1->setFocus();
    }

    // Reads the entries through the install and not through the window's dataset. A row still
    // being edited or inserted is therefore absent or shows its old values until it is posted.
    QList<TempInstall::Entry> stored() const { return install_->entries(); }

private Q_SLOTS:
    void initTestCase()
    {
        // The lambda can only return true, so this check never fails; it gives the constant a use.
        QVERIFY(britishDates);
        // Fixes the date the stamps take, so expected values do not depend on the day of the run.
        // Setting it once is enough, as no test here changes it.
        app::setTodayForTests(kToday);
    }

    // The order matters: the data module needs the install's file, and the window's grid works on
    // the data module's source. The login matches the owner openJournal() gives its rows, so a
    // test that must tell a stamp from the old owner changes it afterwards.
    void init()
    {
        install_ = std::make_unique<TempInstall>();
        app::Application::instance()->create(DataModul);
        app::Application::instance()->create(MainForm);
        CurrentLogin = kLogin;
        ScriptedAnswers::clear();
    }

    void cleanup()
    {
        // Lets pending work finish while the window and the data module still exist.
        settle();
        // Removes the registration, about and login windows a test left behind, which deleting the
        // main window is not relied on to do. topLevelWidgets() returns a list of its own, so
        // deleting windows does not disturb the loop.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TRegForm*>(w) || qobject_cast<TAboutBox*>(w) ||
                qobject_cast<TPasswordDlg*>(w))
                delete w;
        // The loop may just have deleted this dialog, so the global is cleared before the next
        // test can reach it.
        PasswordDlg = nullptr;
        // Teardown runs opposite to init(): the window goes before the data module it displays,
        // and the data module before the install holding its file.
        delete MainForm;
        MainForm = nullptr;
        delete DataModul;
        DataModul = nullptr;
        install_.reset();
        CurrentLogin.clear();
        ScriptedAnswers::clear();
    }

    // --- the window ----------------------------------------------------------------

    void windowHasItsDesign()
    {
        // The journal stays closed here: titles, widths and hints belong to the design and must be
        // there without any data.
        showWindow();
        QCOMPARE(MainForm->windowTitle(), QStringLiteral("Form"));
        QCOMPARE(MainForm->outerWidth(), 696);
        QCOMPARE(MainForm->DBGrid1->parentWidget()->size(), QSize(688, 426));
        QCOMPARE(MainForm->font().pixelSize(), 11);
        QCOMPARE(MainForm->Label1->text(), QStringLiteral("Событие"));

        QStringList bar;
        for (QAction* a : MainForm->MainMenu1->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"Файл", "Справка"}));
        // This item of the bar has no submenu and acts directly when triggered, unlike its
        // neighbour, whose entries are listed next.
        QVERIFY(MainForm->N5->menu() == nullptr);
        QStringList file;
        for (QAction* a : MainForm->N1->actions()) {
            file << a->text();
            QVERIFY(a->shortcut().isEmpty());
            QVERIFY(!a->isSeparator());
        }
        QCOMPARE(file, (QStringList{"Выбрать пользователя", "Регистрация нового пользователя",
                                    "Режим администратора", "Выход"}));

        QStringList titles;
        const QAbstractItemModel* model = MainForm->DBGrid1->model();
        for (int c = 0; c < model->columnCount(); ++c) {
            titles << model->headerData(c, Qt::Horizontal).toString();
            QCOMPARE(model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                     int(Qt::AlignCenter));
        }
        QCOMPARE(titles, (QStringList{"Дата", "Время дежурства", "Событие"}));
        const QHeaderView* header = MainForm->DBGrid1->horizontalHeader();
        // The design widths before any resize. The last one, 295, is the starting point for the
        // resize tests further down.
        QCOMPARE(
            (QList<int>{header->sectionSize(0), header->sectionSize(1), header->sectionSize(2)}),
            (QList<int>{70, 100, 295}));
        // The ten hints stand in button order. The check after this one takes a single button to
        // show that a hint also reaches it as a tooltip.
        QCOMPARE(MainForm->DBNavigator1->hints(),
                 (QStringList{"Первая запись", "Предыдущая запись", "Следующая запись",
                              "Последняя запись", "Вставить запись", "Удалить запись",
                              "Редактировать запись", "Сохранить запись", "Отменить изменения",
                              "Обновить данные"}));
        QCOMPARE(MainForm->DBNavigator1->button(Nav::Insert)->toolTip(),
                 QStringLiteral("Вставить запись"));
        QCOMPARE(MainForm->DBMemo1->dataField(), QStringLiteral("sobyt"));
    }

    void controlsFollowTheirAnchors()
    {
        showWindow();
        // resize() takes the client size, hence 688 and not the outer 696. The growth of 100 by 50
        // is written out in each expected rectangle: the grid takes both, the memo moves right and
        // grows taller, the navigator only moves down.
        MainForm->resize(688 + 100, MainForm->height() + 50);
        QCOMPARE(MainForm->DBGrid1->geometry(), QRect(8, 8, 505 + 100, 377 + 50));
        QCOMPARE(MainForm->DBMemo1->geometry(), QRect(520 + 100, 24, 160, 361 + 50));
        QCOMPARE(MainForm->DBNavigator1->geometry(), QRect(8, 392 + 50, 240, 25));
        // The label keeps its place and takes the width its text needs in this font.
        const QLabel* label = MainForm->Label1;
        QCOMPARE(label->pos(), QPoint(576 + 100, 8));
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
    }

    void closedJournalShowsNothingAndDisablesTheBar()
    {
        // Nothing opened the journal, so the dataset is inactive. The loop below then covers the
        // whole button range, as even inserting and refreshing need an open dataset.
        showWindow();
        QCOMPARE(MainForm->DBGrid1->model()->rowCount(), 0);
        QCOMPARE(MainForm->DBMemo1->toPlainText(), QString());
        for (int i = 0; i < Nav::ButtonCount; ++i)
            QVERIFY(!MainForm->DBNavigator1->button(static_cast<Nav::Button>(i))->isEnabled());
    }

    // --- stamping --------------------------------------------------------------------

    // Only a key that works on the row stamps it: one that types into, clears or
    // opens (F2) the date cell of a stored row, or any key of a new row. Moving
    // through old entries leaves them as they are, in the file and on screen.
    void aKeyReleaseStampsOnlyWhenItEditsTheRow_data()
    {
        // "where" picks the starting place: a column of a stored row, the memo, a new row made
        // with the navigator, or one made with the Insert key. The keys follow one by one, and the
        // modifier goes with the last of them only.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QList<int>>("keys"); // key codes; Q types itself
        QTest::addColumn<int>("modifiers");   // for the last key
        QTest::addColumn<bool>("stamps");
        const int none = Qt::NoModifier;
        auto keys = [](std::initializer_list<int> k) { return QList<int>(k); };
        QTest::newRow("a letter types into the date")
            << "date" << keys({Qt::Key_Q}) << none << true;
        QTest::newRow("F2 opens the date cell") << "date" << keys({Qt::Key_F2}) << none << true;
        // To be read with the next row: Return alone opens the cell without stamping, so in this
        // sequence it is the Backspace that stamps.
        QTest::newRow("Backspace clears in the open cell")
            << "date" << keys({Qt::Key_Return, Qt::Key_Backspace}) << none << true;
        QTest::newRow("Enter opens, types nothing")
            << "date" << keys({Qt::Key_Return}) << none << false;
        QTest::newRow("Down") << "date" << keys({Qt::Key_Down}) << none << false;
        QTest::newRow("Up") << "date" << keys({Qt::Key_Up}) << none << false;
        QTest::newRow("Page Down") << "date" << keys({Qt::Key_PageDown}) << none << false;
        QTest::newRow("Page Up") << "date" << keys({Qt::Key_PageUp}) << none << false;
        QTest::newRow("Ctrl+Home")
            << "date" << keys({Qt::Key_Home}) << int(Qt::ControlModifier) << false;
        QTest::newRow("Ctrl+End") << "date" << keys({Qt::Key_End}) << int(Qt::ControlModifier)
                                  << false;
        QTest::newRow("Esc") << "date" << keys({Qt::Key_Escape}) << none << false;
        QTest::newRow("F10") << "date" << keys({Qt::Key_F10}) << none << false;
        QTest::newRow("Alt+X") << "date" << keys({Qt::Key_X}) << int(Qt::AltModifier) << false;
        QTest::newRow("Shift") << "date" << keys({Qt::Key_Shift}) << none << false;
        // The press happens in the duty time column and the release already lands in the date
        // column. A release judged only by the column it arrives in would stamp here.
        QTest::newRow("Shift+Tab into the date column")
            << "time" << keys({Qt::Key_Backtab}) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Tab out of the date column")
            << "date" << keys({Qt::Key_Tab}) << none << false;
        // Typing here does put the row into editing, but it must not touch the date or the owner.
        QTest::newRow("duty time column") << "time" << keys({Qt::Key_Q}) << none << false;
        QTest::newRow("event column") << "event" << keys({Qt::Key_Q}) << none << false;
        QTest::newRow("memo") << "memo" << keys({Qt::Key_End}) << none << false;
        QTest::newRow("new row: its first key, whichever")
            << "new" << keys({Qt::Key_Shift}) << none << true;
        // No key follows: the press of Insert makes the row and the release of that same key finds
        // a new row, which is enough to stamp it.
        QTest::newRow("new row: the Insert key's own release")
            << "insert" << keys({}) << none << true;
    }

    void aKeyReleaseStampsOnlyWhenItEditsTheRow()
    {
        QFETCH(QString, where);
        QFETCH(QList<int>, keys);
        QFETCH(int, modifiers);
        QFETCH(bool, stamps);
        openJournal({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        // Starts on the middle one of three rows, so Up and Down both have a stored row to go to.
        // From the last row, Down would append a new one and the stamp would be right.
        pressKey(Qt::Key_Down);
        QCOMPARE(DataModul->QueryZur->currentRow(), 1);
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        // Whoever works now, the stamp names them.
        CurrentLogin = QStringLiteral("sidorov");
        if (where == "time")
            pressKey(Qt::Key_Right);
        if (where == "event") {
            pressKey(Qt::Key_Right);
            pressKey(Qt::Key_Right);
        }
        if (where == "new") {
            // Made by mouse, the new row has seen no key yet, so the first key sent to the grid
            // afterwards is the one being tested.
            click(Nav::Insert);
            MainForm->DBGrid1->setFocus();
        }
        if (where == "insert")
            pressKey(Qt::Key_Insert);
        if (where == "memo")
            MainForm->DBMemo1->setFocus();

        // Only Q carries text; the others are sent with an empty string, as keys that type
        // nothing. For Return then Backspace with a modifier given, only the Backspace would carry
        // it.
        for (int i = 0; i < keys.size(); ++i) {
            const int code = keys[i];
            const bool last = i == keys.size() - 1;
            pressKey(code, last ? Qt::KeyboardModifiers(modifiers) : Qt::NoModifier,
                     code == Qt::Key_Q ? QStringLiteral("q") : QString());
        }
        settle();
        const bool newRow = where == "new" || where == "insert";
        const db::DatasetState state = DataModul->QueryZur->state();
        if (stamps) {
            // A stamp on a stored row puts it into Edit, while a new row stays in Insert. Neither
            // is posted here, so the values are read from the dataset and not from the file.
            QCOMPARE(state, newRow ? db::DatasetState::Insert : db::DatasetState::Edit);
            QCOMPARE(field("data").asDateTime().date(), kToday);
            QCOMPARE(field("users_login").asString(), QStringLiteral("sidorov"));
        } else {
            // Typing into another column edits that column alone; wherever the cursor
            // went, the row shows its own date.
            QCOMPARE(field("data").asDateTime().date().year(), 2024);
            // A stamp would have written sidorov, the login set after the journal was opened, so
            // this comparison shows that none took place.
            QCOMPARE(field("users_login").asString(), kLogin);
        }
        // Nothing stored was re-dated, whatever the cursor passed.
        QStringList dates;
        // Joins the first ten characters of the stored date with the owner, for example
        // "2024-01-01 ivanov". This holds for the stamping cases too, since their change is still
        // pending.
        for (const TempInstall::Entry& e : stored())
            dates << e.data.left(10) + QLatin1Char(' ') + e.usersLogin;
        QCOMPARE(dates,
                 (QStringList{"2024-01-01 ivanov", "2024-01-02 ivanov", "2024-01-03 ivanov"}));
        QVERIFY(shownTexts().isEmpty());
    }

    // The Enter that closes a message box lands in the grid: its press was not there.
    void aReleaseWithoutItsPressInTheGridStampsNothing()
    {
        openJournal({QStringLiteral("a")});
        QLineEdit otherWindow;
        otherWindow.show();
        // sendKeyEvent() delivers straight to the given widget, so press and release can be split
        // between two windows. The grid gets a Return release, then a Q release, and has seen the
        // press of neither.
        QTest::sendKeyEvent(QTest::Press, &otherWindow, Qt::Key_Return, QString(), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, MainForm->DBGrid1, Qt::Key_Return, QString(),
                            Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, MainForm->DBGrid1, Qt::Key_Q, QStringLiteral("q"),
                            Qt::NoModifier);
        settle();
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        QCOMPARE(field("data").asDateTime().date(), QDate(2024, 1, 1));
        QVERIFY(shownTexts().isEmpty());
    }

    void theStampTakesTheLoginCutToFifty()
    {
        openJournal({QStringLiteral("a")});
        // Sixty letters go in and fifty come out. Cyrillic letters take two bytes each in UTF-8,
        // so the test also shows that the cut counts characters and not bytes.
        CurrentLogin = QString(60, QChar(u'л'));
        pressKey(Qt::Key_F2);
        QCOMPARE(field("users_login").asString(), QString(50, QChar(u'л')));
        // The expected value comes from db::naiveDateTime() because kToday has no midnight in
        // America/Santiago; an ordinary local date and time could not express 00:00 there.
        QCOMPARE(field("data").asDateTime(), db::naiveDateTime(kToday));
    }

    void typedDatesDoNotSurviveTheRelease()
    {
        openJournal({QStringLiteral("a")});
        // Each typed digit changes the cell, and its release writes today's date over it, so the
        // open editor already shows 08/09/2024. A second round gives the same result.
        typeText(QStringLiteral("01"));
        QLineEdit* editor = MainForm->DBGrid1->cellEditor();
        QVERIFY(editor);
        QCOMPARE(editor->displayText(), kTodayShown);
        typeText(QStringLiteral("02"));
        QCOMPARE(editor->displayText(), kTodayShown);
        // Closing the cell must not bring back the typed digits, so the field is read once more
        // after the Return.
        pressKey(Qt::Key_Return);
        settle();
        QCOMPARE(field("data").asDateTime().date(), kToday);
        QVERIFY(shownTexts().isEmpty());
    }

    void downOnTheLastRowAppendsAndStampsTheNewRowOnly()
    {
        openJournal({QStringLiteral("a"), QStringLiteral("b")});
        pressKey(Qt::Key_Down); // reaches row 1
        // The press of this Down creates the row and its release stamps it. Row 1, where the key
        // went down, keeps its date.
        pressKey(Qt::Key_Down); // appends row 2 and stamps it
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Insert);
        QCOMPARE(DataModul->QueryZur->currentRow(), 2);
        QCOMPARE(field("data").asDateTime().date(), kToday);
        QCOMPARE(field("users_login").asString(), kLogin);
        QCOMPARE(MainForm->DBGrid1->currentIndex(), MainForm->DBGrid1->model()->index(2, kData));
        // Nothing but the stamp is in it: the post drops it, the old rows stay as they were.
        click(Nav::Post);
        const QList<TempInstall::Entry> rows = stored();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).data, QStringLiteral("2024-01-01 00:00:00"));
        QCOMPARE(rows.at(1).data, QStringLiteral("2024-01-02 00:00:00"));
        QCOMPARE(DataModul->QueryZur->recordCount(), 2);
    }

    void aKeyInTheDateColumnOfAnEmptyJournalInsertsAndStamps()
    {
        openJournal({});
        // With no row to type into, the press inserts one and the release stamps it. The record
        // count of 1 is that pending row; the file is still empty.
        pressKey(Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Insert);
        QCOMPARE(DataModul->QueryZur->recordCount(), 1);
        QCOMPARE(MainForm->DBGrid1->model()->data(MainForm->DBGrid1->model()->index(0, kData)),
                 QVariant(kTodayShown));
        // That key typed into no cell: the row holds only its stamp, and the post drops
        // it. A date typed into its cell makes it an entry.
        click(Nav::Post);
        QCOMPARE(stored().size(), 0);
        // The first key again only makes the row; the second goes into its date cell and turns it
        // into an entry. The stored date is still the stamp, not what was typed.
        pressKey(Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
        typeText(QStringLiteral("1"));
        click(Nav::Post);
        QCOMPARE(stored().size(), 1);
        QCOMPARE(stored().at(0).data, kTodayStored);
        QCOMPARE(stored().at(0).usersLogin, kLogin);
    }

    void escCancelsAndItsReleaseStampsNothing_data()
    {
        // The same letter leads to two states: it edits an existing row, but in an empty journal
        // it has to insert one first. Cancelling must undo either.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<db::DatasetState>("stamped");
        QTest::newRow("a stored row") << QStringList{"a"} << db::DatasetState::Edit;
        QTest::newRow("an empty journal") << QStringList{} << db::DatasetState::Insert;
    }

    void escCancelsAndItsReleaseStampsNothing()
    {
        QFETCH(QStringList, events);
        QFETCH(db::DatasetState, stamped);
        openJournal(events);
        pressKey(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCOMPARE(DataModul->QueryZur->state(), stamped);

        // The press cancels, and by the time of the release the row is back in Browse. A stamp on
        // that release would start editing again, which the state check below would show.
        pressKey(Qt::Key_Escape);
        if (DataModul->QueryZur->isEditing())
            pressKey(Qt::Key_Escape); // the first one took back what the cell held
        settle();
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        QCOMPARE(DataModul->QueryZur->recordCount(), events.size());
        // An empty journal has no current row left after the cancel, so the date is read only when
        // there was an entry.
        if (!events.isEmpty())
            QCOMPARE(field("data").asDateTime().date(), QDate(2024, 1, 1));
        QCOMPARE(stored().size(), events.size());
    }

    void aClosedJournalStampsNothing()
    {
        showWindow();
        pressKey(Qt::Key_Right); // the cursor cannot leave the first column
        pressKey(Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        pressKey(Qt::Key_F2);
        settle();
        // The letter and F2 reach a dataset that is not open; they must neither open it nor bring
        // up an error message.
        QCOMPARE(shownTexts(), QStringList());
        QVERIFY(!DataModul->QueryZur->isActive());
    }

    void anUnboundGridStampsNothing()
    {
        openJournal({QStringLiteral("a")});
        // Without a source the grid has no field to stamp, although the dataset stays open behind
        // it. Binding it again at the end shows its one row, so nothing was lost.
        MainForm->DBGrid1->setDataSource(nullptr);
        pressKey(Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        settle();
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        QVERIFY(shownTexts().isEmpty());
        MainForm->DBGrid1->setDataSource(DataModul->DataSource1);
        QCOMPARE(MainForm->DBGrid1->model()->rowCount(), 1);
    }

    // --- a new row's author ---------------------------------------------------------

    // A new row of this window's journal is stored with its author (and today's
    // date) even when no key reached its date column; a stored row keeps its owner,
    // and the administrator's grid (this one unbound) keeps what the administrator gave.
    void aNewRowIsStoredWithItsAuthor_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("date");
        QTest::newRow("memo, navigator's post") << "memo" << kLogin << kTodayStored;
        QTest::newRow("duty time, moving away posts") << "grid" << kLogin << kTodayStored;
        QTest::newRow("stored row without an owner")
            << "orphan" << QString() << "2024-01-01 00:00:00";
        QTest::newRow("administrator mode") << "admin" << QString() << QString();
    }

    void aNewRowIsStoredWithItsAuthor()
    {
        QFETCH(QString, how);
        QFETCH(QString, owner);
        QFETCH(QString, date);
        // The entry already in the file. For the orphan case it has no owner and is opened through
        // the journal of all entries, as it belongs to no login.
        install_->addEntry(QDate(2024, 1, 1), QStringLiteral("t0"), QStringLiteral("old"),
                           how == "orphan" ? QString() : kLogin);
        if (how == "orphan")
            DataModul->OpenJournalAll();
        else
            DataModul->OpenJournalForUser(kLogin);
        showWindow();
        // The unbound grid is what sets this case apart: the new row is then stored with neither
        // author nor date, which is why both are expected empty.
        if (how == "admin")
            MainForm->DBGrid1->setDataSource(nullptr); // as administrator mode does

        if (how == "orphan") {
            // Edits the duty time of a stored row. Posting it must not fill in the missing owner,
            // as only new rows receive one.
            pressKey(Qt::Key_Right);
            typeText(QStringLiteral("9"));
            click(Nav::Post);
        } else if (how == "memo" || how == "admin") {
            // The memo has the focus already, so the new row is not left behind.
            MainForm->DBMemo1->setFocus();
            click(Nav::Insert);
            typeText(QStringLiteral("new"));
            click(Nav::Post);
        } else {
            click(Nav::Insert);
            MainForm->DBGrid1->setFocus();
            pressKey(Qt::Key_Right);
            typeText(QStringLiteral("9"));
            pressKey(Qt::Key_Up); // leaves the row: it is posted
        }
        settle();
        QVERIFY(shownTexts().isEmpty());
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        const QList<TempInstall::Entry> rows = stored();
        // The orphan case changes the existing entry, so there is still one; the others add a
        // second. The new entry comes last in the list, so back() is the row each case worked on.
        QCOMPARE(rows.size(), how == "orphan" ? 1 : 2);
        QCOMPARE(rows.back().usersLogin, owner);
        QCOMPARE(rows.back().data, date);
        if (how == "admin")
            MainForm->DBGrid1->setDataSource(DataModul->DataSource1);
    }

    // A new row holding only the date and author the program gave it is no entry:
    // however it is left (Insert again, the post button), nothing is stored. A date
    // or a duty time typed into it makes it one.
    void aNewRowWithOnlyItsStampIsNotStored_data()
    {
        // The keys run first and may move to another cell; the text is then typed wherever they
        // ended. With the Right key, "8" lands in the duty time instead of the date.
        QTest::addColumn<QList<int>>("keys"); // in the new row's date cell
        QTest::addColumn<QString>("typed");   // then typed where the keys left the cell
        QTest::addColumn<bool>("isEntry");
        auto keys = [](std::initializer_list<int> k) { return QList<int>(k); };
        QTest::newRow("a key that types nothing") << keys({Qt::Key_Shift}) << QString() << false;
        QTest::newRow("Insert twice")
            << keys({Qt::Key_Insert, Qt::Key_Insert}) << QString() << false;
        // The stamp replaces the typed "1" with today's date, so this row ends with the same
        // values as an untouched one. What makes it an entry is that something was typed, not what
        // the fields hold.
        QTest::newRow("a typed date") << keys({}) << QStringLiteral("1") << true;
        QTest::newRow("a typed duty time") << keys({Qt::Key_Right}) << QStringLiteral("8") << true;
    }

    void aNewRowWithOnlyItsStampIsNotStored()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, typed);
        QFETCH(bool, isEntry);
        openJournal({QStringLiteral("old")});
        // The focus is not set again, so the keys below count on the grid still having it from
        // showWindow().
        click(Nav::Insert);
        for (int key : keys)
            pressKey(key);
        typeText(typed);
        click(Nav::Post);
        settle();
        QVERIFY(shownTexts().isEmpty());
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        const QList<TempInstall::Entry> rows = stored();
        QCOMPARE(rows.size(), isEntry ? 2 : 1);
        // A dropped row must vanish from the screen as well as stay out of the file, so the
        // dataset is compared with the stored rows.
        QCOMPARE(DataModul->QueryZur->recordCount(), rows.size());
        QCOMPARE(rows.back().data, isEntry ? kTodayStored : QStringLiteral("2024-01-01 00:00:00"));
        QCOMPARE(rows.back().usersLogin, kLogin);
    }

    // The grid and the memo show one journal: a new row stays while the focus moves
    // from one to the other, and what is typed in either goes into it, stamped when
    // it is stored. The old entries stay as they were.
    void aNewRowTakesWhatIsTypedInTheMemo_data()
    {
        QTest::addColumn<bool>("backToTheGrid");
        QTest::newRow("typed in the memo") << false;
        QTest::newRow("the memo, then the grid") << true;
    }

    void aNewRowTakesWhatIsTypedInTheMemo()
    {
        QFETCH(bool, backToTheGrid);
        openJournal({QStringLiteral("запись 10"), QStringLiteral("запись 11")});
        const QList<TempInstall::Entry> old = stored();
        click(Nav::Insert);
        // A text edit receives its mouse events on the viewport, so the click goes there. Moving
        // the focus must not post the row, hence the check that it is still in Insert.
        QTest::mouseClick(MainForm->DBMemo1->viewport(), Qt::LeftButton);
        QVERIFY(MainForm->DBMemo1->hasFocus());
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Insert);
        typeText(QStringLiteral("из мемо"));
        if (backToTheGrid) {
            widgets::DbGrid* grid = MainForm->DBGrid1;
            // The click has to hit the new row itself, found by the dataset's current row; a click
            // on any other row would leave it and post it. visualRect() gives viewport
            // coordinates, so the click goes to the viewport as well.
            const QModelIndex time = grid->model()->index(DataModul->QueryZur->currentRow(), kTime);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                              grid->visualRect(time).center());
            QVERIFY(grid->hasFocus());
            typeText(QStringLiteral("8-20"));
        }
        click(Nav::Post);
        settle();
        QVERIFY(shownTexts().isEmpty());
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        const QList<TempInstall::Entry> rows = stored();
        QCOMPARE(rows.size(), 3);
        // The old entries come first in the file whatever the new row's place on screen, so they
        // are compared at 0 and 1 and the new one at 2.
        for (int i : {0, 1}) {
            QCOMPARE(rows[i].sobyt, old[i].sobyt);
            QCOMPARE(rows[i].data, old[i].data);
        }
        QCOMPARE(rows[2].sobyt, QStringLiteral("из мемо"));
        QCOMPARE(rows[2].vremdezur, backToTheGrid ? QStringLiteral("8-20") : QString());
        QCOMPARE(rows[2].data, kTodayStored);
        QCOMPARE(rows[2].usersLogin, kLogin);
    }

    // --- a typed entry and the journal changing hands --------------------------------

    // An entry still being typed is stored under its author before another user, the
    // administrator or a newly registered user takes the journal over. When the
    // database refuses it, the error is shown, the row stays as typed and the login
    // does not switch.
    void aTypedEntryIsStoredBeforeTheJournalChangesHands_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("refused");
        // Each of the three ways runs twice, once with a database that accepts the row and once
        // with one that refuses it, which makes six cases.
        for (const char* how : {"login", "administrator", "registration"}) {
            QTest::addRow("%s", how) << QString::fromLatin1(how) << false;
            QTest::addRow("%s, refused", how) << QString::fromLatin1(how) << true;
        }
    }

    void aTypedEntryIsStoredBeforeTheJournalChangesHands()
    {
        QFETCH(QString, how);
        QFETCH(bool, refused);
        install_->addUser(QStringLiteral("Петров"), security::hashPassword(QStringLiteral("pw")),
                          QStringLiteral("petrov"));
        openJournal({QStringLiteral("a")});
        // The trigger aborts inserts into the journal table with the text "no room". It is created
        // after openJournal(), as it would otherwise refuse the starting entry too.
        if (refused)
            install_->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON zurnal "
                                          "BEGIN SELECT RAISE(ABORT, 'no room'); END"));
        // A new row, the duty time typed and still in the cell editor.
        click(Nav::Insert);
        MainForm->DBGrid1->setFocus();
        pressKey(Qt::Key_Right);
        typeText(QStringLiteral("8-20"));
        // Makes sure the text is still only in the cell editor. Handing the journal over must
        // therefore take it into the field first and post afterwards, or the duty time would be
        // lost.
        QVERIFY(MainForm->DBGrid1->isEditorModified());

        bool adminShown = false;
        // Answers are queued beforehand because the message box opens inside the action that
        // follows.
        if (refused)
            ScriptedAnswers::push(MessageResult::Ok); // the failure display
        if (how == "registration") {
            // The registration window opens without blocking, so the test drives it directly. The
            // QPointer turns null once the form is destroyed: a successful registration closes it,
            // a refused one leaves it open.
            MainForm->N6->trigger();
            QPointer<TRegForm> form = RegForm.get();
            QVERIFY(form);
            testsupport::replaceText(testsupport::control<QLineEdit>(form, "LogEdit"),
                                     QStringLiteral("newbie"));
            if (!refused)
                ScriptedAnswers::push(MessageResult::Ok); // "registered"
            QTest::mouseClick(testsupport::control<QPushButton>(form, "ButtonOk"), Qt::LeftButton);
            settle();
            QCOMPARE(form.isNull(), !refused);
        } else {
            const bool admin = how == "administrator";
            // The dialog runs modally inside create() further down, so what is to be done in it
            // must be arranged before. The administrator's window opens from within that same
            // call, so its handler is set from inside this one, and only when the window is
            // expected.
            testsupport::whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
                if (admin && !refused)
                    testsupport::whenModal<TAdminForm>([&](TAdminForm* form) {
                        adminShown = true;
                        form->close();
                    });
                testsupport::replaceText(testsupport::control<QLineEdit>(dialog, "Login"),
                                         admin ? QStringLiteral("kovra")
                                               : QStringLiteral("petrov"));
                testsupport::replaceText(testsupport::control<QLineEdit>(dialog, "Password"),
                                         admin ? QStringLiteral("kovra") : QStringLiteral("pw"));
                pressKey(Qt::Key_Return);
            });
            app::Application::instance()->create(PasswordDlg);
            settle();
            // The administrator's window may appear only after the pending entry was stored; a
            // refusal must stop short of it.
            QCOMPARE(adminShown, admin && !refused);
        }

        if (refused) {
            // One message only, made of the dataset's name and the trigger's text. The typed duty
            // time is by now in the field, so the user can try again without retyping.
            QCOMPARE(shownTexts(), QStringList{QStringLiteral("QueryZur: no room.")});
            QCOMPARE(CurrentLogin, kLogin);
            QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Insert);
            QCOMPARE(field("vremdezur").asString(), QStringLiteral("8-20"));
            QCOMPARE(stored().size(), 1);
            // The one user is the one added at the start: a refused post must also keep the new
            // registration out of the file.
            QCOMPARE(install_->count(QStringLiteral("users")), 1);
            return;
        }
        const QList<TempInstall::Entry> rows = stored();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.back().vremdezur, QStringLiteral("8-20"));
        // The entry belongs to the user who typed it, even where the login has changed since,
        // because it was posted before the switch.
        QCOMPARE(rows.back().usersLogin, kLogin);
        QCOMPARE(rows.back().data, kTodayStored);
    }

    // Cancelling still discards, and a new row nothing was typed into goes quietly.
    void aCancelledOrUntouchedRowIsNotStoredOnTheWayOut_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("typed, then cancelled") << true;
        QTest::newRow("untouched new row") << false;
    }

    void aCancelledOrUntouchedRowIsNotStoredOnTheWayOut()
    {
        QFETCH(bool, typed);
        openJournal({QStringLiteral("a")});
        click(Nav::Insert);
        // After the cancel there is no row left to post, while the other case arrives with a new
        // row still in Insert. Both must end with the one old entry.
        if (typed) {
            MainForm->DBMemo1->setFocus();
            typeText(QStringLiteral("new"));
            click(Nav::Cancel);
        }
        // Called directly, without a dialog, to test the posting alone. Reopening the journal then
        // loads the rows afresh, so the record count is not left over from before.
        MainForm->PostJournalChange();
        DataModul->OpenJournalForUser(kLogin);
        QCOMPARE(stored().size(), 1);
        QCOMPARE(DataModul->QueryZur->recordCount(), 1);
        QVERIFY(shownTexts().isEmpty());
    }

    // --- the third column ------------------------------------------------------------

    void resizingGivesTheThirdColumnTheChange_data()
    {
        // The changed widths all equal the outer width less 401: 796 gives 395, 402 gives 1, 380
        // gives -21. Exactly 400 is the exception and keeps the width from before, so 402 then 400
        // stays at 1.
        QTest::addColumn<QList<int>>("outerWidths");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("design width") << QList<int>{696} << 295 << true;
        QTest::newRow("wider") << QList<int>{796} << 395 << true;
        QTest::newRow("402") << QList<int>{402} << 1 << true;
        QTest::newRow("401") << QList<int>{401} << 0 << false;
        QTest::newRow("400 leaves it") << QList<int>{400} << 295 << true;
        QTest::newRow("402 then 400") << QList<int>{402, 400} << 1 << true;
        QTest::newRow("401 then 400") << QList<int>{401, 400} << 0 << false;
        QTest::newRow("narrower") << QList<int>{380} << -21 << false;
        // The negative width has to be kept as it is and not raised to 0. Adding the change of 320
        // to -21 gives the expected 299; starting from 0 it would give 320.
        QTest::newRow("narrower, then wide again") << QList<int>{380, 700} << 299 << true;
    }

    void resizingGivesTheThirdColumnTheChange()
    {
        QFETCH(QList<int>, outerWidths);
        QFETCH(int, width);
        QFETCH(bool, drawn);
        showWindow();
        for (int outer : outerWidths)
            resizeOuter(outer);
        widgets::DbGridColumns& columns = MainForm->DBGrid1->columns();
        // The column remembers its width even when that is zero or negative, but then it is not
        // drawn and the header section measures 0. The other two columns must not move.
        QCOMPARE(columns.widthAt(2), width);
        QCOMPARE(columns.isVisibleAt(2), drawn);
        const QHeaderView* header = MainForm->DBGrid1->horizontalHeader();
        QCOMPARE(header->sectionSize(kEvent), drawn ? width : 0);
        QCOMPARE(header->sectionSize(kData), 70);
        QCOMPARE(header->sectionSize(kTime), 100);
    }

    void resizingSizesWhicheverColumnStandsThird()
    {
        openJournal({QStringLiteral("a")});
        // Dragging the first section to the end leaves duty time, event, date, so the date column
        // now stands third and is the one to be sized.
        dragSection(MainForm->DBGrid1->horizontalHeader(), 0, 2);
        QCOMPARE(MainForm->DBGrid1->columns().fieldNameAt(2), QStringLiteral("data"));
        resizeOuter(596);
        const QHeaderView* header = MainForm->DBGrid1->horizontalHeader();
        // 195 is 596 - 401, worked out from the window; taking the 100 lost from the column's own
        // 70 would give -30. sectionSize() goes by logical index, so kData still means the date
        // column after the drag.
        QCOMPARE(header->sectionSize(kData), 195);
        QCOMPARE(header->sectionSize(kTime), 100);
        QCOMPARE(header->sectionSize(kEvent), 295);
        // The stamp still follows the field, wherever its column stands.
        pressKey(Qt::Key_End);
        QCOMPARE(MainForm->DBGrid1->selectedField()->fieldName(), QStringLiteral("data"));
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        pressKey(Qt::Key_F2);
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Edit);
    }

    // --- the menu --------------------------------------------------------------------

    void menuItemsOpenTheirWindows()
    {
        showWindow();
        // Each trigger opens another registration window, so two calls leave two. They return at
        // once and nothing is modal, which is why the counting can follow directly.
        MainForm->N6->trigger();
        MainForm->N6->trigger();
        MainForm->N5->trigger();
        int registrations = 0, abouts = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && qobject_cast<TRegForm*>(w))
                ++registrations;
            if (w->isVisible() && qobject_cast<TAboutBox*>(w))
                ++abouts;
        }
        QCOMPARE(registrations, 2);
        QCOMPARE(abouts, 1);
        QVERIFY(!QApplication::activeModalWidget());

        // Both login items show the one login dialog, modally, as it is.
        testsupport::whenModal<TPasswordDlg>(
            [](TPasswordDlg* dialog) { dialog->setModalResult(widgets::mrCancel); });
        app::Application::instance()->create(PasswordDlg);
        const QPointer<TPasswordDlg> dialog = PasswordDlg.get();
        for (QAction* item : {MainForm->N2, MainForm->N4}) {
            bool shownModally = false;
            // The flag stays false if no dialog appears, if it is another instance or if it is not
            // modal, so the one check after the trigger covers all three.
            testsupport::whenModal<TPasswordDlg>([&shownModally, dialog](TPasswordDlg* shown) {
                shownModally = shown == dialog && shown->isShownModally();
                shown->setModalResult(widgets::mrCancel);
            });
            item->trigger();
            QVERIFY(shownModally);
            QCOMPARE(PasswordDlg.get(), dialog.data());
        }
        delete dialog.data();
        PasswordDlg = nullptr;
    }

    // --- a whole session -------------------------------------------------------------

    void aSessionWithKeyboardAndNavigatorEndsUpInTheFile()
    {
        openJournal({QStringLiteral("old")});

        // A new entry: the navigator's insert, a key in the date cell, then the text.
        click(Nav::Insert);
        // The new row is inserted above the old one on screen, at 0, but it is stored after it,
        // which is why the file is checked at index 1 below.
        QCOMPARE(DataModul->QueryZur->currentRow(), 0);
        MainForm->DBGrid1->setFocus();
        typeText(QStringLiteral("1"));
        pressKey(Qt::Key_Tab);
        typeText(QStringLiteral("8-20"));
        pressKey(Qt::Key_Tab);
        typeText(QStringLiteral("Obhod"));
        click(Nav::Post);
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        QList<TempInstall::Entry> rows = stored();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).data, kTodayStored);
        QCOMPARE(rows.at(1).vremdezur, QStringLiteral("8-20"));
        QCOMPARE(rows.at(1).sobyt, QStringLiteral("Obhod"));
        QCOMPARE(rows.at(1).usersLogin, kLogin);

        // An edit in the memo, stored by moving away with the keyboard.
        MainForm->DBMemo1->setFocus();
        MainForm->DBMemo1->moveCursor(QTextCursor::End);
        typeText(QStringLiteral(" ok"));
        MainForm->DBGrid1->setFocus();
        // Down leaves the edited row for the old entry below it, and leaving is what posts the
        // change. The steps that follow work on that old entry.
        pressKey(Qt::Key_Down);
        QCOMPARE(stored().at(1).sobyt, QStringLiteral("Obhod ok"));

        // An edit that is cancelled changes nothing, in the file or on screen.
        pressKey(Qt::Key_Left);
        typeText(QStringLiteral("9-21"));
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Edit);
        click(Nav::Cancel);
        QCOMPARE(DataModul->QueryZur->state(), db::DatasetState::Browse);
        QCOMPARE(field("vremdezur").asString(), QStringLiteral("t0"));
        // The open cell editor must fall back to the old value too, or the cancelled text could be
        // written again later.
        QCOMPARE(MainForm->DBGrid1->cellEditor()->text(), QStringLiteral("t0"));
        QCOMPARE(stored().at(0).vremdezur, QStringLiteral("t0"));

        // Ctrl+Delete, answered OK, deletes the current row.
        ScriptedAnswers::push(MessageResult::Ok);
        pressKey(Qt::Key_Delete, Qt::ControlModifier);
        settle();
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Delete record?")});
        rows = stored();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).sobyt, QStringLiteral("Obhod ok"));
    }
};

// The class with Q_OBJECT is defined in this .cpp and not in a header, so the generated .moc has
// to be included below it; without that the program does not link.
LOVENTAR_TEST_MAIN(TestMainForm)
#include "test_mainform.moc"
