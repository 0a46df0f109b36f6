// The data-aware controls over a real journal query on an encrypted file: the grid
// with its model, cell editor and keys, the navigator bar and the memo.

#include "ModalHelper.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "UserInput.h"
#include "app/MessageDialog.h"
#include "db/Connection.h"
#include "db/DataSource.h"
#include "db/Query.h"
#include "widgets/DataSourceModel.h"
#include "widgets/DateMask.h"
#include "widgets/DbGrid.h"
#include "widgets/DbMemo.h"
#include "widgets/DbNavigator.h"
#include "widgets/ShownText.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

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

// Dates in these tests are British: day, month, year, with slashes. The data layer
// reads the locale once, so this must happen before anything asks for it.
const bool britishDates = [] {
    // LC_ALL overrides the individual LC_* variables, so it has to go before LC_TIME can decide
    // the date format.
    qunsetenv("LC_ALL");
    qputenv("LC_TIME", "en_GB.UTF-8");
    return true;
}();

// These are model columns, numbered in the order Desk adds them. Dragging a header section changes
// only the displayed position, so kData still means the date column after a drag.
constexpr int kData = 0, kTime = 1, kEvent = 2; // model columns

// A journal query as the data module builds it, a data source, and a window with a
// grid, a navigator, a memo and one more control to take the focus away.
struct Desk
{
    // Members are destroyed in reverse order: the window with its controls goes first, then the
    // source, the query and the connection, and the install they all rest on goes last. Keep this
    // order when adding members.
    TempInstall install;
    std::unique_ptr<db::Connection> connection;
    db::Query query;
    db::DataSource source;
    QWidget window;
    // The controls are plain pointers because the layouts in the constructor hand them to the
    // window, which deletes them.
    widgets::DbGrid* grid = new widgets::DbGrid;
    Nav* navigator = new Nav;
    widgets::DbMemo* memo = new widgets::DbMemo;
    QLineEdit* elsewhere = new QLineEdit;

    // Fills the journal with one row for each event and wires everything up, but leaves the query
    // closed and the window hidden. Tests of the model alone open the query themselves; tests that
    // need focus and keys call open().
    explicit Desk(const QStringList& events = {})
    {
        QList<TempInstall::Entry> rows;
        // Each row is dated one day after the one before, so "order by data" returns the events in
        // the order given. The second event, for example, gets 2024-01-02 00:00:00 and the time
        // text "t1". The day is i + 1 of January, so a list may hold at most 31 events.
        for (int i = 0; i < events.size(); ++i)
            rows.append(
                {0, QStringLiteral("%1 00:00:00").arg(QDate(2024, 1, i + 1).toString(Qt::ISODate)),
                 QStringLiteral("t%1").arg(i), events[i], QStringLiteral("ivanov")});
        install.addEntries(rows);
        connection = install.connect();
        query.setObjectName(QStringLiteral("QueryZur"));
        query.setConnection(connection.get());
        query.addSql(QStringLiteral("select * from zurnal order by data"));
        // The edit mask makes this cell take dates through a fixed pattern. It is written with
        // slashes and day-like places first, but the order and separator the user sees come from
        // the locale's format, as the date mask tests show.
        query.addField(QStringLiteral("data"), db::FieldKind::DateTime)
            .setEditMask(QStringLiteral("!99/99/0000;1;_"));
        // The sizes matter to the tests: 50 is the limit in the test of characters that must not
        // be split, and 255 is where the memo test expects the event to be cut.
        query.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        query.addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
        query.addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);
        source.setDataset(&query);

        // The order here fixes kData, kTime and kEvent, and the column width tests count on the
        // widths 80, 100 and 200. The login field gets no column, so the grid never shows it.
        grid->columns().add(QStringLiteral("data"), QStringLiteral("Дата"), 80);
        grid->columns().add(QStringLiteral("vremdezur"), QStringLiteral("Время"), 100);
        grid->columns().add(QStringLiteral("sobyt"), QStringLiteral("Событие"), 200);
        // The memo shows the same field as the grid's third column, which lets tests check that an
        // edit in one appears in the other.
        memo->setDataField(QStringLiteral("sobyt"));
        auto* column = new QVBoxLayout(&window);
        auto* row = new QHBoxLayout;
        row->addWidget(grid, 1);
        row->addWidget(memo);
        column->addLayout(row);
        column->addWidget(navigator);
        column->addWidget(elsewhere);
        grid->setDataSource(&source);
        navigator->setDataSource(&source);
        memo->setDataSource(&source);
        window.resize(700, 400);
    }

    // Opens the query and brings the window up with the focus in the grid. Key presses in these
    // tests name no widget, so without an active window and a focused grid they would not reach
    // the code under test.
    void open()
    {
        query.open();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        grid->setFocus();
    }

    // Reads the text through the grid's model, so it gives what the user sees, including changes
    // that are not yet posted.
    QString cell(int row, int column) const
    {
        return grid->model()->index(row, column).data().toString();
    }
    // Reads the events from the database and not from the query. A difference between this and
    // cell() is how the tests tell an edit still in progress from one that has been stored.
    QStringList storedEvents() const
    {
        QStringList events;
        for (const TempInstall::Entry& e : install.entries())
            events << e.sobyt;
        return events;
    }
    // Gives one character per button in the order of Nav::Button: first, prior, next, last,
    // insert, delete, edit, post, cancel, refresh. "0011111001" therefore means that next, last,
    // insert, delete, edit and refresh can be used.
    QString enabledButtons() const
    {
        QString flags;
        for (int i = 0; i < Nav::ButtonCount; ++i)
            flags += navigator->button(static_cast<Nav::Button>(i))->isEnabled() ? '1' : '0';
        return flags;
    }
};

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot of the same name ending
// in _data where there is one. The tests build their own Desk, so they share no journal; the
// scripted answers are what they have in common.
class TestDbGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. If the British format is not in effect, Qt Test skips the rest,
    // since the typed dates and expected texts below would mean something else.
    void initTestCase()
    {
        QVERIFY(britishDates);
        QCOMPARE(db::displayDateFormat(), QStringLiteral("dd/MM/yyyy"));
    }

    // Runs after every test and every data row, also after a failure. The scripted answers outlive
    // a Desk, so without the clearing a leftover answer or message would be counted in the next
    // test.
    void cleanup()
    {
        settle();
        ScriptedAnswers::clear();
    }

    // --- the model -------------------------------------------------------------------

    void modelKeepsTheItemModelContractThroughEveryChange()
    {
        // The steps go through each kind of change to the rows: open, insert, edit, post, append,
        // cancel, delete, refresh and close.
        Desk d({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        // The tester is attached while the query is still closed, so it also watches the rows
        // arrive. In QtTest mode a breach of the model contract fails this test at the step that
        // caused it.
        QAbstractItemModelTester tester(d.grid->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        d.query.open();
        QCOMPARE(d.grid->model()->rowCount(), 3);
        d.query.next();
        // The cursor is on "b", so the new row goes in at row 1 and the grid counts it before it
        // is posted: 3 + 1 = 4.
        d.query.insert();
        QCOMPARE(d.grid->model()->rowCount(), 4);
        d.query.fieldByName(QStringLiteral("sobyt")).setAsString(QStringLiteral("new"));
        d.query.post();
        // The appended row is cancelled and leaves no trace, so last() lands on "c" and that is
        // the row removed.
        d.query.append();
        d.query.cancel();
        d.query.last();
        d.query.remove();
        d.query.refresh();
        QCOMPARE(d.grid->model()->rowCount(), 3);
        // "new" comes after "b" although it was inserted before it: this list comes from the
        // database, which knows nothing of the place the row had in the grid.
        QCOMPARE(d.storedEvents(), (QStringList{"a", "b", "new"}));
        d.query.close();
        QCOMPARE(d.grid->model()->rowCount(), 0);
    }

    // A row that enters or leaves is one row for the view, not a new model: over a
    // long journal a reset costs a noticeable pause at every Insert, post or cancel.
    void rowsEnteringAndLeavingAreNotResets()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        d.query.open();
        QAbstractItemModel* model = d.grid->model();
        // The spies are created after the query is opened, so whatever the model signals while it
        // opens is not counted.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        d.query.next();
        d.query.insert();
        d.query.cancel();
        d.query.append();
        d.query.fieldByName(QStringLiteral("sobyt")).setAsString(QStringLiteral("d"));
        d.query.post();
        d.query.first();
        d.query.remove();
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserted.count(), 2);
        // Argument 1 of rowsInserted is the first new row. After one next() the cursor is on row
        // 1, where the insert goes; the append follows the three rows that are left after the
        // cancel, so it is row 3. The post adds no signal of its own.
        QCOMPARE(inserted.at(0).at(1).toInt(), 1); // at the cursor
        QCOMPARE(inserted.at(1).at(1).toInt(), 3); // at the end
        QCOMPARE(removed.count(), 2);              // the cancelled insert, the deleted row
        QCOMPARE(model->rowCount(), 3);
    }

    // The indicator is the vertical header's text. Only the row under the cursor has one, and it
    // changes with the state of the dataset.
    void rowIndicatorShowsTheCurrentRowsState()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.query.open();
        auto indicator = [&](int row) {
            return d.grid->model()->headerData(row, Qt::Vertical).toString();
        };
        QCOMPARE(indicator(0), widgets::DataSourceModel::indicatorFor(db::DatasetState::Browse));
        QCOMPARE(indicator(1), QString());
        d.query.next();
        d.query.edit();
        QCOMPARE(indicator(0), QString());
        QCOMPARE(indicator(1), widgets::DataSourceModel::indicatorFor(db::DatasetState::Edit));
        d.query.cancel();
        // The insert takes row 1 and pushes "b" down to row 2. The sign has to stay with the new
        // row and not move along with the old one.
        d.query.insert();
        QCOMPARE(indicator(1), widgets::DataSourceModel::indicatorFor(db::DatasetState::Insert));
        QCOMPARE(indicator(2), QString());
    }

    // --- the date mask ---------------------------------------------------------------

    void dateMaskFollowsTheFormatsOrderAndSeparator_data()
    {
        // The same edit mask is used with three display formats. The expected texts all stand for
        // 5 March 2024, a date whose day and month can be swapped and still be valid, so a wrong
        // order shows up as a wrong date and not as an error.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("inputMask");
        QTest::addColumn<QString>("text");
        QTest::newRow("british") << "dd/MM/yyyy"
                                 << "00/00/0000;_"
                                 << "05/03/2024";
        QTest::newRow("american") << "MM/dd/yyyy"
                                  << "00/00/0000;_"
                                  << "03/05/2024";
        QTest::newRow("russian") << "dd.MM.yyyy"
                                 << "00.00.0000;_"
                                 << "05.03.2024";
    }

    void dateMaskFollowsTheFormatsOrderAndSeparator()
    {
        QFETCH(QString, format);
        QFETCH(QString, inputMask);
        QFETCH(QString, text);
        const widgets::DateMask mask(QStringLiteral("!99/99/0000;1;_"), format);
        QVERIFY(mask.isValid());
        QCOMPARE(mask.inputMask(), inputMask);
        QCOMPARE(mask.text(QDate(2024, 3, 5)), text);
        QCOMPARE(mask.parse(text), QDate(2024, 3, 5));
        // A mask with nothing typed in it is no date at all, not a bad date: it gives a null QDate
        // and does not throw. The blank here has slashes in all three rows, so it is accepted for
        // the dotted format too.
        QCOMPARE(mask.parse(QStringLiteral("__/__/____")), QDate());
    }

    // These texts must throw. "12/13/2024" would be a good date in American order, so it also
    // proves that the day is read first. "12/10/____" shows that a partly filled mask is an error,
    // unlike a wholly blank one.
    void dateMaskRefusesWhatIsNoDate_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("no 31 February") << "31/02/2024";
        QTest::newRow("all zeros") << "00/00/0000";
        QTest::newRow("no month 13") << "12/13/2024";
        QTest::newRow("year missing") << "12/10/____";
    }

    void dateMaskRefusesWhatIsNoDate()
    {
        QFETCH(QString, typed);
        const widgets::DateMask mask(QStringLiteral("!99/99/0000;1;_"),
                                     QStringLiteral("dd/MM/yyyy"));
        // parse() reports a bad date with an exception whose text quotes what was typed, blanks
        // included. There is no full stop here; the message box the user sees ends with one, as
        // later tests expect.
        try {
            mask.parse(typed);
            QFAIL("accepted");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("'%1' is not a valid date").arg(typed));
        }
    }

    // --- binding and cursors ---------------------------------------------------------

    void unboundGridShowsOnlyItsTitles()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.open();
        // The cursor is moved off the first row so that binding the grid again can prove it takes
        // its row from the dataset. A grid that just started at the top would show row 0.
        d.query.next();
        d.grid->setDataSource(nullptr);
        QCOMPARE(d.grid->model()->rowCount(), 0);
        QCOMPARE(d.grid->model()->headerData(kEvent, Qt::Horizontal).toString(),
                 QStringLiteral("Событие"));
        QVERIFY(d.grid->selectedField() == nullptr);
        // Keys in an unbound grid do nothing at all.
        pressKey(Qt::Key_Insert);
        // The dataset stands on its last row, where Down in a bound grid appends a row. The Browse
        // state below shows that neither this key nor Insert reached it.
        pressKey(Qt::Key_Down);
        settle();
        QCOMPARE(d.query.state(), db::DatasetState::Browse);

        d.grid->setDataSource(&d.source);
        QCOMPARE(d.grid->model()->rowCount(), 2);
        // Once bound again, the grid stands on the dataset's current row, 1, and in the first
        // column.
        QCOMPARE(d.grid->currentIndex().row(), 1);
        QCOMPARE(d.grid->selectedField()->fieldName(), QStringLiteral("data"));
    }

    void controlsLetGoOfADataSourceThatIsDestroyed()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.open();
        // A second source on the same query lets the test destroy what the controls are bound to
        // while the query stays open.
        auto source = std::make_unique<db::DataSource>();
        source->setDataset(&d.query);
        d.grid->setDataSource(source.get());
        d.navigator->setDataSource(source.get());
        d.memo->setDataSource(source.get());
        QCOMPARE(d.grid->model()->rowCount(), 2);
        QCOMPARE(d.enabledButtons(), QStringLiteral("0011111001"));
        QCOMPARE(d.memo->toPlainText(), QStringLiteral("a"));

        // Nobody unbinds the controls first. They have to notice the destruction themselves and go
        // back to their unbound look: no rows, no usable buttons, an empty memo that can't be
        // typed into.
        source.reset();
        QCOMPARE(d.grid->model()->rowCount(), 0);
        QCOMPARE(d.enabledButtons(), QStringLiteral("0000000000"));
        QCOMPARE(d.memo->toPlainText(), QString());
        QVERIFY(d.memo->isReadOnly());
        // The dataset goes on alone; none of them follows it any more.
        d.query.next();
        d.query.edit();
        d.query.fieldByName(QStringLiteral("sobyt")).setAsString(QStringLiteral("changed"));
        QCOMPARE(d.grid->model()->rowCount(), 0);
        QCOMPARE(d.enabledButtons(), QStringLiteral("0000000000"));
        QCOMPARE(d.memo->toPlainText(), QString());
    }

    // Tests both directions: the navigator moves the dataset and the grid follows, then a click
    // and keys in the grid move the dataset and the memo follows.
    void cellCursorAndDatasetCursorMoveTogether()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        d.open();
        QCOMPARE(d.grid->currentIndex(), d.grid->model()->index(0, kData));

        QTest::mouseClick(d.navigator->button(Nav::Next), Qt::LeftButton);
        QCOMPARE(d.grid->currentIndex().row(), 1);

        // The click is on another row and another column at once, so it must move the record and
        // also change the selected field.
        const QRect target = d.grid->visualRect(d.grid->model()->index(2, kTime));
        QTest::mouseClick(d.grid->viewport(), Qt::LeftButton, Qt::NoModifier, target.center());
        QCOMPARE(d.query.currentRow(), 2);
        QCOMPARE(d.grid->selectedField()->fieldName(), QStringLiteral("vremdezur"));
        QCOMPARE(d.memo->toPlainText(), QStringLiteral("c"));

        pressKey(Qt::Key_Up);
        QCOMPARE(d.query.currentRow(), 1);
        // Moving to another row keeps the column: the cursor goes from the time cell of row 2 to
        // the time cell of row 1.
        QCOMPARE(d.grid->currentIndex(), d.grid->model()->index(1, kTime));
        pressKey(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(d.query.currentRow(), 2);
        // Being on the last row is not enough for eof, which is raised by a move to the end.
        // Ctrl+End has to count as such a move, or the navigator would leave Next enabled.
        QVERIFY(d.query.eof());
    }

    void leavingAChangedRowPostsIt_data()
    {
        QTest::addColumn<int>("move");
        QTest::addColumn<int>("rowAfter");
        // Each case starts on row 1 of 3. Page Down also ends on row 2, because the short journal
        // fits in the grid. A key of 0 stands for the mouse click.
        QTest::newRow("down") << int(Qt::Key_Down) << 2;
        QTest::newRow("up") << int(Qt::Key_Up) << 0;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 2;
        QTest::newRow("mouse click on another row") << 0 << 2;
    }

    void leavingAChangedRowPostsIt()
    {
        QFETCH(int, move);
        QFETCH(int, rowAfter);
        Desk d({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        d.open();
        d.query.next();
        // Two steps right lead from the date to the event cell. Typing there opens the cell editor
        // and replaces the value, so "b" becomes "changed" and not "bchanged".
        pressKey(Qt::Key_Right);
        pressKey(Qt::Key_Right);
        typeText(QStringLiteral("changed"));
        QCOMPARE(d.query.state(), db::DatasetState::Edit);
        // The text is still in the editor: the dataset is already in Edit, but the database holds
        // the old value.
        QCOMPARE(d.storedEvents(), (QStringList{"a", "b", "c"}));

        if (move) {
            pressKey(move);
        } else {
            const QRect cell = d.grid->visualRect(d.grid->model()->index(2, kTime));
            QTest::mouseClick(d.grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        }
        settle();
        QCOMPARE(d.query.currentRow(), rowAfter);
        QCOMPARE(d.query.state(), db::DatasetState::Browse);
        // Leaving the row has to do two things in order: hand the editor's text to the field, then
        // post the record. If only the second happened, "b" would still be stored.
        QCOMPARE(d.storedEvents(), (QStringList{"a", "changed", "c"}));
        QCOMPARE(d.cell(1, kEvent), QStringLiteral("changed"));
        QVERIFY(shownTexts().isEmpty());
    }

    // --- the grid's keys -------------------------------------------------------------

    void downOnTheLastRowAppendsOneRow()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.open();
        // The first Down moves from "a" to "b", the last row; the second has no row to go to and
        // appends one.
        pressKey(Qt::Key_Down);
        pressKey(Qt::Key_Down);
        QCOMPARE(d.query.state(), db::DatasetState::Insert);
        QCOMPARE(d.query.recordCount(), 3);
        QCOMPARE(d.query.currentRow(), 2);
        QCOMPARE(d.grid->currentIndex().row(), 2);
        // An untouched new row at the end: Down keeps it, Up takes it back.
        pressKey(Qt::Key_Down);
        QCOMPARE(d.query.recordCount(), 3);
        pressKey(Qt::Key_Up);
        QCOMPARE(d.query.state(), db::DatasetState::Browse);
        QCOMPARE(d.query.recordCount(), 2);
        QCOMPARE(d.query.currentRow(), 1);
        // The new row existed only in the dataset, so the table has the same two rows as at the
        // start.
        QCOMPARE(d.install.count(QStringLiteral("zurnal")), 2);
    }

    // With no rows there is no current cell to move from, yet Down must still start a row and put
    // the cursor in its first cell.
    void downInAnEmptyJournalStartsTheFirstRow()
    {
        Desk d;
        d.open();
        pressKey(Qt::Key_Down);
        QCOMPARE(d.query.state(), db::DatasetState::Insert);
        QCOMPARE(d.grid->currentIndex(), d.grid->model()->index(0, kData));
    }

    void insertKeyInsertsAtTheCursor()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.open();
        pressKey(Qt::Key_Down);
        pressKey(Qt::Key_Insert);
        QCOMPARE(d.query.state(), db::DatasetState::Insert);
        // The new row takes the cursor's place, row 1, and "b" moves down to row 2, where an
        // append would have put the new row after it.
        QCOMPARE(d.query.currentRow(), 1);
        QCOMPARE(d.cell(1, kEvent), QString());
        QCOMPARE(d.cell(2, kEvent), QStringLiteral("b"));
        pressKey(Qt::Key_Right);
        pressKey(Qt::Key_Right);
        typeText(QStringLiteral("between"));
        QTest::mouseClick(d.navigator->button(Nav::Post), Qt::LeftButton);
        settle();
        QCOMPARE(d.query.state(), db::DatasetState::Browse);
        QCOMPARE(d.storedEvents(), (QStringList{"a", "b", "between"}));
    }

    // A typed value passes through three places: the editor while typing, the field on Enter, the
    // database on a post. The test looks at each of them after each step.
    void typedTextGoesToTheFieldOnEnterNotBefore()
    {
        Desk d({QStringLiteral("a")});
        d.open();
        pressKey(Qt::Key_Right);
        typeText(QStringLiteral("8-20"));
        QVERIFY(d.grid->cellEditor());
        // The first character puts the dataset into Edit, but the field keeps "t0" until Enter.
        QCOMPARE(d.query.state(), db::DatasetState::Edit);
        QCOMPARE(d.query.fieldByName(QStringLiteral("vremdezur")).asString(), QStringLiteral("t0"));
        pressKey(Qt::Key_Return);
        settle();
        QVERIFY(!d.grid->cellEditor());
        QCOMPARE(d.query.fieldByName(QStringLiteral("vremdezur")).asString(),
                 QStringLiteral("8-20"));
        // Enter ends the cell, not the record, so the table still has the old time.
        QCOMPARE(d.install.entries().at(0).vremdezur, QStringLiteral("t0"));
        // F2 opens the editor with the value the field holds now, while typing straight into a
        // cell starts from nothing.
        pressKey(Qt::Key_F2);
        QVERIFY(d.grid->cellEditor());
        QCOMPARE(d.grid->cellEditor()->text(), QStringLiteral("8-20"));
    }

    // Esc works on two levels. With an editor open it drops only that cell's text; with none open
    // it cancels the whole record.
    void escTakesBackTheTypingThenCancelsTheRow()
    {
        Desk d({QStringLiteral("a")});
        d.open();
        pressKey(Qt::Key_Right);
        pressKey(Qt::Key_Right);
        typeText(QStringLiteral("x"));
        // Enter hands "x" to the event field first, so the test can show that the first Esc leaves
        // other changed fields of the row alone.
        pressKey(Qt::Key_Return);
        settle();
        pressKey(Qt::Key_Left);
        typeText(QStringLiteral("typed"));
        pressKey(Qt::Key_Escape);
        QVERIFY(!d.grid->cellEditor());
        QCOMPARE(d.query.state(), db::DatasetState::Edit);
        QCOMPARE(d.query.fieldByName(QStringLiteral("vremdezur")).asString(), QStringLiteral("t0"));
        QCOMPARE(d.query.fieldByName(QStringLiteral("sobyt")).asString(), QStringLiteral("x"));
        // No editor is open now, so this Esc cancels the record and the event goes back from "x"
        // to "a".
        pressKey(Qt::Key_Escape);
        QCOMPARE(d.query.state(), db::DatasetState::Browse);
        QCOMPARE(d.cell(0, kEvent), QStringLiteral("a"));
    }

    void ctrlDeleteAsksFirst_data()
    {
        QTest::addColumn<MessageResult>("answer");
        QTest::addColumn<QStringList>("remaining");
        // The cursor stands on the second row when the key is pressed, so agreeing leaves "a"
        // alone.
        QTest::newRow("ok") << MessageResult::Ok << QStringList{"a"};
        QTest::newRow("cancel") << MessageResult::Cancel << QStringList{"a", "b"};
    }

    void ctrlDeleteAsksFirst()
    {
        QFETCH(MessageResult, answer);
        QFETCH(QStringList, remaining);
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.open();
        pressKey(Qt::Key_Down);
        // The answer must be waiting before the key is pressed, since the question is asked while
        // the key is being handled.
        ScriptedAnswers::push(answer);
        pressKey(Qt::Key_Delete, Qt::ControlModifier);
        settle();
        // Exactly one question may be asked. The cast gives both sides the same type, which
        // QCOMPARE requires.
        QCOMPARE(ScriptedAnswers::shown().size(), size_t(1));
        const app::ShownMessage& asked = ScriptedAnswers::shown().front();
        QCOMPARE(asked.text, QStringLiteral("Delete record?"));
        QCOMPARE(asked.kind, app::MessageKind::Confirmation);
        QCOMPARE(asked.buttons, app::MessageButton::Ok | app::MessageButton::Cancel);
        QCOMPARE(d.storedEvents(), remaining);
        QCOMPARE(d.grid->model()->rowCount(), remaining.size());
    }

    void anImpossibleDateIsRefusedAndNothingIsLost_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("commit");
        // Only digits are typed, as the mask supplies the separators. Enter, Tab and Down leave a
        // cell in different ways, so each of them has to be stopped by a bad date.
        for (const char* date : {"31022024", "00000000"}) {
            QTest::addRow("%s by Enter", date) << date << int(Qt::Key_Return);
            QTest::addRow("%s by Tab", date) << date << int(Qt::Key_Tab);
            QTest::addRow("%s by Down", date) << date << int(Qt::Key_Down);
        }
    }

    void anImpossibleDateIsRefusedAndNothingIsLost()
    {
        QFETCH(QString, typed);
        QFETCH(int, commit);
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.open();
        // The duty time is changed first, so the row holds an unposted value that the refused date
        // could lose.
        pressKey(Qt::Key_Right);
        typeText(QStringLiteral("8-20"));
        // Shift+Tab hands "8-20" to its field and moves one cell left, to the date.
        pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(d.grid->selectedField()->fieldName(), QStringLiteral("data"));
        typeText(typed);
        const QString shown = d.grid->cellEditor()->displayText();
        // The mask puts the slashes in: "31022024" is shown as "31/02/2024", and the error message
        // must quote it in that form.
        QCOMPARE(shown, typed.left(2) + '/' + typed.mid(2, 2) + '/' + typed.mid(4));

        ScriptedAnswers::push(MessageResult::Ok);
        pressKey(commit);
        settle();
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("'%1' is not a valid date.").arg(shown)});
        QCOMPARE(ScriptedAnswers::shown().front().kind, app::MessageKind::Error);
        // The row is still being edited, on the same cell, with everything typed.
        QCOMPARE(d.query.state(), db::DatasetState::Edit);
        QCOMPARE(d.query.currentRow(), 0);
        QCOMPARE(d.grid->currentIndex(), d.grid->model()->index(0, kData));
        QVERIFY(d.grid->cellEditor());
        QCOMPARE(d.grid->cellEditor()->displayText(), shown);
        // The value handed over earlier survives the refusal, the date field still has its first
        // value, 1 January 2024, and nothing has reached the table.
        QCOMPARE(d.query.fieldByName(QStringLiteral("vremdezur")).asString(),
                 QStringLiteral("8-20"));
        QCOMPARE(d.query.fieldByName(QStringLiteral("data")).asDateTime(),
                 db::naiveDateTime(QDate(2024, 1, 1)));
        QCOMPARE(d.install.entries().at(0).vremdezur, QStringLiteral("t0"));

        // A real date then goes through.
        pressKey(Qt::Key_Home);
        // Home puts the cursor at the first place of the mask, so the eight digits overwrite the
        // refused date from its start. 2024 is a leap year, which makes 29 February a real date.
        typeText(QStringLiteral("29022024"));
        pressKey(Qt::Key_Return);
        settle();
        QCOMPARE(d.query.fieldByName(QStringLiteral("data")).asDateTime(),
                 db::naiveDateTime(QDate(2024, 2, 29)));
        // So does a day whose midnight America/Santiago skips (this test also runs
        // under that zone).
        pressKey(Qt::Key_F2);
        pressKey(Qt::Key_Home);
        typeText(QStringLiteral("08092024"));
        pressKey(Qt::Key_Return);
        settle();
        QCOMPARE(d.query.fieldByName(QStringLiteral("data")).asDateTime(),
                 db::naiveDateTime(QDate(2024, 9, 8)));
        // Up to here the good dates were only in the field. This post writes the row, and the
        // stored text shows midnight of the chosen day even in a zone where that hour does not
        // exist.
        d.query.post();
        QCOMPARE(d.install.entries().at(0).data, QStringLiteral("2024-09-08 00:00:00"));
        // The one message is still the first refusal, so neither good date raised another.
        QCOMPARE(ScriptedAnswers::shown().size(), size_t(1));
    }

    void aBlankDateCellClearsTheDate()
    {
        Desk d({QStringLiteral("a")});
        d.open();
        // F2 opens the date with its value, and selecting all and deleting leaves just the blank
        // mask. Enter accepts that as "no date", so the post stores an empty value without a
        // message.
        pressKey(Qt::Key_F2);
        pressKey(Qt::Key_A, Qt::ControlModifier);
        pressKey(Qt::Key_Delete);
        pressKey(Qt::Key_Return);
        QTest::mouseClick(d.navigator->button(Nav::Post), Qt::LeftButton);
        settle();
        QVERIFY(shownTexts().isEmpty());
        QCOMPARE(d.install.entries().at(0).data, QString());
    }

    // ...for another control; the memo beside the grid shows the same rows, and what
    // is typed there goes into the new row.
    void unchangedInsertGoesWhenTheFocusLeaves_data()
    {
        // The last column is the number of rows at the end: 1 means the inserted row was taken
        // back, 2 that it stayed. The journal starts with one row.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("toTheMemo");
        QTest::addColumn<int>("rows");
        QTest::newRow("untouched") << QString() << false << 1;
        QTest::newRow("typed into") << "x" << false << 2;
        QTest::newRow("untouched, to the memo") << QString() << true << 2;
    }

    void unchangedInsertGoesWhenTheFocusLeaves()
    {
        QFETCH(QString, typed);
        QFETCH(bool, toTheMemo);
        QFETCH(int, rows);
        Desk d({QStringLiteral("a")});
        d.open();
        pressKey(Qt::Key_Insert);
        pressKey(Qt::Key_Right);
        // An empty text types nothing, so in those cases the new row is still unchanged when the
        // focus moves.
        typeText(typed);
        // Another window coming up is not the focus leaving the grid.
        QWidget other;
        // The other window needs a control that can take the focus, or the grid might not lose it
        // and the check below would prove nothing.
        auto* field = new QLineEdit(&other);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        field->setFocus();
        QCOMPARE(QApplication::focusWidget(), field);
        settle();
        // Even an untouched new row stays when the user only switches windows: one old row and one
        // new.
        QCOMPARE(d.query.recordCount(), 2);
        d.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&d.window));
        // On return the focus may be in the grid itself or in its cell editor, which is a child of
        // the grid. Either counts as still being in the grid.
        QVERIFY(d.grid->isAncestorOf(QApplication::focusWidget()) || d.grid->hasFocus());

        if (toTheMemo) {
            // Focus going to the memo must not remove the untouched row, or the text typed next
            // would land in the old record.
            QTest::mouseClick(d.memo->viewport(), Qt::LeftButton);
            QVERIFY(d.memo->hasFocus());
            typeText(QStringLiteral("memo"));
            QCOMPARE(d.query.state(), db::DatasetState::Insert);
            // The new row stands where Insert put it, before the old one.
            QCOMPARE(d.cell(0, kEvent), QStringLiteral("memo"));
            QCOMPARE(d.cell(1, kEvent), QStringLiteral("a"));
        } else {
            d.elsewhere->setFocus();
        }
        settle();
        // Checked in the dataset and in the model, since the view has to drop the row along with
        // the data.
        QCOMPARE(d.query.recordCount(), rows);
        QCOMPARE(d.grid->model()->rowCount(), rows);
    }

    void tabWalksTheCellsAsTheyStand()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.open();
        // The event column dragged to the front.
        dragSection(d.grid->horizontalHeader(), 2, 0);
        // fieldNameAt() counts displayed positions, so after the drag position 0 is the event,
        // followed by the date and the time.
        QCOMPARE(d.grid->columns().fieldNameAt(0), QStringLiteral("sobyt"));
        QStringList walked;
        // Six records for five cells: the walk starts on the date, which kept the cursor when the
        // event was dragged in front of it, so the event cell of the first row is never visited.
        // The fifth Tab leaves the grid from its last cell, so the sixth record repeats the fifth.
        for (int i = 0; i < 6; ++i) {
            walked << QStringLiteral("%1:%2")
                          .arg(d.query.currentRow())
                          .arg(d.grid->selectedField()->fieldName());
            pressKey(Qt::Key_Tab);
        }
        QCOMPARE(walked, (QStringList{"0:data", "0:vremdezur", "1:sobyt", "1:data", "1:vremdezur",
                                      "1:vremdezur"}));
        // Past the last cell the focus goes on to the next control.
        QVERIFY(!d.grid->hasFocus());
        // Tab on the last cell must not append a row, though Down on the last row does.
        QCOMPARE(d.query.recordCount(), 2);
    }

    void keyUpComesFromTheGridAndItsCellEditor()
    {
        Desk d({QStringLiteral("a")});
        d.open();
        // The signal has to come for keys released in the grid and in its cell editor alike, since
        // the editor takes the focus once typing starts.
        QSignalSpy spy(d.grid, &widgets::DbGrid::keyUp);
        pressKey(Qt::Key_Right);
        typeText(QStringLiteral("z"));
        QVERIFY(d.grid->cellEditor() && d.grid->cellEditor()->hasFocus());
        pressKey(Qt::Key_F10);
        // A release alone, with no press before it, sent straight to the focused editor. It is the
        // fourth signal after Right, the typed "z" and F10.
        QTest::sendKeyEvent(QTest::Release, QApplication::focusWidget(), Qt::Key_Z, "z",
                            Qt::NoModifier);
        QCOMPARE(spy.size(), 4);
        QCOMPARE(spy.at(0).at(0).toInt(), int(Qt::Key_Right));
        QCOMPARE(spy.at(2).at(0).toInt(), int(Qt::Key_F10));
        // A held key repeats its press, not its release.
        QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"), true);
        QApplication::sendEvent(QApplication::focusWidget(), &repeat);
        QCOMPARE(spy.size(), 4);
        // With the focus outside the grid, key releases are no longer its business.
        d.elsewhere->setFocus();
        pressKey(Qt::Key_A);
        QCOMPARE(spy.size(), 4);
    }

    // --- columns by position ----------------------------------------------------------

    void columnWidthsGoByPosition_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("drawn");
        // A width of -1 means "leave as is", so the starting 80 stays. Zero and other negative
        // numbers hide the column but are kept as given: -7 is read back as -7 while the header
        // draws 0.
        QTest::newRow("wider") << 150 << 150 << true << 150;
        QTest::newRow("one pixel") << 1 << 1 << true << 1;
        QTest::newRow("minus one leaves it") << -1 << 80 << true << 80;
        QTest::newRow("zero hides") << 0 << 0 << false << 0;
        QTest::newRow("negative hides") << -7 << -7 << false << 0;
    }

    void columnWidthsGoByPosition()
    {
        QFETCH(int, width);
        QFETCH(int, stored);
        QFETCH(bool, visible);
        QFETCH(int, drawn);
        Desk d({QStringLiteral("a")});
        d.open();
        QHeaderView* header = d.grid->horizontalHeader();
        // After the drag the date is at position 2, although its model column is still 0. Had
        // setWidthAt() taken a model column, it would have changed the event column.
        dragSection(header, 0, 2);
        QCOMPARE(d.grid->columns().fieldNameAt(2), QStringLiteral("data"));

        d.grid->columns().setWidthAt(2, width);
        QCOMPARE(d.grid->columns().widthAt(2), stored);
        QCOMPARE(d.grid->columns().isVisibleAt(2), visible);
        // The header is asked by model column, the columns object by position. The other two
        // sections must keep 100 and 200, which shows that the right column was hit.
        QCOMPARE(header->sectionSize(kData), drawn);
        QCOMPARE(header->sectionSize(kTime), 100);
        QCOMPARE(header->sectionSize(kEvent), 200);
        // Shown again at a width.
        d.grid->columns().setWidthAt(2, 60);
        // A hidden column comes back as soon as it is given a positive width.
        QVERIFY(d.grid->columns().isVisibleAt(2));
        QCOMPARE(header->sectionSize(kData), 60);
    }

    // --- the navigator ---------------------------------------------------------------

    void navigatorEnablesButtonsByState_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("steps");
        // first prior next last insert delete edit post cancel refresh
        QTest::addColumn<QString>("enabled");
        QTest::newRow("closed") << 2 << "close"
                                << "0000000000";
        // With no rows there is nowhere to move and nothing to delete, but insert, edit and
        // refresh can still be used.
        QTest::newRow("empty") << 0 << ""
                               << "0000101001";
        QTest::newRow("opened at the first row") << 3 << ""
                                                 << "0011111001";
        QTest::newRow("in the middle") << 3 << "next"
                                       << "1111111001";
        QTest::newRow("at the last row") << 3 << "last"
                                         << "1100111001";
        // The first prior only returns to row 0; the second one, which can't go further, is what
        // turns First and Prior off.
        QTest::newRow("prior on the first row") << 3 << "next prior prior"
                                                << "0011111001";
        // A single row is first and last at once. When opened it counts as the beginning, so Next
        // is on; after next() fails to move it counts as the end, and the pairs swap.
        QTest::newRow("one row, moved past it") << 1 << "next"
                                                << "1100111001";
        // Keys in the grid move the cursor without the navigator's help: Up on the
        // first row only reaches the beginning, and the bar must still hear of it.
        QTest::newRow("Up in the grid past the first row") << 3 << "next gridup gridup"
                                                           << "0011111001";
        // While a record is being changed, Post and Cancel come on and Edit goes off. Moving stays
        // possible, because leaving the row posts it.
        QTest::newRow("editing") << 3 << "next edit"
                                 << "1111110111";
        QTest::newRow("inserting") << 3 << "next insert"
                                   << "1111110111";
        QTest::newRow("inserting into an empty one") << 0 << "insert"
                                                     << "1111110111";
        // The query stays open here; a disabled source is enough to turn all buttons off.
        QTest::newRow("disabled source") << 3 << "disable"
                                         << "0000000000";
    }

    void navigatorEnablesButtonsByState()
    {
        QFETCH(int, rows);
        QFETCH(QString, steps);
        QFETCH(QString, enabled);
        QStringList events;
        for (int i = 0; i < rows; ++i)
            events << QString::number(i);
        Desk d(events);
        d.open();
        // Each case first checks the state just after opening, so the steps that follow start from
        // a known point.
        QCOMPARE(d.enabledButtons(),
                 rows ? QStringLiteral("0011111001") : QStringLiteral("0000101001"));
        const QHash<QString, Nav::Button> buttons{{"next", Nav::Next},
                                                  {"prior", Nav::Prior},
                                                  {"last", Nav::Last},
                                                  {"edit", Nav::Edit},
                                                  {"insert", Nav::Insert}};
        // An empty list of steps gives no passes, so those cases check the freshly opened state
        // once more. Words other than close, disable and gridup are looked up as buttons and
        // clicked.
        for (const QString& step : steps.split(' ', Qt::SkipEmptyParts)) {
            if (step == "close")
                d.query.close();
            else if (step == "disable")
                d.source.setEnabled(false);
            else if (step == "gridup")
                QTest::keyClick(d.grid, Qt::Key_Up);
            else
                QTest::mouseClick(d.navigator->button(buttons.value(step)), Qt::LeftButton);
        }
        QCOMPARE(d.enabledButtons(), enabled);
        QVERIFY(shownTexts().isEmpty());
    }

    void navigatorButtonsDoTheirOperations()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        d.open();
        auto click = [&](Nav::Button b) {
            QTest::mouseClick(d.navigator->button(b), Qt::LeftButton);
            settle();
        };
        click(Nav::Last);
        QCOMPARE(d.query.currentRow(), 2);
        click(Nav::Prior);
        QCOMPARE(d.query.currentRow(), 1);
        click(Nav::First);
        QCOMPARE(d.query.currentRow(), 0);
        click(Nav::Edit);
        QCOMPARE(d.query.state(), db::DatasetState::Edit);
        click(Nav::Cancel);
        QCOMPARE(d.query.state(), db::DatasetState::Browse);
        // The row is changed behind the query's back, so the new text can appear only if Refresh
        // reads the journal again.
        d.install.exec(
            QStringLiteral("UPDATE zurnal SET sobyt = 'from elsewhere' WHERE sobyt = 'a'"));
        click(Nav::Refresh);
        QCOMPARE(d.cell(0, kEvent), QStringLiteral("from elsewhere"));
        QVERIFY(shownTexts().isEmpty());
        // The hints are the form's to give.
        d.navigator->setHints({QStringLiteral("first"), QStringLiteral("prior")});
        QCOMPARE(d.navigator->button(Nav::Prior)->toolTip(), QStringLiteral("prior"));
        // The hints go to the buttons in order. Only two are given, so Refresh, the last button,
        // gets no tooltip.
        QCOMPARE(d.navigator->button(Nav::Refresh)->toolTip(), QString());
        d.navigator->setShowHints(false);
        QCOMPARE(d.navigator->button(Nav::Prior)->toolTip(), QString());
        // A screen reader hears the hint, shown or not, or else what the button does.
        QCOMPARE(d.navigator->button(Nav::Prior)->accessibleName(), QStringLiteral("prior"));
        QCOMPARE(d.navigator->button(Nav::Refresh)->accessibleName(),
                 QStringLiteral("Обновить данные"));
        // Tab reaches the buttons; a click never takes the focus from the grid.
        QCOMPARE(d.navigator->button(Nav::First)->focusPolicy(), Qt::TabFocus);
    }

    void navigatorDeleteAsksFirst_data()
    {
        QTest::addColumn<MessageResult>("answer");
        QTest::addColumn<QStringList>("remaining");
        // The dataset is on its first row after opening, so agreeing removes "a".
        QTest::newRow("ok") << MessageResult::Ok << QStringList{"b"};
        QTest::newRow("cancel") << MessageResult::Cancel << QStringList{"a", "b"};
    }

    void navigatorDeleteAsksFirst()
    {
        QFETCH(MessageResult, answer);
        QFETCH(QStringList, remaining);
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.open();
        ScriptedAnswers::push(answer);
        QTest::mouseClick(d.navigator->button(Nav::Delete), Qt::LeftButton);
        settle();
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Delete record?")});
        QCOMPARE(d.storedEvents(), remaining);
    }

    // In each case text is still in the open cell editor when something else acts on the record.
    // It has to reach the field before the record is posted, moved or read again.
    void whatTheOpenCellHoldsIsHandedOverFirst_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("navigator post") << "post";
        QTest::newRow("navigator next") << "next";
        QTest::newRow("navigator refresh") << "refresh";
        QTest::newRow("a post from code") << "code";
    }

    void whatTheOpenCellHoldsIsHandedOverFirst()
    {
        QFETCH(QString, how);
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        d.open();
        pressKey(Qt::Key_Right);
        pressKey(Qt::Key_Right);
        typeText(QStringLiteral("typed"));
        // Makes sure that the text is still in an editor with no Enter pressed; otherwise the test
        // would pass without the hand-over.
        QVERIFY(d.grid->cellEditor() && d.grid->cellEditor()->hasFocus());
        if (how == "post")
            QTest::mouseClick(d.navigator->button(Nav::Post), Qt::LeftButton);
        else if (how == "next")
            QTest::mouseClick(d.navigator->button(Nav::Next), Qt::LeftButton);
        else if (how == "refresh")
            QTest::mouseClick(d.navigator->button(Nav::Refresh), Qt::LeftButton);
        else
            d.query.post();
        settle();
        QVERIFY(shownTexts().isEmpty());
        QCOMPARE(d.query.state(), db::DatasetState::Browse);
        // All four ways end with the record stored and not merely left in Edit. The post from code
        // goes past the navigator and the keys, so the grid has to answer the dataset itself.
        QCOMPARE(d.storedEvents(), (QStringList{"typed", "b"}));
    }

    // The open cell holds a date that can't be accepted, so the hand-over fails and the post must
    // not go on without it: the user sees the reason, the record stays in Edit and the table keeps
    // the old date.
    void navigatorReportsARefusedPost()
    {
        Desk d({QStringLiteral("a")});
        d.open();
        pressKey(Qt::Key_F2);
        typeText(QStringLiteral("31022024"));
        ScriptedAnswers::push(MessageResult::Ok);
        QTest::mouseClick(d.navigator->button(Nav::Post), Qt::LeftButton);
        settle();
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("'31/02/2024' is not a valid date.")});
        QCOMPARE(d.query.state(), db::DatasetState::Edit);
        QCOMPARE(d.install.entries().at(0).data, QStringLiteral("2024-01-01 00:00:00"));
    }

    // --- the memo --------------------------------------------------------------------

    void memoShowsAndEditsTheCurrentRowsField()
    {
        Desk d({QStringLiteral("a"), QStringLiteral("b")});
        // The query is not open yet, so there is no field to edit.
        QVERIFY(d.memo->isReadOnly());
        d.open();
        QVERIFY(!d.memo->isReadOnly());
        QCOMPARE(d.memo->toPlainText(), QStringLiteral("a"));
        pressKey(Qt::Key_Down);
        QCOMPARE(d.memo->toPlainText(), QStringLiteral("b"));

        d.memo->setFocus();
        d.memo->moveCursor(QTextCursor::End);
        // Unlike a grid cell, the memo passes each change to the field at once, with no Enter: "b"
        // becomes "bcd" there and in the grid's cell.
        typeText(QStringLiteral("cd"));
        QCOMPARE(d.query.state(), db::DatasetState::Edit);
        QCOMPARE(d.query.fieldByName(QStringLiteral("sobyt")).asString(), QStringLiteral("bcd"));
        QCOMPARE(d.cell(1, kEvent), QStringLiteral("bcd"));

        // The field cuts to its size; the memo shows what the field holds.
        d.memo->insertPlainText(QString(300, QLatin1Char('x')));
        // 3 characters and 300 more make 303, which the field cuts to 255. The memo has to take
        // the cut text back, or it would show characters that are never stored.
        QCOMPARE(d.memo->toPlainText().size(), 255);
        QCOMPARE(d.query.fieldByName(QStringLiteral("sobyt")).asString().size(), 255);

        QTest::mouseClick(d.navigator->button(Nav::Post), Qt::LeftButton);
        settle();
        QCOMPARE(d.storedEvents().at(1).size(), 255);
        d.query.close();
        QCOMPARE(d.memo->toPlainText(), QString());
        QVERIFY(d.memo->isReadOnly());
    }

    void aValueLongerThanAnyFieldShowsItsBeginningAndStaysWhole()
    {
        // Written by another tool: an event of about a million characters.
        Desk d({QStringLiteral("short")});
        // 15 characters repeated 70,000 times make 1,050,000, far above both the field's size of
        // 255 and the display limit.
        const QString huge = QStringLiteral("долгое событие ").repeated(70000);
        d.install.exec(QStringLiteral("UPDATE zurnal SET sobyt = ?"), {huge});
        d.open();
        QCOMPARE(d.memo->toPlainText(), huge.left(widgets::ShownTextLimit));
        QCOMPARE(d.cell(0, kEvent), huge.left(widgets::ShownTextLimit));
        // Only what is shown is shortened. The field gives back the whole value, as its size
        // limits what is set and not what is read.
        QCOMPARE(d.query.fieldByName(QStringLiteral("sobyt")).asString(), huge);

        // Another field of the row is edited and stored: the event is not cut.
        pressKey(Qt::Key_Right);
        typeText(QStringLiteral("8-20"));
        pressKey(Qt::Key_Return);
        QTest::mouseClick(d.navigator->button(Nav::Post), Qt::LeftButton);
        settle();
        QVERIFY(shownTexts().isEmpty());
        QCOMPARE(d.query.state(), db::DatasetState::Browse);
        const TempInstall::Entry stored = d.install.entries().at(0);
        QCOMPARE(stored.vremdezur, QStringLiteral("8-20"));
        // The post must not write the shortened text of the memo or the cell back into the record.
        // That would lose most of the event without any edit to it.
        QCOMPARE(stored.sobyt, huge);
        QCOMPARE(d.memo->toPlainText(), huge.left(widgets::ShownTextLimit));
    }

    void aCharacterAtTheCellsLengthLimitIsNeverSplit()
    {
        Desk d({QStringLiteral("a")});
        d.open();
        pressKey(Qt::Key_Right);                            // the duty time: 50 characters
        const QString emoji = QStringLiteral("\U0001F600"); // two UTF-16 units
        // 49 of the 50 places are taken, so one is left, half of what the emoji needs. A plain cut
        // at 50 units would store half a character.
        typeText(QString(49, QLatin1Char('x')));
        QLineEdit* editor = d.grid->cellEditor();
        QVERIFY(editor);
        // Typed or pasted as the 50th unit, it has no room: it is left out whole.
        pressKey(Qt::Key_unknown, Qt::NoModifier, emoji);
        QCOMPARE(editor->text(), QString(49, QLatin1Char('x')));
        // Pasting reaches the editor by another way than typing, so the limit is checked there
        // too.
        QGuiApplication::clipboard()->setText(emoji);
        pressKey(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(editor->text(), QString(49, QLatin1Char('x')));
        // As the 49th and 50th it fits, and is stored as typed.
        pressKey(Qt::Key_Backspace);
        pressKey(Qt::Key_unknown, Qt::NoModifier, emoji);
        // 48 + 2 = 50 units, just the limit.
        QCOMPARE(editor->text(), QString(48, QLatin1Char('x')) + emoji);
        pressKey(Qt::Key_Return);
        QTest::mouseClick(d.navigator->button(Nav::Post), Qt::LeftButton);
        settle();
        QVERIFY(shownTexts().isEmpty());
        QCOMPARE(d.install.entries().at(0).vremdezur, QString(48, QLatin1Char('x')) + emoji);
    }

    void typingIntoTheMemoOfAnEmptyJournalStartsARow()
    {
        Desk d;
        d.open();
        // There is no current record to edit, so the first character has to start an insert.
        d.memo->setFocus();
        typeText(QStringLiteral("first"));
        QCOMPARE(d.query.state(), db::DatasetState::Insert);
        // The new row's field begins empty. Starting it must not wipe or drop the character that
        // caused it, so the whole word has to be there.
        QCOMPARE(d.memo->toPlainText(), QStringLiteral("first"));
        QCOMPARE(d.cell(0, kEvent), QStringLiteral("first"));
    }
};

// The class is defined in a .cpp file, so the code moc generates for Q_OBJECT has to be included
// here, after the class.
LOVENTAR_TEST_MAIN(TestDbGrid)
#include "test_dbgrid.moc"
