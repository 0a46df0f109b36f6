// The row store's memory across re-opens: a store takes the blocks of one that went
// (its own rows kept), gives back what it does not use, and tells whether two
// stores begin with the same rows.

#include "TestMain.h"
#include "db/RowStore.h"

namespace {

const std::vector<db::FieldKind> Kinds{db::FieldKind::DateTime, db::FieldKind::Text};

// Rows first..first+count-1: a canonical date, and a text of varying length (NULL
// every seventh row).
void fill(db::RowStore& store, int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        store.beginRow(i);
        const QByteArray date =
            QStringLiteral("2024-01-%1 10:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0')).toUtf8();
        store.addDateText(date.constData(), static_cast<int>(date.size()));
        if (i % 7 == 6) {
            store.addNull();
        } else {
            const QByteArray text =
                QStringLiteral("запись %1 ").arg(i).repeated(1 + i % 5).toUtf8();
            store.addText(text.constData(), static_cast<int>(text.size()));
        }
        store.endRow();
    }
}

void verifyRows(const db::RowStore& store, int count)
{
    QCOMPARE(store.count(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(store.rowid(i), qint64(i));
        QCOMPARE(store.value(i, 0).toDateTime().date().day(), 1 + i % 28);
        if (i % 7 == 6)
            QVERIFY(store.isNull(i, 1));
        else
            QCOMPARE(store.value(i, 1).toString(),
                     QStringLiteral("запись %1 ").arg(i).repeated(1 + i % 5));
    }
}

} // namespace

class TestDbRowStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takesABiggerStoresMemoryKeepingItsRowsAndGivesBackTheSlack()
    {
        constexpr int Big = 60000, Few = 300, Later = 500;
        auto gone = std::make_unique<db::RowStore>(Kinds);
        fill(*gone, 0, Big);
        const size_t bigMemory = gone->memoryBytes();
        QVERIFY(bigMemory > (size_t(4) << 20));

        db::RowStore store(Kinds);
        fill(store, 0, Few);
        store.takeMemoryOf(*gone);
        QCOMPARE(store.memoryBytes(), bigMemory); // both blocks taken over
        QCOMPARE(gone->count(), 0);
        gone.reset();
        verifyRows(store, Few);

        // The reading goes on in the taken memory, then gives back what it left unused.
        fill(store, Few, Later - Few);
        QCOMPARE(store.memoryBytes(), bigMemory);
        store.releaseSlack();
        QVERIFY(store.memoryBytes() < bigMemory / 10);
        verifyRows(store, Later);

        // A smaller spare is left alone; so is a store with little slack.
        db::RowStore small(Kinds);
        fill(small, 0, 10);
        const size_t before = store.memoryBytes();
        store.takeMemoryOf(small);
        QCOMPARE(store.memoryBytes(), before);
        store.releaseSlack();
        QCOMPARE(store.memoryBytes(), before);
        verifyRows(store, Later);

        // Changes after the slack went grow the store again.
        const uint64_t record = store.addRecord(
            {db::StoredCell::text("2030-05-06 07:08:09"), db::StoredCell::text("новая")});
        store.reserveRow();
        store.insertRow(0, 99999, record);
        QCOMPARE(store.value(0, 1).toString(), QStringLiteral("новая"));
        QCOMPARE(store.rowid(1), qint64(0));
        QCOMPARE(store.count(), Later + 1);
    }

    void sameRowsComparesRowidsAndEveryByte_data()
    {
        QTest::addColumn<int>("change"); // what the second store does differently
        QTest::addColumn<bool>("same");
        QTest::newRow("nothing") << 0 << true;
        QTest::newRow("a rowid") << 1 << false;
        QTest::newRow("a byte of a text") << 2 << false;
        QTest::newRow("an empty text for a NULL") << 3 << false;
        QTest::newRow("a date kept as text") << 4 << false;
        QTest::newRow("fewer rows") << 5 << false;
        QTest::newRow("a row changed in place, same bytes") << 6 << true;
    }

    void sameRowsComparesRowidsAndEveryByte()
    {
        QFETCH(int, change);
        QFETCH(bool, same);
        db::RowStore first(Kinds), second(Kinds);
        fill(first, 0, 20);
        fill(second, 0, change == 5 ? 19 : 20);
        auto replace = [&](int row, qint64 rowid, const char* date, const QByteArray* text) {
            std::vector<db::StoredCell> cells{db::StoredCell::text(date)};
            cells.push_back(text ? db::StoredCell::text(*text) : db::StoredCell{});
            second.replaceRow(row, rowid, second.addRecord(cells));
        };
        const QByteArray text12 = QStringLiteral("запись 12 ").repeated(3).toUtf8();
        const QByteArray changed = QStringLiteral("запись 12!").repeated(3).toUtf8();
        const QByteArray empty;
        const int changedRow = change == 3 ? 6 : 12;
        switch (change) {
        case 1:
            replace(12, 11, "2024-01-13 10:00:00", &text12);
            break;
        case 2:
            replace(12, 12, "2024-01-13 10:00:00", &changed);
            break;
        case 3:
            replace(6, 6, "2024-01-07 10:00:00", &empty);
            break; // row 6 holds NULL
        case 4:
            replace(12, 12, "2024-01-13T10:00:00", &text12);
            break;
        case 6:
            replace(12, 12, "2024-01-13 10:00:00", &text12);
            break;
        default:
            break;
        }
        QCOMPARE(second.sameRows(first, 20), same);
        QCOMPARE(first.sameRows(second, 20), same);
        QVERIFY(first.sameRows(second, changedRow)); // the rows before the change
    }
};

LOVENTAR_TEST_MAIN(TestDbRowStore)
#include "test_dbrowstore.moc"
