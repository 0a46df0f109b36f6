// The end of a long result before the rows between: last(), append() and a grid's
// Ctrl+End or scroll bar dragged to the bottom while the rest is still being read,
// and what must still hold meanwhile (one snapshot, posts, refresh, count, locate,
// the current row).

#include "TempInstall.h"
#include "TestMain.h"
#include "db/Connection.h"
#include "db/DataSource.h"
#include "db/Query.h"
#include "widgets/DbGrid.h"
#include "widgets/DbNavigator.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using testsupport::TempInstall;

namespace {

constexpr int Rows = 10000; // many slices of the background reading, several server batches
constexpr int FirstRows = 20;

QString eventOf(int i)
{
    return QStringLiteral("запись %1").arg(i);
}

// A journal of Rows entries, six a day, oldest first, and the program's query over it.
struct Journal
{
    TempInstall install;
    std::unique_ptr<db::Connection> connection;
    db::Query query;

    Journal()
    {
        QList<TempInstall::Entry> rows;
        for (int i = 0; i < Rows; ++i)
            rows.append({0, db::toIsoText(db::naiveDateTime(QDate(2020, 1, 1).addDays(i / 6))),
                         QStringLiteral("8-20"), eventOf(i), QStringLiteral("ivanov")});
        install.addEntries(rows);
        connection = install.connect();
        query.setObjectName(QStringLiteral("QueryZur"));
        query.setConnection(connection.get());
        query.addSql(QStringLiteral("select * from zurnal order by data"));
        query.addField(QStringLiteral("data"), db::FieldKind::DateTime);
        query.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        query.addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
        query.addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);
        query.setBackgroundFetch(FirstRows);
    }
    db::Field& f(const char* name) { return query.fieldByName(QString::fromLatin1(name)); }
    QString event(int row) const { return query.valueAt(row, 2).toString(); }
    QString current() const { return event(query.currentRow()); }
    // Another session commits a new entry dated `date`.
    void commitElsewhere(const QString& date, const QString& event) const
    {
        install.exec(QStringLiteral("INSERT INTO zurnal (data, vremdezur, sobyt, users_login) "
                                    "VALUES (?, 'x', ?, 'petrov')"),
                     {date, event});
    }
    // Every row, read to the end.
    QStringList all()
    {
        QStringList events;
        for (int r = 0; r < query.recordCount(); ++r)
            events << event(r);
        return events;
    }
    QStringList engineOrder() const
    {
        QStringList events;
        for (const auto& row :
             install.select(QStringLiteral("select * from zurnal order by data, rowid")))
            events << row[2].toString();
        return events;
    }
};

// How a user goes to the end of the grid.
enum class Way
{
    Key,
    Navigator,
    ScrollBar
};

QStringList expectedEvents()
{
    QStringList events;
    for (int i = 0; i < Rows; ++i)
        events << eventOf(i);
    return events;
}

} // namespace

class TestDbLastRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // last() while the rest is still to come: the newest rows of the opening moment
    // at once, and the rows between go in before them as they are read, the cursor
    // staying on its row. Moving up from the end reads backwards; count and locate
    // read every row and find them in their places.
    void lastShowsTheNewestRowsOfTheSnapshotWhileTheRestIsRead()
    {
        Journal j;
        QSignalSpy fetched(&j.query, &db::Dataset::rowsFetched);
        j.query.open();
        QVERIFY(j.query.isFetching());
        j.commitElsewhere(QStringLiteral("2099-01-01 00:00:00"), QStringLiteral("позже"));

        j.query.last();
        QVERIFY(j.query.isFetching());
        QVERIFY(j.query.loadedCount() < Rows);
        QVERIFY(j.query.eof());
        QCOMPARE(j.query.currentRow(), j.query.loadedCount() - 1);
        QCOMPARE(j.current(), eventOf(Rows - 1)); // not the row committed after the opening
        QCOMPARE(j.f("sobyt").asString(), eventOf(Rows - 1));
        QCOMPARE(j.event(0), eventOf(0));
        QCOMPARE(j.event(FirstRows - 1), eventOf(FirstRows - 1));

        // Up from the end, past the rows read ahead: each row the one before, read
        // backwards, never the first rows' last one.
        for (int back = 1; back <= 3 * FirstRows; ++back) {
            j.query.prior();
            QCOMPARE(j.current(), eventOf(Rows - 1 - back));
        }
        QVERIFY(j.query.isFetching());
        const int onRow = Rows - 1 - 3 * FirstRows;

        // The rest arrives; every batch goes in before the end, each row once, the
        // cursor moving on with its row.
        fetched.clear();
        const int loaded = j.query.loadedCount();
        QTRY_VERIFY_WITH_TIMEOUT(!j.query.isFetching(), 60000);
        QVERIFY(!fetched.isEmpty());
        int arrived = 0;
        for (const auto& batch : fetched) {
            QVERIFY(batch.at(0).toInt() >= FirstRows);
            QVERIFY(batch.at(1).toInt() < Rows - FirstRows);
            arrived += batch.at(1).toInt() - batch.at(0).toInt() + 1;
        }
        QCOMPARE(arrived, Rows - loaded);
        QCOMPARE(j.current(), eventOf(onRow));
        QCOMPARE(j.query.currentRow(), onRow);
        QCOMPARE(j.all(), expectedEvents());
        QCOMPARE(j.query.recordCount(), Rows);
    }

    // Where the two readings meet, each row comes once: whichever side reaches the
    // other, at any moment of the reading in order (while the first rows are all
    // there is, half-way, or with only a few rows left between).
    void theTwoReadingsMeetAtEveryRowOnce_data()
    {
        QTest::addColumn<int>("readFirst");
        QTest::addColumn<int>("upwards");
        QTest::newRow("up to the first rows") << FirstRows << Rows;
        QTest::newRow("in order to the end") << Rows << 0;
        QTest::newRow("both half-way") << Rows / 2 << Rows / 2;
        QTest::newRow("a few rows between") << Rows - FirstRows - 5 << FirstRows + 10;
    }
    void theTwoReadingsMeetAtEveryRowOnce()
    {
        QFETCH(int, readFirst);
        QFETCH(int, upwards);
        Journal j;
        j.query.open();
        // The reading in order goes as far as a move needs.
        j.query.moveTo(std::min(readFirst, Rows) - 1);
        j.query.last();
        for (int back = 0; back < upwards && !j.query.bof(); ++back)
            j.query.prior();
        QCOMPARE(j.all(), expectedEvents());
        QVERIFY(!j.query.isFetching());
    }

    // Changes while the rows between are still to come: an edit of a row read ahead,
    // an append, a delete, then a refresh on the end; each is in the file at once,
    // nothing is read twice or lost, and the refresh keeps the cursor on its row
    // without waiting for the rows between.
    void postsAndRefreshWhileTheRowsBetweenAreStillToCome()
    {
        Journal j;
        j.query.open();
        j.query.last();
        QVERIFY(j.query.isFetching());

        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("исправлено"));
        j.query.post();
        j.query.prior();
        const QString removed = j.current();
        j.query.remove();
        j.query.append();
        j.f("data").setAsDateTime(db::naiveDateTime(QDate(2100, 1, 1)));
        j.f("sobyt").setAsString(QStringLiteral("новая"));
        j.query.post();
        QVERIFY(j.query.isFetching());
        QCOMPARE(j.query.currentRow(), j.query.loadedCount() - 1);
        QCOMPARE(j.current(), QStringLiteral("новая"));
        QCOMPARE(j.install.count(QStringLiteral("zurnal")), Rows);

        // A refresh on the end, another session's newer entry committed before it:
        // the new snapshot's end comes ahead again, the cursor on its row.
        j.commitElsewhere(QStringLiteral("2101-01-01 00:00:00"), QStringLiteral("чужая"));
        j.query.refresh();
        QVERIFY(j.query.isFetching());
        QCOMPARE(j.current(), QStringLiteral("новая"));
        QCOMPARE(j.event(j.query.loadedCount() - 1), QStringLiteral("чужая"));

        // Counting and locating read the rest; the rows are the file's, in its order.
        QVERIFY(j.query.locate(QStringLiteral("sobyt"), eventOf(Rows / 2)));
        QVERIFY(!j.query.isFetching());
        QStringList wanted = expectedEvents();
        wanted[Rows - 1] = QStringLiteral("исправлено");
        wanted.removeOne(removed);
        wanted << QStringLiteral("новая") << QStringLiteral("чужая");
        QCOMPARE(j.all(), wanted);
        QCOMPARE(j.all(), j.engineOrder());
        QCOMPARE(j.query.currentRow(), wanted.indexOf(eventOf(Rows / 2)));
    }

    // Deleting from the end, more rows than were read ahead: each time the cursor is
    // on the row that was before, never on the first rows' last one.
    void deletingFromTheEndReachesFurtherBack()
    {
        Journal j;
        j.query.open();
        j.query.last();
        const int removed = FirstRows + 10;
        for (int k = 0; k < removed; ++k) {
            QCOMPARE(j.current(), eventOf(Rows - 1 - k));
            j.query.remove();
            QVERIFY(j.query.eof());
        }
        QCOMPARE(j.current(), eventOf(Rows - 1 - removed));
        QCOMPARE(j.all(), expectedEvents().mid(0, Rows - removed));
    }

    // An edit on the end left unposted while the rows between go in before it: the
    // buffer stays with its row, and the post writes that row.
    void anEditOnTheEndFollowsItsRowWhileRowsGoInBeforeIt()
    {
        Journal j;
        j.query.open();
        j.query.last();
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("правка"));
        QTRY_VERIFY_WITH_TIMEOUT(!j.query.isFetching(), 60000);
        QCOMPARE(j.query.currentRow(), Rows - 1);
        QCOMPARE(j.current(), QStringLiteral("правка"));
        j.query.post();
        QCOMPARE(j.engineOrder().last(), QStringLiteral("правка"));
        QCOMPARE(j.all().last(), QStringLiteral("правка"));
    }

    // The grid: Ctrl+End, the navigator's last button and the scroll bar dragged to the
    // bottom show the newest rows while the rest is read, and the view stays on them
    // as rows go in above. The first two also move the cursor there.
    void theGridShowsTheEndAtOnceAndStaysThere_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("Ctrl+End") << int(Way::Key);
        QTest::newRow("the navigator's last button") << int(Way::Navigator);
        QTest::newRow("scroll bar dragged to the bottom") << int(Way::ScrollBar);
    }
    void theGridShowsTheEndAtOnceAndStaysThere()
    {
        QFETCH(int, way);
        const bool movesCursor = way != int(Way::ScrollBar);
        Journal j;
        db::DataSource source;
        source.setDataset(&j.query);
        QWidget window;
        auto* grid = new widgets::DbGrid(&window);
        auto* navigator = new widgets::DbNavigator(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        layout->addWidget(navigator);
        grid->columns().add(QStringLiteral("data"), QStringLiteral("Дата"), 80);
        grid->columns().add(QStringLiteral("sobyt"), QStringLiteral("Событие"), 200);
        grid->setDataSource(&source);
        navigator->setDataSource(&source);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        grid->setFocus();
        // Opened with nothing in between: the event loop would read on.
        j.query.open();
        QVERIFY(j.query.isFetching());

        const int rowOfLast = [&] {
            if (way == int(Way::Key)) {
                QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
            } else if (way == int(Way::Navigator)) {
                QTest::mouseClick(navigator->button(widgets::DbNavigator::Last), Qt::LeftButton);
            } else {
                QScrollBar* bar = grid->verticalScrollBar();
                bar->setSliderDown(true);
                bar->setSliderPosition(bar->maximum());
                bar->setSliderDown(false);
            }
            return grid->model()->rowCount() - 1;
        }();
        QVERIFY(j.query.isFetching());
        auto lastShown = [grid] {
            const int row = grid->model()->rowCount() - 1;
            return grid->viewport()->rect().contains(
                grid->visualRect(grid->model()->index(row, 1)));
        };
        QVERIFY(lastShown());
        QCOMPARE(grid->model()->index(rowOfLast, 1).data().toString(), eventOf(Rows - 1));
        if (movesCursor)
            QCOMPARE(grid->currentIndex().row(), rowOfLast);

        QTRY_VERIFY_WITH_TIMEOUT(!j.query.isFetching(), 60000);
        QCOMPARE(grid->model()->rowCount(), Rows);
        QVERIFY(lastShown());
        if (movesCursor) {
            QCOMPARE(grid->currentIndex().row(), Rows - 1);
            QCOMPARE(j.query.currentRow(), Rows - 1);
        }
        for (int r = 0; r < Rows; r += 97)
            QCOMPARE(grid->model()->index(r, 1).data().toString(), eventOf(r));
    }
};

LOVENTAR_TEST_MAIN(TestDbLastRows)
#include "test_dblastrows.moc"
