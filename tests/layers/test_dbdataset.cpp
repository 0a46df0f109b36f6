// Datasets: opening and binding fields, cursor, editing, optimistic posts and
// deletes, locate, refresh, and the signals views rely on.

#include "DbError.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "db/SqlStatement.h"
#include "db/Statement.h"
#include "db/Table.h"

#include <QSignalSpy>

using testsupport::errorOf;
using testsupport::TempInstall;

namespace {

// The program's two datasets, built as the data module builds them.
struct Journal
{
    // Declared first so that it is destroyed last: both datasets hold a plain pointer to this
    // connection and have to go before it does.
    std::unique_ptr<db::Connection> connection;
    db::Table users;
    db::Query query;

    // Wires both datasets but opens neither, so a test can change SQL, parameters or fetching
    // first. The object names matter, as they start the error texts the tests compare. The order
    // of addField fixes the column numbers passed to valueAt(): in query 0 is data, 1 vremdezur, 2
    // sobyt and 3 users_login.
    explicit Journal(const TempInstall& install) : connection(install.connect())
    {
        users.setObjectName(QStringLiteral("TableUsers"));
        users.setConnection(connection.get());
        users.setTableName(QStringLiteral("users"));
        users.addField(QStringLiteral("fam"), db::FieldKind::Text, 50);
        users.addField(QStringLiteral("pass"), db::FieldKind::Text, 50);
        users.addField(QStringLiteral("login"), db::FieldKind::Text, 50);
        query.setObjectName(QStringLiteral("QueryZur"));
        query.setConnection(connection.get());
        query.addSql(QStringLiteral("select * from zurnal order by data"));
        query.addField(QStringLiteral("data"), db::FieldKind::DateTime)
            .setEditMask(QStringLiteral("!99/99/0000;1;_"));
        query.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        query.addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
        query.addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);
    }
    // Looks a field of the journal up by name at each call, so no reference is kept across a
    // close; an unknown name raises the dataset's error.
    db::Field& f(const char* name) { return query.fieldByName(QString::fromLatin1(name)); }
    // The same for the users table, whose fields are fam, pass and login.
    db::Field& u(const char* name) { return users.fieldByName(QString::fromLatin1(name)); }
};

// Journal dates carry no zone: the layer gives them out as such values.
QDateTime day(int y, int m, int d)
{
    return db::naiveDateTime(QDate(y, m, d));
}

// A Sunday whose midnight America/Santiago skips (00:00 becomes 01:00). The date tests
// also run under that zone; elsewhere it is an ordinary day.
const QDate kSkippedMidnight(2024, 9, 8);

// Under a zone that skips kSkippedMidnight's midnight, proves that it really does, so
// a machine without the zone's rules cannot pass these tests by accident.
bool zoneSkipsMidnightOrIsAnother()
{
    // In another zone the day is ordinary and there is nothing to prove, so the date test still
    // runs there with the same expectations.
    if (qgetenv("TZ") != "America/Santiago")
        return true;
    // For a local time that does not exist, Qt may give an invalid value or one moved to a nearby
    // time. Either shows that the zone's rules are installed; a valid 00:00 shows that they are
    // not.
    const QDateTime local(kSkippedMidnight, QTime(0, 0));
    return !local.isValid() || local.time() != QTime(0, 0);
}

// A text long enough for rows read on a snapshot to leave it in the file.
QString longText(const QString& what, int i)
{
    // Eight copies of a short text: for i = 5 the word used below gives 10 characters, so 80 in
    // all. The longest text made here, a four-digit number after the words for another's
    // correction, has 152, which stays under the 255 of the sobyt field and is not cut. The number
    // makes each text unique, so a row can be found by it.
    return QStringLiteral("%1 %2, ").arg(what).arg(i).repeated(8);
}

// Journal rows with long event texts and short ones that recur (shifts, logins), the
// i-th on day dayOf(i) after 2020-01-01.
void addLongTexts(const TempInstall& install, int count, int (*dayOf)(int))
{
    // Shifts repeat every three rows and logins every two, so row 4 gets the second shift and the
    // first login. dayOf is a plain function pointer, which the callers' lambdas fit because they
    // capture nothing.
    const QStringList shifts{QStringLiteral("8-20"), QStringLiteral("20-8"),
                             QStringLiteral("сутки")};
    const QStringList logins{QStringLiteral("ivanov"), QStringLiteral("petrov")};
    QList<TempInstall::Entry> rows;
    for (int i = 0; i < count; ++i)
        rows.append({0, db::toIsoText(db::naiveDateTime(QDate(2020, 1, 1).addDays(dayOf(i)))),
                     shifts[i % 3], longText(QStringLiteral("запись"), i), logins[i % 2]});
    install.addEntries(rows);
}

// Another copy changes one row's event text.
int changeElsewhere(const TempInstall& install, const QString& from, const QString& to)
{
    // Uses a connection of its own, as another copy of the program would, and returns the number
    // of rows changed. The texts are unique, so callers expect 1; a 0 would mean that the row to
    // change was not there.
    auto copy = install.connect();
    db::SqlStatement s(*copy, QStringLiteral("UPDATE zurnal SET sobyt = ? WHERE sobyt = ?"));
    s.bind(1, to);
    s.bind(2, from);
    return s.exec();
}

} // namespace

// Tests drive a dataset and then ask TempInstall what the database holds, so a value that is right
// just in the dataset's memory does not pass for a stored one. They can run on a server as well as
// on a file; those that rest on a property of SQLite or of the file say so in their first line.
class TestDbDataset : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- opening -------------------------------------------------------------------
    void fieldsExistWhileClosedInTheirOrder()
    {
        TempInstall install;
        Journal j(install);
        // These fields were added by hand and not taken from a result, so they have to be there,
        // with their sizes and masks, before the first open.
        QCOMPARE(j.query.fieldCount(), 4);
        QCOMPARE(j.query.field(0).fieldName(), QStringLiteral("data"));
        QCOMPARE(j.query.field(3).fieldName(), QStringLiteral("users_login"));
        QCOMPARE(j.f("sobyt").size(), 255);
        QCOMPARE(j.f("data").editMask(), QStringLiteral("!99/99/0000;1;_"));
        QVERIFY(!j.query.isActive());
        QCOMPARE(j.query.state(), db::DatasetState::Inactive);
        QCOMPARE(errorOf([&] { j.query.fieldByName(QStringLiteral("nope")); }),
                 QStringLiteral("QueryZur: Field 'nope' not found"));
    }

    void aClosedDatasetRefusesWithItsName()
    {
        TempInstall install;
        Journal j(install);
        // The text is built from the object name, so one string serves each call on the query.
        // Reading a field is refused as well as setting one, since there is no row to read from.
        const QString closed =
            QStringLiteral("QueryZur: Cannot perform this operation on a closed dataset");
        QCOMPARE(errorOf([&] { j.query.edit(); }), closed);
        QCOMPARE(errorOf([&] { j.query.insert(); }), closed);
        QCOMPARE(errorOf([&] { j.query.next(); }), closed);
        QCOMPARE(errorOf([&] { j.query.post(); }), closed);
        QCOMPARE(errorOf([&] { j.query.remove(); }), closed);
        QCOMPARE(errorOf([&] { j.query.refresh(); }), closed);
        QCOMPARE(errorOf([&] { j.f("data").asDateTime(); }), closed);
        QCOMPARE(errorOf([&] { j.f("data").setAsDateTime(QDateTime::currentDateTime()); }), closed);
        QCOMPARE(errorOf([&] { j.users.locate(QStringLiteral("login"), QStringLiteral("x")); }),
                 QStringLiteral("TableUsers: Cannot perform this operation on a closed dataset"));
        // The count, close and cancel are the calls that a closed dataset still takes: they report
        // nothing or do nothing instead of raising the error.
        QCOMPARE(j.query.recordCount(), 0);
        j.query.close(); // closing a closed dataset does nothing
        j.query.cancel();
    }

    void opensWithTheFirstRowCurrent()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 3, 2), QStringLiteral("8-20"), QStringLiteral("второе"),
                         QStringLiteral("a"));
        install.addEntry(QDate(2024, 3, 1), QStringLiteral("20-8"), QStringLiteral("первое"),
                         QStringLiteral("b"));
        // The later date was stored first, so the first row can be right only if the order of the
        // query was applied.
        Journal j(install);
        j.query.open();
        QVERIFY(j.query.isActive());
        QCOMPARE(j.query.state(), db::DatasetState::Browse);
        QCOMPARE(j.query.recordCount(), 2);
        QCOMPARE(j.query.currentRow(), 0);
        QVERIFY(j.query.bof());
        QVERIFY(!j.query.eof());
        QCOMPARE(j.f("sobyt").asString(), QStringLiteral("первое"));
        QCOMPARE(j.f("data").asDateTime(), day(2024, 3, 1));
        QVERIFY(!j.query.isReadOnly());
        // The target of writes is found from the select itself: it reads one table and its columns
        // directly, so the dataset is writable.
        QCOMPARE(j.query.writeTable(), QStringLiteral("zurnal"));
        j.query.open(); // open again: nothing happens
        QCOMPARE(j.query.recordCount(), 2);
    }

    void anEmptyTextIsNotNull()
    {
        TempInstall install;
        // The columns get NULL, an empty text, NULL and a login, in this order. The two kinds of
        // nothing look the same as a QString, so isNull() is what has to separate them.
        install.exec(QStringLiteral("INSERT INTO zurnal VALUES (NULL, '', NULL, 'a')"));
        Journal j(install);
        j.query.open();
        QVERIFY(j.f("data").isNull());
        QVERIFY(!j.f("vremdezur").isNull());
        QCOMPARE(j.f("vremdezur").asString(), QString());
        QVERIFY(j.f("sobyt").isNull());
        // The optimistic check tells the two apart as well.
        j.query.edit();
        j.f("users_login").setAsString(QStringLiteral("b"));
        j.query.post();
        // Just the login was set, so the empty text has to stay an empty text and the NULL a NULL
        // through the post.
        QCOMPARE(
            install.scalar(QStringLiteral("SELECT vremdezur = '' AND sobyt IS NULL FROM zurnal"))
                .toInt(),
            1);
        QCOMPARE(install.entries().first().usersLogin, QStringLiteral("b"));
    }

    void emptyResultIsBofAndEof()
    {
        TempInstall install;
        Journal j(install);
        j.query.open();
        QCOMPARE(j.query.recordCount(), 0);
        // No row is current, which is shown as -1 together with both ends at once. Fields can
        // still be read and give null, so a form bound to an empty journal needs no special case;
        // removing, which needs a row, is refused.
        QCOMPARE(j.query.currentRow(), -1);
        QVERIFY(j.query.bof() && j.query.eof());
        QVERIFY(j.f("sobyt").isNull());
        QCOMPARE(j.f("sobyt").asString(), QString());
        QCOMPARE(errorOf([&] { j.query.remove(); }),
                 QStringLiteral("QueryZur: Cannot perform this operation on an empty dataset"));
    }

    void aMissingTableFailsClearly()
    {
        TempInstall install;
        // The table goes before the dataset opens, so the engine's own error is what comes
        // through, with the dataset's name in front.
        install.exec(QStringLiteral("DROP TABLE zurnal"));
        Journal j(install);
        // Each engine's own words for it.
        const QString missing = TempInstall::onServer()
                                    ? QStringLiteral("relation \"%1\" does not exist")
                                    : QStringLiteral("no such table: %1");
        const QString message = errorOf([&] { j.query.open(); });
        QCOMPARE(message, QStringLiteral("QueryZur: ") + missing.arg(QStringLiteral("zurnal")));
        QVERIFY(!j.query.isActive());
        install.exec(QStringLiteral("DROP TABLE users"));
        QCOMPARE(errorOf([&] { j.users.open(); }),
                 QStringLiteral("TableUsers: ") + missing.arg(QStringLiteral("users")));
    }

    void aTableWithoutANameFailsClearly()
    {
        TempInstall install;
        auto connection = install.connect();
        // Two preconditions are checked apart: this table has a connection but no name, and the
        // next one has a name but no connection. Each has to be reported as such and not as an
        // error of the engine.
        db::Table t;
        t.setObjectName(QStringLiteral("TableUsers"));
        t.setConnection(connection.get());
        QCOMPARE(errorOf([&] { t.open(); }), QStringLiteral("TableUsers: No table name is given"));
        db::Table noConnection;
        noConnection.setObjectName(QStringLiteral("T"));
        noConnection.setTableName(QStringLiteral("users"));
        QCOMPARE(errorOf([&] { noConnection.open(); }),
                 QStringLiteral("T: No connection is given"));
    }

    void aMissingColumnFailsClearly()
    {
        TempInstall install;
        // The table is made again without sobyt. Fields added by hand are matched to the result's
        // columns by name, so the open has to fail and leave the dataset inactive, not give a
        // field that reads as empty.
        install.exec(QStringLiteral("DROP TABLE zurnal"));
        install.exec(QStringLiteral(
            "CREATE TABLE zurnal (data DATETIME, vremdezur VARCHAR(50), users_login VARCHAR(50))"));
        Journal j(install);
        QCOMPARE(errorOf([&] { j.query.open(); }),
                 QStringLiteral("QueryZur: Field 'sobyt' not found"));
        QVERIFY(!j.query.isActive());
        QCOMPARE(j.query.fieldCount(), 4); // persistent fields stay
    }

    void dataMustBeADateTimeColumn()
    {
        TempInstall install;
        // The new table holds no rows, so the mismatch has to be found from the declared column
        // type alone. The message repeats that declaration as it was written.
        install.exec(QStringLiteral("DROP TABLE zurnal"));
        install.exec(QStringLiteral("CREATE TABLE zurnal (data VARCHAR(20), vremdezur VARCHAR(50), "
                                    "sobyt VARCHAR(255), users_login VARCHAR(50))"));
        Journal j(install);
        QCOMPARE(errorOf([&] { j.query.open(); }),
                 QStringLiteral("QueryZur: Type mismatch for field 'data', expecting: DateTime "
                                "actual: VARCHAR(20)"));
        QVERIFY(!j.query.isActive());
    }

    void furtherColumnsAreNotExposed()
    {
        // The extra column comes with the select but has no field, as the fields were fixed
        // beforehand. The post below has to change fam and leave note as it was.
        TempInstall install;
        install.exec(QStringLiteral("ALTER TABLE users ADD COLUMN note TEXT"));
        install.exec(QStringLiteral(
            "INSERT INTO users (fam, pass, login, note) VALUES ('F', 'P', 'L', 'N')"));
        Journal j(install);
        j.users.open();
        QCOMPARE(j.users.fieldCount(), 3);
        QCOMPARE(j.u("login").asString(), QStringLiteral("L"));
        j.users.edit();
        j.u("fam").setAsString(QStringLiteral("F2"));
        j.users.post();
        QCOMPARE(install.select(QStringLiteral("SELECT fam, note FROM users")).first(),
                 (QVariantList{QStringLiteral("F2"), QStringLiteral("N")}));
    }

    void theConnectionIsMadeByTheFirstOpen()
    {
        LOVENTAR_FILE_ONLY("a file path and key");
        TempInstall install;
        db::Connection connection;
        connection.setDatabase(install.databasePath());
        connection.setPassword(QString::fromLatin1(TempInstall::DatabasePassword));
        db::Table users;
        users.setObjectName(QStringLiteral("TableUsers"));
        users.setConnection(&connection);
        users.setTableName(QStringLiteral("users"));
        users.addField(QStringLiteral("login"), db::FieldKind::Text, 50);
        QVERIFY(!connection.isConnected());
        // Nobody calls open() on the connection: the dataset does it when it first needs one.
        users.open();
        QVERIFY(connection.isConnected());
    }

    void openingWhileTheFileIsMissingRaisesTheLayersError()
    {
        LOVENTAR_FILE_ONLY("a missing file");
        TempInstall install;
        install.removeDatabase();
        db::Connection connection;
        connection.setDatabase(install.databasePath());
        connection.setPassword(QString::fromLatin1(TempInstall::DatabasePassword));
        db::Query query;
        query.setObjectName(QStringLiteral("QueryZur"));
        query.setConnection(&connection);
        query.setSql(QStringLiteral("select * from zurnal"));
        // The connection's message is passed on with the dataset's name before it, so the text
        // starts with one and ends with the other. Afterwards the file must still be missing.
        const QString message = errorOf([&] { query.open(); });
        QVERIFY2(message.startsWith(QLatin1String("QueryZur: Cannot open database '")),
                 qPrintable(message));
        QVERIFY(message.endsWith(QLatin1String("the file does not exist")));
        QVERIFY(!QFile::exists(install.databasePath()));
        install.createDatabase(); // put in place later: found by the next open
        // The failed open leaves nothing behind that would block a second one on the same objects.
        query.open();
        QVERIFY(query.isActive());
    }

    // --- cursor --------------------------------------------------------------------
    void cursorMovesWithBofAndEof()
    {
        TempInstall install;
        for (int i = 1; i <= 3; ++i)
            install.addEntry(QDate(2024, 1, i), QString::number(i), QString(), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        // Three rows, so positions 0 to 2. Two steps reach the last row; the third keeps the
        // cursor at 2 and raises eof, which is how a loop over the rows ends. Going back one step
        // clears it again.
        j.query.next();
        QCOMPARE(j.query.currentRow(), 1);
        QVERIFY(!j.query.bof() && !j.query.eof());
        j.query.next();
        QCOMPARE(j.query.currentRow(), 2);
        QVERIFY(!j.query.eof()); // at the last row, but not past it yet
        j.query.next();
        QCOMPARE(j.query.currentRow(), 2);
        QVERIFY(j.query.eof());
        j.query.prior();
        QCOMPARE(j.query.currentRow(), 1);
        QVERIFY(!j.query.eof());
        j.query.first();
        QVERIFY(j.query.bof());
        j.query.prior();
        QCOMPARE(j.query.currentRow(), 0);
        QVERIFY(j.query.bof());
        j.query.last();
        QCOMPARE(j.query.currentRow(), 2);
        QVERIFY(j.query.eof() && !j.query.bof());
        // Reaching row 0 by position does not set bof, while first() does: the flag tells how the
        // cursor got there, not just where it is.
        j.query.moveTo(0);
        QVERIFY(!j.query.bof() && !j.query.eof());
        // A position past the end is held to the last row, 2, and sets eof.
        j.query.moveTo(7);
        QCOMPARE(j.query.currentRow(), 2);
        QVERIFY(j.query.eof());
        QCOMPARE(j.f("vremdezur").asString(), QStringLiteral("3"));
    }

    void orderedByDate()
    {
        TempInstall install;
        // Stored as c, a, b with dates that sort to a, b, c. The year change between the first two
        // dates tells a true date order from one by month or day.
        install.addEntry(QDate(2024, 5, 1), QStringLiteral("c"), QString(), QStringLiteral("a"));
        install.addEntry(QDate(2023, 12, 31), QStringLiteral("a"), QString(), QStringLiteral("a"));
        install.addEntry(QDate(2024, 1, 10), QStringLiteral("b"), QString(), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        QStringList order;
        for (int r = 0; r < j.query.recordCount(); ++r)
            order << j.query.valueAt(r, 1).toString();
        QCOMPARE(order, (QStringList{"a", "b", "c"}));
    }

    // Rows of one date come in the order of their identity at every reading, also
    // after one of them was changed (which moves it on the server's disk) from here
    // or from elsewhere.
    void rowsOfOneDateKeepTheirOrderAtEveryReading()
    {
        TempInstall install;
        // Four rows share one date, so the query's own order leaves their places open and the
        // row's identity has to settle them.
        QList<TempInstall::Entry> rows;
        for (const char* t : {"a", "b", "c", "d"})
            rows.append({0, QStringLiteral("2024-03-01 00:00:00"), QString::fromLatin1(t),
                         QString(), QStringLiteral("x")});
        install.addEntries(rows);
        const QStringList byIdentity{"a", "b", "c", "d"};
        Journal j(install);
        auto order = [&j] {
            QStringList seen;
            for (int r = 0; r < j.query.recordCount(); ++r)
                seen << j.query.valueAt(r, 1).toString();
            return seen;
        };
        j.query.open();
        QCOMPARE(order(), byIdentity);
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("changed here"));
        j.query.post();
        // The row is read again after its own change. Only sobyt was set, so the labels compared
        // by order() are the same as before.
        j.query.refresh();
        QCOMPARE(order(), byIdentity);
        install.exec(QStringLiteral("UPDATE zurnal SET sobyt = 'changed elsewhere' WHERE "
                                    "vremdezur IN ('b', 'c')"));
        // Several readings in a row, because an order left to chance could come out right once.
        for (int i = 0; i < 3; ++i) {
            j.query.refresh();
            QCOMPARE(order(), byIdentity);
        }
        j.query.close();
        j.query.open();
        QCOMPARE(order(), byIdentity);
    }

    // --- editing -------------------------------------------------------------------
    void insertPutsANewRowAtTheCursorAndPostWritesIt()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        install.addEntry(QDate(2024, 1, 2), QStringLiteral("2"), QString(), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        // The cursor moves to row 1 first, so that the position of the insertion can be told from
        // the default of 0. The new row takes place 1 and pushes the old one down to 2, and the
        // signal carries the same number.
        j.query.next();
        QSignalSpy inserted(&j.query, &db::Dataset::rowInserted);
        j.query.insert();
        QCOMPARE(j.query.state(), db::DatasetState::Insert);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.first().first().toInt(), 1);
        QCOMPARE(j.query.recordCount(), 3);
        QCOMPARE(j.query.currentRow(), 1);
        QVERIFY(j.f("data").isNull());
        j.f("data").setAsDateTime(day(2024, 6, 1));
        j.f("vremdezur").setAsString(QStringLiteral("8-20"));
        j.f("sobyt").setAsString(QStringLiteral("Обход территории"));
        j.f("users_login").setAsString(QStringLiteral("ivanov"));
        QVERIFY(j.query.isModified());
        // The value typed is visible through valueAt() before the post, so a grid shows the row as
        // it is being filled in.
        QCOMPARE(j.query.valueAt(1, 1).toString(), QStringLiteral("8-20"));
        j.query.post();
        QCOMPARE(j.query.state(), db::DatasetState::Browse);
        QCOMPARE(j.query.recordCount(), 3);
        // By its date, June 2024, the row belongs at the end. It keeps the place of the insertion
        // until the journal is read again, so the cursor does not jump on a post.
        QCOMPARE(j.query.currentRow(), 1); // stays where it was inserted
        const auto entries = install.entries();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.last().data, QStringLiteral("2024-06-01 00:00:00"));
        QCOMPARE(entries.last().sobyt, QStringLiteral("Обход территории"));
        QCOMPARE(entries.last().usersLogin, QStringLiteral("ivanov"));
        QCOMPARE(j.f("sobyt").asString(), QStringLiteral("Обход территории"));
    }

    void appendAddsAtTheEnd()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        j.query.append();
        // With one row stored, the new one gets place 1 whatever the cursor was. The cursor counts
        // as being at the end while the row is still being filled in.
        QCOMPARE(j.query.currentRow(), 1);
        QVERIFY(j.query.eof());
        j.f("vremdezur").setAsString(QStringLiteral("2"));
        j.query.post();
        QCOMPARE(install.count(QStringLiteral("zurnal")), 2);
    }

    void cancelOfAnInsertionRemovesTheRow()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        // Connected after the open, so it counts just the removal that cancel() causes. The row
        // that was pushed down comes back to place 0 and is current again, and nothing was
        // written.
        QSignalSpy removed(&j.query, &db::Dataset::rowRemoved);
        j.query.insert();
        j.f("vremdezur").setAsString(QStringLiteral("x"));
        j.query.cancel();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(j.query.recordCount(), 1);
        QCOMPARE(j.query.currentRow(), 0);
        QCOMPARE(j.query.state(), db::DatasetState::Browse);
        QCOMPARE(j.f("vremdezur").asString(), QStringLiteral("1"));
        QCOMPARE(install.count(QStringLiteral("zurnal")), 1);
    }

    void editOnAnEmptyDatasetInserts()
    {
        TempInstall install;
        Journal j(install);
        j.query.open();
        // There is no row to edit, so the call starts an insertion instead; the state tells the
        // caller which of the two it got.
        j.query.edit();
        QCOMPARE(j.query.state(), db::DatasetState::Insert);
        QCOMPARE(j.query.recordCount(), 1);
        j.f("data").setAsDateTime(day(2024, 2, 29));
        j.query.post();
        QCOMPARE(install.entries().first().data, QStringLiteral("2024-02-29 00:00:00"));
    }

    void editAndCancelRestoresTheRow()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QStringLiteral("s"),
                         QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        j.query.edit();
        QCOMPARE(j.query.state(), db::DatasetState::Edit);
        j.query.edit(); // already editing: stays so
        j.f("sobyt").setAsString(QStringLiteral("changed"));
        // The pending text is visible to readers of the row before it is posted. The cancel then
        // has to bring the old one back from memory, as nothing was written.
        QCOMPARE(j.query.displayTextAt(0, 2), QStringLiteral("changed"));
        j.query.cancel();
        QCOMPARE(j.f("sobyt").asString(), QStringLiteral("s"));
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("s"));
    }

    void settingAFieldOutsideEditIsRefused()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QStringLiteral("s"),
                         QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        // A field can be set only after edit(), insert() or append(), and post() asks for the
        // same. Both are refused with the same text.
        QCOMPARE(errorOf([&] { j.f("sobyt").setAsString(QStringLiteral("x")); }),
                 QStringLiteral("QueryZur: Dataset not in edit or insert mode"));
        QCOMPARE(errorOf([&] { j.query.post(); }),
                 QStringLiteral("QueryZur: Dataset not in edit or insert mode"));
    }

    void postWritesOnlyTheChangedColumns()
    {
        TempInstall install;
        const qint64 id = install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"),
                                           QStringLiteral("s"), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        // Another copy changes another column of the same row meanwhile.
        install.exec(QStringLiteral("UPDATE zurnal SET vremdezur = 'other' WHERE rowid = ?"), {id});
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("mine"));
        // The post goes through although vremdezur no longer holds what was read: a change made
        // elsewhere to a column that this post does not write is no conflict. Were all columns
        // written back, the other copy's value would be lost here.
        j.query.post();
        const auto e = install.entries().first();
        QCOMPARE(e.sobyt, QStringLiteral("mine"));
        QCOMPARE(e.vremdezur, QStringLiteral("other")); // not overwritten with what we read
    }

    void aConcurrentChangeMakesOurPostFailWithoutOverwriting()
    {
        TempInstall install;
        const qint64 id = install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"),
                                           QStringLiteral("s"), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        auto other = install.connect();
        install.exec(QStringLiteral("UPDATE zurnal SET sobyt = 'theirs' WHERE rowid = ?"), {id});
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("mine"));
        // The dataset read s, but the row now holds theirs. An update that looks for the row with
        // its old text finds none, and this is what is reported as a conflict.
        const QString message = errorOf([&] { j.query.post(); });
        QVERIFY2(message.startsWith(QLatin1String("QueryZur: Row cannot be located for updating")),
                 qPrintable(message));
        // A failed post keeps the edit and what was typed, so the user's text is not lost and can
        // be copied or tried again.
        QCOMPARE(j.query.state(), db::DatasetState::Edit);
        QCOMPARE(j.f("sobyt").asString(), QStringLiteral("mine"));
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("theirs"));
        // After a refresh the row can be changed again.
        j.query.cancel();
        // The refresh takes in the other copy's text as the new value read, which the next post is
        // compared with. Without it a second try would fail in the same way.
        j.query.refresh();
        QCOMPARE(j.f("sobyt").asString(), QStringLiteral("theirs"));
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("mine"));
        j.query.post();
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("mine"));
    }

    void aConcurrentDeleteMakesOurPostFail()
    {
        TempInstall install;
        const qint64 id = install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"),
                                           QStringLiteral("s"), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        install.exec(QStringLiteral("DELETE FROM zurnal WHERE rowid = ?"), {id});
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("mine"));
        // A row that is gone looks the same to the check as a changed one: the update meets no
        // row. The post must not turn into an insertion.
        QVERIFY(errorOf([&] { j.query.post(); }).contains(QLatin1String("Row cannot be located")));
        QCOMPARE(j.query.state(), db::DatasetState::Edit);
        QCOMPARE(install.count(QStringLiteral("zurnal")), 0); // nothing re-created
    }

    void deleteRemovesTheRowGuardedByItsValues()
    {
        TempInstall install;
        const qint64 a = install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"),
                                          QStringLiteral("s"), QStringLiteral("a"));
        install.addEntry(QDate(2024, 1, 2), QStringLiteral("2"), QStringLiteral("t"),
                         QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        // Changed elsewhere since read: our delete refuses.
        install.exec(QStringLiteral("UPDATE zurnal SET sobyt = 'theirs' WHERE rowid = ?"), {a});
        // A delete compares the row with what was read, as a post does, so nobody removes an entry
        // whose newer text they have not seen. Both rows stay, in the dataset and in the table.
        const QString message = errorOf([&] { j.query.remove(); });
        QVERIFY2(message.startsWith(QLatin1String("QueryZur: Row cannot be located for deleting")),
                 qPrintable(message));
        QCOMPARE(j.query.recordCount(), 2);
        QCOMPARE(install.count(QStringLiteral("zurnal")), 2);
        // The second row was not changed: it goes.
        QSignalSpy removed(&j.query, &db::Dataset::rowRemoved);
        j.query.last();
        j.query.remove();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(j.query.recordCount(), 1);
        // The last row was current, so there is none to move up into its place and the cursor
        // steps back to 0.
        QCOMPARE(j.query.currentRow(), 0);
        QCOMPARE(install.count(QStringLiteral("zurnal")), 1);
    }

    void deleteWhileInsertingCancelsTheInsertion()
    {
        TempInstall install;
        Journal j(install);
        j.query.open();
        j.query.insert();
        // The new row was never stored, so there is nothing to delete in the table: the call ends
        // the insertion as a cancel would.
        j.query.remove();
        QCOMPARE(j.query.recordCount(), 0);
        QCOMPARE(j.query.state(), db::DatasetState::Browse);
        QCOMPARE(install.count(QStringLiteral("zurnal")), 0);
    }

    // A new row is stored only when something was set in it besides the values the
    // program fills in by itself; those count as a change of a stored row.
    void onlyAutomaticValuesMakeNoNewRow()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        // Sets the two fields as the program itself would on a new entry. Going through
        // fillAutomatically() is what keeps these values from counting as something the user
        // typed.
        auto stamp = [&j] {
            j.query.fillAutomatically([&j] {
                j.f("data").setAsDateTime(day(2024, 6, 1));
                j.f("users_login").setAsString(QStringLiteral("ivanov"));
            });
        };

        // First an insertion with nothing set, then one with just the automatic values. Both have
        // to vanish at the post without an error, so the count of stored rows stays at 1 through
        // both rounds.
        for (bool stamped : {false, true}) {
            j.query.insert();
            if (stamped)
                stamp();
            QVERIFY(!j.query.isModified());
            // Made anew in each round and after the insertion, so it counts just the removal done
            // by this post.
            QSignalSpy removed(&j.query, &db::Dataset::rowRemoved);
            j.query.post();
            QCOMPARE(removed.count(), 1);
            QCOMPARE(j.query.state(), db::DatasetState::Browse);
            QCOMPARE(j.query.recordCount(), 1);
            QCOMPARE(install.count(QStringLiteral("zurnal")), 1);
        }

        // With something typed the stamp goes with it, in either order.
        j.query.insert();
        j.f("sobyt").setAsString(QStringLiteral("typed"));
        stamp();
        j.query.post();
        j.query.insert();
        stamp();
        j.f("vremdezur").setAsString(QStringLiteral("8-20"));
        j.query.post();
        const auto entries = install.entries();
        QCOMPARE(entries.size(), 3);
        // Row 0 is the old January entry; the two new ones follow it. In both orders the automatic
        // values must have been stored along with the typed one.
        for (int i : {1, 2}) {
            QCOMPARE(entries[i].data, QStringLiteral("2024-06-01 00:00:00"));
            QCOMPARE(entries[i].usersLogin, QStringLiteral("ivanov"));
        }
        QCOMPARE(entries[1].sobyt, QStringLiteral("typed"));
        QCOMPARE(entries[2].vremdezur, QStringLiteral("8-20"));

        // A stored row re-stamped is changed.
        j.query.refresh();
        // The insertions went in at the cursor, above the January entry. The refresh puts the rows
        // in date order again, so that first() finds that entry.
        j.query.first();
        j.query.edit();
        stamp();
        // Here the same automatic values do count, because the row is already stored and its
        // content would change.
        QVERIFY(j.query.isModified());
        j.query.post();
        QCOMPARE(install.entries().first().usersLogin, QStringLiteral("ivanov"));
    }

    void movingPostsAChangedRowAndDropsAnUnchangedInsertion()
    {
        TempInstall install;
        for (int i = 1; i <= 3; ++i)
            install.addEntry(QDate(2024, 1, i), QString::number(i), QString(), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("posted by the move"));
        j.query.moveTo(2);
        // The move posts the change first and then goes to row 2; no call to post() is needed.
        QCOMPARE(j.query.state(), db::DatasetState::Browse);
        QCOMPARE(j.query.currentRow(), 2);
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("posted by the move"));

        j.query.moveTo(1);
        j.query.insert(); // at 1, unchanged
        // The four rows are now 1, the new one, 2 and 3, so the entry labelled 3 sits at place 3
        // for the moment.
        QCOMPARE(j.query.recordCount(), 4);
        j.query.moveTo(3); // the row that was at 3 is at 2 once the insertion goes
        QCOMPARE(j.query.state(), db::DatasetState::Browse);
        QCOMPARE(j.query.recordCount(), 3);
        // The target was given while the unchanged insertion still counted. With it dropped, the
        // entry meant is at place 2, and the cursor has to follow the entry and not the number.
        QCOMPARE(j.query.currentRow(), 2);
        QCOMPARE(j.f("vremdezur").asString(), QStringLiteral("3"));

        j.query.insert();
        j.query.next(); // unchanged insertion at 2 goes: the next row is the one below it
        QCOMPARE(j.query.recordCount(), 3);
        // The insertion stood at 2 with the entry labelled 3 below it. Once it is gone that entry
        // moves up to 2, so the step down ends at 2; counting one further would go past the end.
        QCOMPARE(j.query.currentRow(), 2);
        QCOMPARE(install.count(QStringLiteral("zurnal")), 3);

        j.query.first();
        j.query.edit();
        j.f("vremdezur").setAsString(QStringLiteral("one"));
        // A step posts a change just as a jump with moveTo() does.
        j.query.next();
        QCOMPARE(install.entries().first().vremdezur, QStringLiteral("one"));
    }

    void aFailedPostOnAMoveKeepsTheRowAndTheCursor()
    {
        TempInstall install;
        const qint64 id = install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"),
                                           QStringLiteral("s"), QStringLiteral("a"));
        install.addEntry(QDate(2024, 1, 2), QStringLiteral("2"), QStringLiteral("t"),
                         QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        install.exec(QStringLiteral("UPDATE zurnal SET sobyt = 'theirs' WHERE rowid = ?"), {id});
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("mine"));
        // The error of the hidden post comes out of next(), and the move is given up: the cursor
        // stays on the row whose text could not be stored.
        QVERIFY(!errorOf([&] { j.query.next(); }).isEmpty());
        QCOMPARE(j.query.currentRow(), 0);
        QCOMPARE(j.query.state(), db::DatasetState::Edit);
    }

    void textIsCutToTheFieldSize()
    {
        TempInstall install;
        Journal j(install);
        j.users.open();
        j.users.insert();
        // Sixty Cyrillic letters, two bytes each in UTF-8. Keeping 50 of them shows that the field
        // size counts characters and not bytes.
        const QString sixty = QStringLiteral("Л").repeated(60);
        j.u("login").setAsString(sixty);
        j.u("fam").setAsString(QStringLiteral("x").repeated(300));
        // The text is cut as soon as it is set, so the user sees before the post what will be
        // stored.
        QCOMPARE(j.u("login").asString(), sixty.left(50));
        j.users.post();
        QCOMPARE(install.logins(), QStringList{sixty.left(50)});
        QCOMPARE(install.users().first().fam.size(), 50);

        j.query.open();
        j.query.insert();
        // The same rule at the size of the event field: 300 characters become 255. This row is not
        // posted.
        j.query.fieldByName(QStringLiteral("sobyt")).setAsString(QStringLiteral("s").repeated(300));
        QCOMPARE(j.query.fieldByName(QStringLiteral("sobyt")).asString().size(), 255);
    }

    void cuttingNeverSplitsASurrogatePair()
    {
        const QString smile = QString::fromUcs4(U"\U0001F600");
        // The smile takes two UTF-16 units, so the text has 49 + 2 = 51. A cut at 50 would leave
        // half of the pair, so the whole character goes and 49 remain; at 51 everything fits. A
        // size of 0 gives an empty text.
        const QString text = QStringLiteral("a").repeated(49) + smile;
        QCOMPARE(db::truncateText(text, 50), QStringLiteral("a").repeated(49));
        QCOMPARE(db::truncateText(text, 51), text);
        QCOMPARE(db::truncateText(QStringLiteral("abc"), 5), QStringLiteral("abc"));
        QCOMPARE(db::truncateText(QStringLiteral("abc"), 0), QString());
    }

    void closeDiscardsAnUnpostedChange()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QStringLiteral("s"),
                         QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("lost"));
        // Unlike a move, closing does not post: the edit is dropped without a question. The
        // insertion below meets the same end.
        j.query.close();
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("s"));
        j.query.open();
        QCOMPARE(j.f("sobyt").asString(), QStringLiteral("s"));
        j.query.insert();
        j.query.close();
        QCOMPARE(install.count(QStringLiteral("zurnal")), 1);
    }

    // --- locate --------------------------------------------------------------------
    void locateMatchesWholeValuesAsStored()
    {
        TempInstall install;
        // The logins differ by case alone, or hold a quote, a percent sign or outer spaces. These
        // are characters that would matter if the value were pasted into SQL, used as a pattern or
        // trimmed.
        install.addUser(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("ivanov"));
        install.addUser(QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("Ivanov"));
        install.addUser(QStringLiteral("C"), QStringLiteral("3"), QStringLiteral("o'brien"));
        install.addUser(QStringLiteral("D"), QStringLiteral("4"), QStringLiteral("50%"));
        install.addUser(QStringLiteral("E"), QStringLiteral("5"), QStringLiteral(" spaced "));
        Journal j(install);
        j.users.open();
        QVERIFY(j.users.locate(QStringLiteral("login"), QStringLiteral("Ivanov")));
        QCOMPARE(j.u("pass").asString(), QStringLiteral("2"));
        QVERIFY(j.users.locate(QStringLiteral("login"), QStringLiteral("o'brien")));
        QCOMPARE(j.u("fam").asString(), QStringLiteral("C"));
        QVERIFY(j.users.locate(QStringLiteral("login"), QStringLiteral("50%")));
        QCOMPARE(j.u("fam").asString(), QStringLiteral("D"));
        const int at = j.users.currentRow();
        // Another case, a beginning, two patterns and a text without its spaces must all miss, and
        // so must a null string. After a miss the cursor stays where it was, so a caller can go on
        // with the current row.
        for (const QString& miss :
             {QStringLiteral("IVANOV"), QStringLiteral("ivan"), QStringLiteral("ivan%"),
              QStringLiteral("spaced"), QStringLiteral("5_%"), QString()}) {
            QVERIFY2(!j.users.locate(QStringLiteral("login"), miss), qPrintable(miss));
            QCOMPARE(j.users.currentRow(), at);
        }
        QVERIFY(j.users.locate(QStringLiteral("login"), QStringLiteral(" spaced ")));
        // An unknown field makes locate() answer false, where fieldByName() would raise an error.
        QVERIFY(!j.users.locate(QStringLiteral("nosuchfield"), QStringLiteral("x")));
    }

    void locateTakesTheFirstMatch()
    {
        TempInstall install;
        install.exec(QStringLiteral(
            "DROP INDEX users_login")); // a file made without the unique index may hold duplicates
        install.addUser(QStringLiteral("first"), QStringLiteral("1"), QStringLiteral("same"));
        install.addUser(QStringLiteral("second"), QStringLiteral("2"), QStringLiteral("same"));
        Journal j(install);
        j.users.open();
        // The cursor starts on the second of the two equal logins. That the first is found shows
        // that the search begins at the top and not at the current row.
        j.users.last();
        QVERIFY(j.users.locate(QStringLiteral("login"), QStringLiteral("same")));
        QCOMPARE(j.u("fam").asString(), QStringLiteral("first"));
    }

    void locateFindsANullValue()
    {
        TempInstall install;
        install.exec(QStringLiteral("INSERT INTO users (fam) VALUES ('nologin')"));
        Journal j(install);
        j.users.open();
        // An invalid QVariant stands for NULL, so it finds the row without a login.
        QVERIFY(j.users.locate(QStringLiteral("login"), QVariant()));
        QCOMPARE(j.u("pass").asString(), QString()); // a missing value reads as empty
    }

    // --- refresh -------------------------------------------------------------------
    void refreshRereadsAndKeepsTheCurrentRow()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        install.addEntry(QDate(2024, 1, 3), QStringLiteral("3"), QString(), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        j.query.last();
        // Another entry is stored with a date between the two already read, so the current row
        // moves from place 1 to 2 at the next reading.
        install.addEntry(QDate(2024, 1, 2), QStringLiteral("2"), QString(), QStringLiteral("a"));
        QSignalSpy reset(&j.query, &db::Dataset::reset);
        j.query.refresh();
        // Views get a single reset for the whole refresh. The cursor is then on the entry labelled
        // 3 again, which keeping the old position 1 would have missed.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(j.query.recordCount(), 3);
        QCOMPARE(j.f("vremdezur").asString(), QStringLiteral("3"));
        QCOMPARE(j.query.currentRow(), 2);
    }

    // A refresh shows every row committed before it, whatever the dataset did
    // before: read in the background (a snapshot of its own), posted, refreshed.
    void aRefreshShowsEveryRowCommittedBeforeIt_data()
    {
        // Two ways of reading, each combined with four things done before the refresh, give eight
        // rows. Each of those actions could leave an older snapshot behind, which a refresh must
        // not use again.
        QTest::addColumn<int>("firstRows"); // 0: the whole reading at open
        QTest::addColumn<QString>("before");
        for (int firstRows : {0, 2}) {
            for (const char* before : {"opened", "posted", "refreshed", "fetched"})
                QTest::addRow("%s, %s", firstRows ? "in the background" : "at once", before)
                    << firstRows << QString::fromLatin1(before);
        }
    }

    void aRefreshShowsEveryRowCommittedBeforeIt()
    {
        QFETCH(int, firstRows);
        QFETCH(QString, before);
        TempInstall install;
        QList<TempInstall::Entry> rows;
        // All ten rows share one date, so rows added later, having later identities, come last and
        // can be checked at the last place.
        for (int i = 0; i < 10; ++i)
            rows.append({0, QStringLiteral("2024-01-01 00:00:00"), QString::number(i), QString(),
                         QStringLiteral("a")});
        install.addEntries(rows);
        Journal j(install);
        j.query.setBackgroundFetch(firstRows);
        j.query.open();
        if (before == "posted") {
            j.query.edit();
            j.f("sobyt").setAsString(QStringLiteral("ours"));
            j.query.post();
        } else if (before == "refreshed") {
            j.query.refresh();
        } else if (before == "fetched") {
            // Reads the remaining rows at once, so the background reading is over before the first
            // refresh. The opened case does nothing here and leaves that reading unfinished.
            j.query.finishFetch();
        }
        int expected = 10;
        // Three rounds bring the count to 11, 12 and 13. From the second on, the refresh follows
        // another refresh, which must not hide the row just committed.
        for (int round = 0; round < 3; ++round) {
            // Committed through another connection, as another workstation's post.
            install.addEntry(QDate(2024, 1, 1), QStringLiteral("new %1").arg(round), QString(),
                             QStringLiteral("b"));
            ++expected;
            j.query.refresh();
            QCOMPARE(j.query.recordCount(), expected);
            QCOMPARE(j.query.valueAt(expected - 1, 1).toString(),
                     QStringLiteral("new %1").arg(round));
        }
    }

    // --- dates ---------------------------------------------------------------------
    void datesAreStoredAsIsoText()
    {
        TempInstall install;
        Journal j(install);
        j.query.open();
        j.query.insert();
        // The stored form has whole seconds. The 999 milliseconds are dropped and not rounded, so
        // 58.999 stays 58 and the last day of the year does not become the first of the next.
        j.f("data").setAsDateTime(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58, 999)));
        j.query.post();
        QCOMPARE(install.entries().first().data, QStringLiteral("2024-12-31 23:59:58"));
        QCOMPARE(j.f("data").asDateTime(),
                 db::naiveDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)));
        j.query.edit();
        // A cleared date is stored as NULL, not as an empty text.
        j.f("data").clear();
        j.query.post();
        QCOMPARE(install.scalar(QStringLiteral("SELECT data IS NULL FROM zurnal")).toInt(), 1);
    }

    void displayTextUsesTheLocalesShortDateWithAFourDigitYear()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 3, 5), QString(), QString(), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        const QString format = db::displayDateFormat();
        // The order of the parts and the sign between them belong to the locale, so the test asks
        // just for two-digit day and month and a four-digit year. That makes 8 digits and two
        // separators, the 10 characters checked at the end.
        QVERIFY(format.contains(QLatin1String("yyyy")) && format.contains(QLatin1String("MM")) &&
                format.contains(QLatin1String("dd")));
        QCOMPARE(j.f("data").displayText(), QDate(2024, 3, 5).toString(format));
        QCOMPARE(j.query.displayTextAt(0, 0), QDate(2024, 3, 5).toString(format));
        QCOMPARE(j.f("data").displayText().size(), 10);
    }

    void aDateCanBeSetAsText()
    {
        TempInstall install;
        Journal j(install);
        j.query.open();
        j.query.insert();
        // The text is made with the same format the field shows, so the test holds in any locale
        // whose format meets that rule. The ISO form is taken as well.
        const QString typed = QDate(2024, 7, 9).toString(db::displayDateFormat());
        j.f("data").setAsString(typed);
        QCOMPARE(j.f("data").asDateTime(), day(2024, 7, 9));
        j.f("data").setAsString(QStringLiteral("2024-08-01"));
        QCOMPARE(j.f("data").asDateTime(), day(2024, 8, 1));
        // This is the edit mask with nothing typed in it. It means no date and must not be refused
        // as a wrong one.
        j.f("data").setAsString(QStringLiteral("  /  /    "));
        QVERIFY(j.f("data").isNull());
        QCOMPARE(errorOf([&] { j.f("data").setAsString(QStringLiteral("31/31/2024x")); }),
                 QStringLiteral("QueryZur: '31/31/2024x' is not a valid date and time"));
    }

    void aDateInAnotherFormIsKeptAsStored()
    {
        // Written by some other program: read, shown, and not taken for a conflict.
        TempInstall install;
        install.exec(QStringLiteral("INSERT INTO zurnal VALUES ('2024-01-05', 'v', 's', 'a')"));
        Journal j(install);
        j.query.open();
        QCOMPARE(j.f("data").asDateTime(), day(2024, 1, 5));
        j.query.edit();
        j.f("data").setAsDateTime(day(2024, 1, 6));
        // The old value of data is part of this post's check. The row holds a bare date, so it is
        // found only when compared with the text as stored and not with the longer form this
        // program writes. The new value then goes in with its time.
        j.query.post();
        QCOMPARE(install.entries().first().data, QStringLiteral("2024-01-06 00:00:00"));
    }

    void aDayWhoseMidnightTheZoneSkipsIsAnOrdinaryDay()
    {
        // Stops here if the process runs under the special zone but the machine lacks its rules,
        // since the rest would then test an ordinary midnight.
        QVERIFY2(zoneSkipsMidnightOrIsAnother(), "this zone's rules are not installed (tzdata)");
        TempInstall install;
        const qint64 stored = install.addEntry(kSkippedMidnight, QStringLiteral("1"),
                                               QStringLiteral("read"), QStringLiteral("a"));
        Journal j(install);
        j.query.open();
        // A stored row of that day reads, shows and locates as that day...
        QCOMPARE(j.f("data").asDateTime(), db::naiveDateTime(kSkippedMidnight));
        // The expected text comes from a QDate, which has no time and no zone, so the skipped
        // midnight cannot shift it.
        QCOMPARE(j.f("data").displayText(), kSkippedMidnight.toString(db::displayDateFormat()));
        // A search has to accept the day as a date and as the text shown for it, and reach the
        // stored midnight from both.
        QVERIFY(j.query.locate(QStringLiteral("data"), kSkippedMidnight));
        QVERIFY(j.query.locate(QStringLiteral("data"), j.f("data").displayText()));
        // ...and is still found for an update and a delete.
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("changed"));
        j.query.post();
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("changed"));
        // The delete compares the date with the one read. Had the midnight moved to 01:00 on the
        // way, no row would match.
        j.query.remove();
        QCOMPARE(
            install.scalar(QStringLiteral("SELECT count(*) FROM zurnal WHERE rowid = ?"), {stored})
                .toInt(),
            0);

        // Set as a date, as a typed text, and as a midnight of any zone, it is stored as
        // that day.
        const QString expected = QStringLiteral("2024-09-08 00:00:00");
        const std::vector<std::function<void()>> setters = {
            [&] { j.f("data").setAsDate(kSkippedMidnight); },
            [&] { j.f("data").setAsString(kSkippedMidnight.toString(db::displayDateFormat())); },
            [&] { j.f("data").setValue(kSkippedMidnight); },
            [&] { j.f("data").setAsDateTime(QDateTime(kSkippedMidnight, QTime(0, 0), Qt::UTC)); },
        };
        // A new row for each way of setting the value. The date is checked in the field first and
        // in the table after the loop, so a shift in either step is caught. The original row was
        // deleted above, so the table holds these rows alone.
        for (const auto& set : setters) {
            j.query.append();
            set();
            QCOMPARE(j.f("data").asDateTime(), db::naiveDateTime(kSkippedMidnight));
            j.query.post();
        }
        const auto entries = install.entries();
        QCOMPARE(entries.size(), qsizetype(setters.size()));
        for (const auto& e : entries)
            QCOMPARE(e.data, expected);
    }

    // --- failures and foreign bytes --------------------------------------------------
    void aFailedCommitLeavesTheRowsAsReadAndTheRowAsTyped()
    {
        LOVENTAR_FILE_ONLY("a deferred constraint of SQLite's");
        // A constraint checked only at the commit makes the commit itself fail.
        TempInstall install;
        install.exec(QStringLiteral("CREATE TABLE owner (id INTEGER PRIMARY KEY)"));
        install.exec(
            QStringLiteral("CREATE TABLE item (name TEXT, owner INTEGER REFERENCES owner (id) "
                           "DEFERRABLE INITIALLY DEFERRED)"));
        install.exec(QStringLiteral("INSERT INTO owner VALUES (1)"));
        install.exec(QStringLiteral("INSERT INTO item VALUES ('kept', 1)"));
        auto connection = install.connect();
        // SQLite leaves foreign keys unchecked unless a connection asks for them, so the dataset
        // has to use this very connection.
        connection->execute("PRAGMA foreign_keys = ON");
        db::Table items;
        items.setObjectName(QStringLiteral("Items"));
        items.setConnection(connection.get());
        items.setTableName(QStringLiteral("item"));
        items.open();
        // The table was given no fields, so they come from its columns and exist only after
        // open(). Both references hold until it is closed.
        db::Field& name = items.fieldByName(QStringLiteral("name"));
        db::Field& owner = items.fieldByName(QStringLiteral("owner"));

        // An edit whose commit fails: the row stays in edit with what was typed, the
        // rows read stay as read, and the same column can be edited again.
        items.edit();
        name.setAsString(QStringLiteral("typed"));
        // There is no owner 2. The constraint is deferred, so the update itself succeeds and the
        // error comes at the commit, the step this test is about.
        owner.setAsString(QStringLiteral("2"));
        QCOMPARE(errorOf([&] { items.post(); }),
                 QStringLiteral("Items: FOREIGN KEY constraint failed"));
        // The typed values stay in the edit, while the rows read must not take them on before the
        // commit has succeeded. The cancel below shows that the old ones are still there.
        QCOMPARE(items.state(), db::DatasetState::Edit);
        QCOMPARE(name.asString(), QStringLiteral("typed"));
        items.cancel();
        QCOMPARE(name.asString(), QStringLiteral("kept")); // the rows still hold what was read
        QCOMPARE(owner.asString(), QStringLiteral("1"));
        items.edit();
        owner.setAsString(QStringLiteral("1"));
        name.setAsString(QStringLiteral("again"));
        // This post is checked against the values read. It passes only if the failed one left them
        // as they were, since the table still holds kept and 1.
        items.post();
        QCOMPARE(install.scalar(QStringLiteral("SELECT name FROM item")).toString(),
                 QStringLiteral("again"));

        // An insertion whose commit fails stays an insertion, and nothing is stored.
        items.append();
        name.setAsString(QStringLiteral("orphan"));
        owner.setAsString(QStringLiteral("7"));
        QVERIFY(!errorOf([&] { items.post(); }).isEmpty());
        QCOMPARE(items.state(), db::DatasetState::Insert);
        // The dataset counts the pending row as its second, while the table still has one.
        QCOMPARE(items.recordCount(), 2);
        QCOMPARE(name.asString(), QStringLiteral("orphan"));
        QCOMPARE(install.count(QStringLiteral("item")), 1);
        // Correcting the owner is enough: the insertion is still open and posts with the name
        // typed earlier.
        owner.setAsString(QStringLiteral("1"));
        items.post();
        QCOMPARE(install.count(QStringLiteral("item")), 2);
        QCOMPARE(items.state(), db::DatasetState::Browse);
    }

    void textThatIsNotUtf8IsComparedAsItWasRead()
    {
        LOVENTAR_FILE_ONLY("the server takes only valid UTF-8");
        // Another program wrote bytes that are no UTF-8 text.
        TempInstall install;
        // Turning such bytes into a QString puts replacement characters in their place, so the
        // text read cannot be turned back into what is stored. The check therefore needs the
        // stored bytes. The first row has them in the event, the second in the shift.
        install.exec(QStringLiteral("INSERT INTO zurnal VALUES ('2024-01-05 00:00:00', '8-20', "
                                    "CAST(X'41FF42C3' AS TEXT), 'a')"));
        install.exec(
            QStringLiteral("INSERT INTO zurnal VALUES ('2024-01-06 00:00:00', CAST(X'FE' AS TEXT), "
                           "'b', 'a')"));
        Journal j(install);
        j.query.open();
        // Another field of the row changes; the foreign bytes stay as they were.
        j.query.edit();
        j.f("vremdezur").setAsString(QStringLiteral("20-8"));
        j.query.post();
        // The hex form shows the bytes themselves, so a silent rewrite of the event during the
        // post of another field would be seen.
        QCOMPARE(install.scalar(QStringLiteral("SELECT hex(sobyt) FROM zurnal WHERE rowid = 1"))
                     .toString(),
                 QStringLiteral("41FF42C3"));
        // Changed again and deleted: the row is found each time.
        j.query.edit();
        j.f("vremdezur").setAsString(QStringLiteral("8-8"));
        j.query.post();
        j.query.remove();
        // The first delete brings the second row under the cursor. That one has its foreign bytes
        // in another column, and the delete has to find it too.
        j.query.remove();
        QCOMPARE(install.count(QStringLiteral("zurnal")), 0);
    }

    // --- signals -------------------------------------------------------------------
    void signalsComeInTheDocumentedOrder()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        Journal j(install);
        QStringList log;
        // Each handler writes a short word to one list, so the order across different signals can
        // be compared as a whole. The insert and remove entries also note the row count at that
        // moment.
        connect(&j.query, &db::Dataset::reset, this, [&] { log << QStringLiteral("reset"); });
        connect(&j.query, &db::Dataset::stateChanged, this,
                [&](db::DatasetState s) { log << QStringLiteral("state%1").arg(int(s)); });
        connect(&j.query, &db::Dataset::currentRowChanged, this,
                [&](int r) { log << QStringLiteral("row%1").arg(r); });
        connect(&j.query, &db::Dataset::rowAboutToBeInserted, this, [&](int r) {
            log << QStringLiteral("inserting%1/%2").arg(r).arg(j.query.recordCount());
        });
        connect(&j.query, &db::Dataset::rowInserted, this, [&](int r) {
            log << QStringLiteral("inserted%1/%2").arg(r).arg(j.query.recordCount());
        });
        connect(&j.query, &db::Dataset::rowAboutToBeRemoved, this, [&](int r) {
            log << QStringLiteral("removing%1/%2").arg(r).arg(j.query.recordCount());
        });
        connect(&j.query, &db::Dataset::rowRemoved, this, [&](int r) {
            log << QStringLiteral("removed%1/%2").arg(r).arg(j.query.recordCount());
        });
        connect(&j.query, &db::Dataset::fieldChanged, this, [&](db::Field* f) {
            log << QStringLiteral("field:") + (f ? f->fieldName() : QString());
        });
        j.query.addHandOver(this, [&] { log << QStringLiteral("handOver"); });

        j.query.open();
        // The reset comes before the state and the row, so a view has taken in the new rows when
        // it is told which one is current. The numbers are the states as integers: 0 inactive, 1
        // browse, 2 edit, 3 insert.
        QCOMPARE(log, (QStringList{"reset", "state1", "row0"}));
        log.clear();
        j.query.insert();
        // The store holds the new row before any view hears of it.
        QCOMPARE(log, (QStringList{"inserting0/2", "inserted0/2", "state3", "row0"}));
        log.clear();
        j.f("vremdezur").setAsString(QStringLiteral("x"));
        QCOMPARE(log, QStringList{"field:vremdezur"});
        log.clear();
        j.query.cancel();
        // On a removal the count changes between the two signals, from 2 to 1: the first still
        // sees the row. This differs from an insertion, where both see the new count.
        QCOMPARE(log, (QStringList{"removing0/2", "removed0/1", "state1", "row0"}));
        log.clear();
        j.query.edit();
        QCOMPARE(log, QStringList{"state2"});
        log.clear();
        j.query.post();
        // Editors are asked first, while the dataset is still in edit, as they may yet set fields.
        // Then the state changes and each of the four fields is announced, although none was
        // changed here.
        QCOMPARE(log, (QStringList{"handOver", "state1", "field:data", "field:vremdezur",
                                   "field:sobyt", "field:users_login"}));
        log.clear();
        j.query.close();
        // After a close the views hear of the emptied rows first and get -1 as the current row
        // last.
        QCOMPARE(log, (QStringList{"reset", "state0", "row-1"}));
    }

    void aPostAsksEditorsToHandOverFirstAndARefusalStopsIt()
    {
        TempInstall install;
        Journal j(install);
        j.query.open();
        bool refuse = true;
        // A hand-over stands for an editor that still holds typed text. It either sets the field
        // or throws to say that the text is no good.
        j.query.addHandOver(this, [&] {
            if (refuse)
                throw db::Error("not a date");
            j.f("sobyt").setAsString(QStringLiteral("from the editor"));
        });
        j.query.insert();
        // The editor's error reaches the caller as it was thrown, without the dataset's name, and
        // the post stops before anything is written. The insertion stays open for a second try.
        QCOMPARE(errorOf([&] { j.query.post(); }), QStringLiteral("not a date"));
        QCOMPARE(j.query.state(), db::DatasetState::Insert);
        QCOMPARE(install.count(QStringLiteral("zurnal")), 0);
        refuse = false;
        j.query.post();
        // No field was set before this post. The text set during the hand-over is enough to make
        // the new row count as filled in, so editors have to be asked before that is decided.
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("from the editor"));
        // Removed by the same owner that added it. Were it still there, it would set its own text
        // over the one typed below just before the post.
        j.query.removeHandOver(this);
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("mine"));
        j.query.post();
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("mine"));
    }

    // --- read-only results and dynamic fields ---------------------------------------
    void aQueryWithoutFieldsGetsOneFieldPerColumn()
    {
        TempInstall install;
        install.addUser(QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("b"));
        install.addUser(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("a"));
        auto connection = install.connect();
        db::Query logins;
        logins.setConnection(connection.get());
        logins.setSql(QStringLiteral("select login from users order by login"));
        logins.params().clear();
        // With no fields added, the open makes one for each result column. Its size of 50 was not
        // set by the test, so it has to come from the column.
        logins.open();
        QCOMPARE(logins.fieldCount(), 1);
        QCOMPARE(logins.field(0).size(), 50);
        QStringList seen;
        // The usual loop: eof() turns true when next() is called on the last row, so that row is
        // still handled.
        for (logins.first(); !logins.eof(); logins.next())
            seen << logins.fieldByName(QStringLiteral("login")).asString();
        QCOMPARE(seen, (QStringList{"a", "b"}));
        logins.close();
        // Fields made by the open go away at the close, unlike those added by hand, which stay. A
        // reference to one must not be kept past it.
        QCOMPARE(logins.fieldCount(), 0);
    }

    void aJoinOrAGroupingIsReadOnly()
    {
        TempInstall install;
        install.addUser(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("a"));
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        auto connection = install.connect();
        // In the join, the grouping and the distinct select a result row is not simply one stored
        // row. The last query has one row for each user, but its column is computed and just
        // carries a stored column's name, so it must not be written to either.
        for (const QString& sql :
             {QStringLiteral(
                  "select z.*, u.fam from zurnal z join users u on u.login = z.users_login"),
              QStringLiteral("select users_login, count(*) as n from zurnal group by users_login"),
              QStringLiteral("select distinct users_login from zurnal"),
              QStringLiteral("select upper(login) as login from users")}) {
            db::Query q;
            q.setObjectName(QStringLiteral("Q"));
            q.setConnection(connection.get());
            q.setSql(sql);
            q.open();
            QVERIFY2(q.isReadOnly(), qPrintable(sql));
            QCOMPARE(q.recordCount(), 1);
            QCOMPARE(errorOf([&] { q.edit(); }),
                     QStringLiteral("Q: Cannot modify a read-only dataset"));
            QCOMPARE(errorOf([&] { q.insert(); }),
                     QStringLiteral("Q: Cannot modify a read-only dataset"));
        }
    }

    void anIntegerPrimaryKeyTableIsWritable()
    {
        LOVENTAR_FILE_ONLY("a rowid alias");
        TempInstall install;
        // In SQLite an INTEGER PRIMARY KEY column is the rowid itself under another name, so
        // asking for the row's identity gives id. The dataset has a field for name alone and still
        // has to write to row 7.
        install.exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10))"));
        install.exec(QStringLiteral("INSERT INTO t (id, name) VALUES (7, 'seven')"));
        auto connection = install.connect();
        db::Table t;
        t.setConnection(connection.get());
        t.setTableName(QStringLiteral("t"));
        t.addField(QStringLiteral("name"), db::FieldKind::Text, 10);
        t.open();
        QVERIFY(!t.isReadOnly());
        t.edit();
        t.fieldByName(QStringLiteral("name")).setAsString(QStringLiteral("SEVEN"));
        t.post();
        QCOMPARE(install.scalar(QStringLiteral("SELECT name FROM t WHERE id = 7")).toString(),
                 QStringLiteral("SEVEN"));
    }

    // --- reading the rest in the background ------------------------------------------
    // The journal shows its first rows at once and reads the rest from the event loop
    // on a snapshot: another copy's post neither waits for it nor shows in it, and
    // posting, locating and closing work while rows still arrive.
    void postsLocatesAndClosesWhileRowsStillArrive_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("randomDates");
        // The whole journal by date: read in file order and sorted when the dates are
        // scattered; one user's journal: walked along its index.
        QTest::newRow("all, scattered dates") << "select * from zurnal order by data" << true;
        // The same statement as above on rows stored in date order, so the order of the file and
        // that of the result agree.
        QTest::newRow("all, dates in order") << "select * from zurnal order by data" << false;
        QTest::newRow("one user") << "select * from zurnal where users_login=:login order by data"
                                  << true;
    }

    void postsLocatesAndClosesWhileRowsStillArrive()
    {
        QFETCH(QString, sql);
        QFETCH(bool, randomDates);
        constexpr int Rows = 3000;
        TempInstall install;
        {
            QList<TempInstall::Entry> rows;
            for (int i = 0; i < Rows; ++i) {
                // Both ways give 500 days of six rows. Scattered: 7919 % 500 = 419, so rows 0, 1
                // and 2 fall on days 0, 419 and 338, and as 419 and 500 share no factor each day
                // is hit equally often. In order: rows 0 to 5 on day 0, 6 to 11 on day 1.
                const int d = randomDates ? int((i * 7919LL) % 500) : i / 6;
                rows.append({0, db::toIsoText(db::naiveDateTime(QDate(2020, 1, 1).addDays(d))),
                             QStringLiteral("8-20"), QStringLiteral("запись %1").arg(i),
                             QStringLiteral("ivanov")});
            }
            install.addEntries(rows);
        }
        // The order the engine itself gives, one date's rows by their identity, to
        // compare with at the end.
        QStringList expected;
        const QVariantList login =
            sql.contains(QLatin1String(":login")) ? QVariantList{"ivanov"} : QVariantList{};
        // The rowid is added to the order so that the expected list is definite within a day too.
        // Column 2 is the event, unique in each row.
        for (const auto& row : install.select(sql + QStringLiteral(", rowid"), login))
            expected << row[2].toString();

        Journal j(install);
        j.query.setSql(sql);
        // Just one of the statements has this parameter; for the others the lookup gives null and
        // nothing is set.
        if (auto* login = j.query.params().findParam(QStringLiteral("login")))
            login->value = QStringLiteral("ivanov");
        // Set before the open, this makes the first 20 rows arrive with it and leaves the rest to
        // the event loop. The test does not run that loop until it waits near the end, so the
        // reading stays unfinished meanwhile unless a call needs more rows.
        j.query.setBackgroundFetch(20);
        QSignalSpy fetched(&j.query, &db::Dataset::rowsFetched);
        j.query.open();
        QVERIFY(j.query.isFetching());
        QCOMPARE(j.query.loadedCount(), 20);
        QVERIFY(!j.query.isEmpty());
        for (int r = 0; r < 20; ++r)
            QCOMPARE(j.query.valueAt(r, 2).toString(), expected[r]);

        // Another copy posts at once, without waiting for the reading.
        {
            auto other = install.connect();
            // With no waiting allowed, the insert fails at once if the unfinished reading holds a
            // lock against it.
            other->setBusyTimeoutMs(0);
            db::SqlStatement s(
                *other,
                QStringLiteral(
                    "INSERT INTO zurnal VALUES ('2019-06-01 00:00:00', 'x', 'чужая', 'petrov')"));
            s.exec();
        }

        // On the last row read so far, more rows are known to come.
        j.query.moveTo(19);
        QVERIFY(!j.query.eof());
        j.query.next();
        // Row 20 had not been read yet. The step itself has to fetch it, as the event loop has not
        // run.
        QCOMPARE(j.query.currentRow(), 20);
        QCOMPARE(j.f("sobyt").asString(), expected[20]);

        // Edit, insert and delete while the rest is still to come.
        j.query.moveTo(3);
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("исправлено"));
        j.query.post();
        j.query.moveTo(5);
        j.query.insert();
        j.f("data").setAsDateTime(day(2030, 1, 1));
        j.f("sobyt").setAsString(QStringLiteral("новая"));
        j.query.post();
        j.query.moveTo(8);
        // The insertion at 5 pushed the later rows down by one, so place 8 holds what was at 7
        // when the journal opened. The text is noted for use in the comparison below.
        const QString removed = j.f("sobyt").asString();
        j.query.remove();
        QVERIFY(j.query.isFetching());

        // Locate needs every row: the rest is read first, then found.
        QVERIFY(j.query.locate(QStringLiteral("sobyt"), expected.last()));
        QVERIFY(!j.query.isFetching());
        // One row inserted and one deleted leave the count as it was. The other copy's row is not
        // part of it.
        QCOMPARE(j.query.recordCount(), Rows + 1 - 1);

        QStringList shown;
        for (int r = 0; r < j.query.recordCount(); ++r)
            shown << j.query.valueAt(r, 2).toString();
        QStringList wanted = expected;
        // The same three steps are repeated on the expected list, in the same order, since the
        // insertion shifts the places after it.
        wanted[3] = QStringLiteral("исправлено");
        wanted.insert(5, QStringLiteral("новая"));
        wanted.removeOne(removed);
        QCOMPARE(shown, wanted); // the other copy's row is not in this snapshot
        // The table has one row more than the dataset shows: the other copy's.
        QCOMPARE(install.scalar(QStringLiteral("SELECT count(*) FROM zurnal")).toInt(),
                 Rows + 1 + 1 - 1);
        QCOMPARE(
            install.scalar(QStringLiteral("SELECT count(*) FROM zurnal WHERE sobyt = ?"), {removed})
                .toInt(),
            0);

        // Closing in the middle of a reading stops it; the next open sees every row,
        // the other copy's too, and the event loop brings the rest in batches.
        j.query.close();
        j.query.open();
        QVERIFY(j.query.isFetching());
        j.query.close();
        QVERIFY(!j.query.isFetching());
        // Batches of the earlier readings are forgotten, so the first one seen below belongs to
        // this open.
        fetched.clear();
        j.query.open();
        // This is where the event loop runs and the rest comes in without any call asking for it.
        QTRY_VERIFY(!j.query.isFetching());
        QVERIFY(!fetched.isEmpty());
        // The signal gives the first and last row of a batch. The first 20 came with the open and
        // are not announced, so batches start at 20 and the last ends on the final row.
        QCOMPARE(fetched.first().at(0).toInt(), 20);
        QCOMPARE(fetched.last().at(1).toInt(), j.query.loadedCount() - 1);
        // One user's journal has neither the new row (no login was set) nor the other copy's.
        const int all = sql.contains(QLatin1String(":login")) ? Rows - 1 : Rows + 1 + 1 - 1;
        // For one user that is 3000 - 1 = 2999 rows, the deleted one missing. For the whole
        // journal it is 3001, as both new rows are now included.
        QCOMPARE(j.query.loadedCount(), all);
    }

    // Rows read on a snapshot may leave their long texts in the file and read them
    // again when a view asks: from the same snapshot, so a text another copy changes
    // after the open shows only after a refresh, and an optimistic post or delete
    // compares the text as it was read. Rows this program writes hold their text.
    void longTextsComeFromTheSnapshotTheirRowsCameFrom_data()
    {
        QTest::addColumn<bool>("fromEnd");   // the last rows read ahead first (Ctrl+End)
        QTest::addColumn<bool>("elsewhere"); // another copy changes the row's text after the open
        QTest::addColumn<QString>("action"); // post, delete, locate or refresh
        QTest::addColumn<QString>("shown");  // the row's text at the end: read, posted, other, gone
        QTest::addColumn<bool>("conflict");  // the post or delete fails the optimistic check
        QTest::newRow("posted by this program, read back") << false << false << "post"
                                                           << "posted" << false;
        QTest::newRow("posted at the end, read ahead") << true << false << "post"
                                                       << "posted" << false;
        QTest::newRow("changed elsewhere: the snapshot's text, a post fails")
            << false << true << "post"
            << "read" << true;
        QTest::newRow("changed elsewhere at the end: a delete fails") << true << true << "delete"
                                                                      << "read" << true;
        QTest::newRow("deleted, every cell bound as read") << false << false << "delete"
                                                           << "gone" << false;
        QTest::newRow("located by its text") << false << false << "locate"
                                             << "read" << false;
        QTest::newRow("changed elsewhere: located by the snapshot's text")
            << true << true << "locate"
            << "read" << false;
        QTest::newRow("changed elsewhere, refreshed: the new text") << false << true << "refresh"
                                                                    << "other" << false;
    }

    void longTextsComeFromTheSnapshotTheirRowsCameFrom()
    {
        QFETCH(bool, fromEnd);
        QFETCH(bool, elsewhere);
        QFETCH(QString, action);
        QFETCH(QString, shown);
        QFETCH(bool, conflict);
        constexpr int Rows = 3000;
        TempInstall install;
        // The same scattering as in the test before: six rows on each of 500 days, in an order
        // unlike that of the file.
        addLongTexts(install, Rows, [](int i) { return int((i * 7919LL) % 500); });
        const QString sql = QStringLiteral("select * from zurnal order by data");
        QStringList expected; // the events
        QStringList rest;     // shift and login
        // The expected rows are read before the dataset opens and before the other copy changes
        // anything, so they are what the snapshot has to show. Shift and login are kept apart from
        // the event to check that the short values come through too.
        for (const auto& row : install.select(sql + QStringLiteral(", rowid"))) {
            expected << row[2].toString();
            rest << row[1].toString() + QLatin1Char('|') + row[3].toString();
        }

        Journal j(install);
        j.query.setBackgroundFetch(20);
        j.query.open();
        QVERIFY(j.query.isFetching());
        // A row no view has asked for yet: in the middle, or among the last read ahead.
        const int k = fromEnd ? Rows - 3 : Rows / 2;
        // Going to the end comes before the other copy's change, so those rows are read ahead
        // while their text is still the old one.
        if (fromEnd)
            j.query.last();
        const QString other = longText(QStringLiteral("чужая правка"), k);
        if (elsewhere)
            QCOMPARE(changeElsewhere(install, expected[k], other), 1);
        // recordCount() speaks for the whole result, so it gives the full number here, whereas
        // loadedCount() gives the rows read so far.
        QCOMPARE(j.query.recordCount(), Rows);

        const QString posted = longText(QStringLiteral("исправлено"), k);
        j.query.moveTo(k);
        if (action == QLatin1String("post")) {
            j.query.edit();
            j.f("sobyt").setAsString(posted);
            if (conflict) {
                QCOMPARE(errorOf([&] { j.query.post(); }),
                         QStringLiteral("QueryZur: Row cannot be located for updating. Some "
                                        "values may have been changed since it was last read"));
                // The failed post leaves the typed text in the row; after the cancel the text of
                // the snapshot is shown again, which the checks below expect.
                j.query.cancel();
            } else {
                j.query.post();
            }
        } else if (action == QLatin1String("delete")) {
            // errorOf() gives an empty text when nothing was thrown, so one comparison covers both
            // the refused and the successful delete.
            QCOMPARE(errorOf([&] { j.query.remove(); }),
                     conflict ? QStringLiteral("QueryZur: Row cannot be located for deleting. "
                                               "Some values may have been changed since it was "
                                               "last read")
                              : QString());
        } else if (action == QLatin1String("locate")) {
            const QString shift = rest[k].section(QLatin1Char('|'), 0, 0);
            QVERIFY(j.query.locate(QStringLiteral("vremdezur"), shift));
            QCOMPARE(rest[j.query.currentRow()].section(QLatin1Char('|'), 0, 0), shift);
            // The rows of day 0 come first: i = 0, 500 and 1000, with 0, 2 and 1 as remainder by
            // three. So the first three rows hold all three shifts, and the first match for any
            // shift is among them.
            QVERIFY(j.query.currentRow() < 3);
            j.query.first();
            // Started from the top, so the hit is the search's own doing and not the position left
            // from before. The text has to match as the snapshot has it, even when the table holds
            // another by now.
            QVERIFY(j.query.locate(QStringLiteral("sobyt"), expected[k]));
            QCOMPARE(j.query.currentRow(), k);
            // Neither the other copy's new text nor one that never existed is found, and the
            // cursor stays on the row after both misses.
            QVERIFY(!j.query.locate(QStringLiteral("sobyt"), other));
            QVERIFY(
                !j.query.locate(QStringLiteral("sobyt"), longText(QStringLiteral("запись"), 9999)));
            QCOMPARE(j.query.currentRow(), k);
        } else {
            j.query.refresh();
        }

        QStringList wanted = expected;
        wanted[k] = shown == QLatin1String("posted")  ? posted
                    : shown == QLatin1String("other") ? other
                                                      : expected[k];
        const bool gone = shown == QLatin1String("gone");
        if (gone) {
            // With the row gone, the ones below it move up in both lists, so place k now names its
            // former neighbour.
            wanted.removeAt(k);
            rest.removeAt(k);
        }
        QStringList texts, rests;
        // Goes through each row by place, not just the one worked on, so a text fetched later for
        // the wrong row would show as well.
        for (int r = 0; r < j.query.recordCount(); ++r) {
            texts << j.query.valueAt(r, 2).toString();
            rests << j.query.valueAt(r, 1).toString() + QLatin1Char('|') +
                         j.query.valueAt(r, 3).toString();
        }
        QCOMPARE(texts, wanted);
        QCOMPARE(rests, rest);
        // After a delete this compares the row that moved up into the gap, which has to be the
        // current one.
        QCOMPARE(j.f("sobyt").asString(), wanted[k]);
        // What the file holds: this program's post, else the other copy's text.
        const QString stored = action == QLatin1String("post") && !conflict ? posted
                               : elsewhere                                  ? other
                                                                            : expected[k];
        // Events are unique, so the count is 1 when the table holds the text expected there and 0
        // after the delete.
        QCOMPARE(
            install.scalar(QStringLiteral("SELECT count(*) FROM zurnal WHERE sobyt = ?"), {stored})
                .toInt(),
            gone ? 0 : 1);
        if (action == QLatin1String("post") && !conflict) {
            // The row as written is in memory: another change of it passes the check.
            j.query.edit();
            // Puts the original text back. The check compares the table with the text just posted,
            // so the dataset has to remember what it wrote and not what it had read.
            j.f("sobyt").setAsString(expected[k]);
            j.query.post();
            QCOMPARE(j.query.valueAt(k, 2).toString(), expected[k]);
        }
    }

    // Datasets of one connection reading at the same time each keep a moment of their
    // own, long texts included: the one opened after another copy's change shows it,
    // the one opened before shows it once refreshed, and neither's closing or
    // refreshing ends the other's.
    void datasetsOfOneConnectionKeepMomentsOfTheirOwn()
    {
        constexpr int Rows = 500;
        TempInstall install;
        // One row for each day, so row r of the result is the r-th row stored and a changed text
        // can be placed in the list by its number.
        addLongTexts(install, Rows, [](int i) { return i; });
        // Asks for each row's text, so it also brings in the rows not yet read. After a call the
        // dataset's reading is complete.
        auto textsOf = [](db::Dataset& d) {
            QStringList texts;
            for (int r = 0; r < d.recordCount(); ++r)
                texts << d.valueAt(r, 2).toString();
            return texts;
        };
        Journal a(install);
        Journal b(install);
        // Both queries now share the first journal's connection, which is the case under test. The
        // second journal is declared later and so destroyed earlier, before the connection it
        // borrows.
        b.query.setConnection(a.connection.get());
        a.query.setBackgroundFetch(20);
        b.query.setBackgroundFetch(20);
        a.query.open();
        QVERIFY(a.query.isFetching());
        const QStringList before = textsOf(a.query);
        // The pass over the rows above finished the first reading. The refresh starts a new one,
        // so there are rows still to come when the other copy makes its change.
        a.query.refresh(); // the rows no view has asked for yet
        QVERIFY(a.query.isFetching());

        constexpr int k = Rows - 7;
        QStringList after = before;
        after[k] = longText(QStringLiteral("чужая правка"), k);
        // k is 493, far beyond the 20 rows read at first. So the changed row is one that the first
        // dataset has yet to read.
        QCOMPARE(changeElsewhere(install, before[k], after[k]), 1);
        b.query.open();
        QVERIFY(b.query.isFetching());
        // The older dataset is read first while the newer is also in the middle of its reading:
        // each has to get the text of its own moment.
        QCOMPARE(textsOf(a.query), before);
        QCOMPARE(textsOf(b.query), after);
        a.query.refresh();
        QCOMPARE(textsOf(a.query), after);
        // After this close, the other dataset still has to be able to fetch a long text from its
        // own snapshot.
        b.query.close();
        a.query.moveTo(k);
        QCOMPARE(a.f("sobyt").asString(), after[k]);
        a.query.close();
        a.query.open();
        QCOMPARE(textsOf(a.query), after);
    }

    // The rest of a long result arrives from the snapshot taken at open, batch after
    // batch, whatever other sessions commit meanwhile: their new, changed and deleted
    // rows show only after a refresh. The dataset's own post neither waits for the
    // reading nor is lost by it, and a refresh in the middle of a reading shows what
    // was committed before it.
    void theRowsStillToComeAreThoseOfTheOpeningMoment()
    {
        constexpr int Rows = 10000; // several of a server's batches
        TempInstall install;
        {
            QList<TempInstall::Entry> rows;
            for (int i = 0; i < Rows; ++i)
                rows.append({0, db::toIsoText(db::naiveDateTime(QDate(2020, 1, 1).addDays(i / 6))),
                             QStringLiteral("8-20"), QStringLiteral("запись %1").arg(i),
                             QStringLiteral("ivanov")});
            install.addEntries(rows);
        }
        // Has places for the date and the event, so it serves both for the row added now and for
        // the later one dated 2030.
        const QString newRow = QStringLiteral("INSERT INTO zurnal (data, vremdezur, sobyt, "
                                              "users_login) VALUES (?, 'x', ?, 'petrov')");
        Journal j(install);
        j.query.setBackgroundFetch(20);
        QSignalSpy fetched(&j.query, &db::Dataset::rowsFetched);
        j.query.open();
        QVERIFY(j.query.isFetching());
        QCOMPARE(j.query.loadedCount(), 20);
        QCOMPARE(j.f("sobyt").asString(), QStringLiteral("запись 0"));

        // Another session commits a new row, changes a row still to come, deletes another.
        install.exec(newRow, {QStringLiteral("2020-06-01 00:00:00"), QStringLiteral("чужая")});
        // Rows 9000 and 9500 are far past the 20 already read, so their old content can come only
        // from the snapshot.
        install.exec(QStringLiteral("UPDATE zurnal SET sobyt = 'изменена' WHERE sobyt = ?"),
                     {QStringLiteral("запись 9000")});
        install.exec(QStringLiteral("DELETE FROM zurnal WHERE sobyt = ?"),
                     {QStringLiteral("запись 9500")});

        // Our own post is stored at once; the reading goes on.
        j.query.moveTo(5);
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("наша"));
        j.query.post();
        // The post has been stored and the reading is still going on, so neither ended the other.
        QVERIFY(j.query.isFetching());
        QCOMPARE(install
                     .scalar(QStringLiteral("SELECT count(*) FROM zurnal WHERE sobyt = ?"),
                             {QStringLiteral("наша")})
                     .toInt(),
                 1);

        // The event loop brings the rest, in order, each row once, all of the opening moment.
        QTRY_VERIFY_WITH_TIMEOUT(!j.query.isFetching(), 60000);
        // Each batch has to start right after the one before: a batch from 20 to 119 makes 120 the
        // next start. A gap, an overlap or a changed order breaks the chain, and its end has to be
        // 10000.
        int next = 20;
        for (const auto& batch : fetched) {
            QCOMPARE(batch.at(0).toInt(), next);
            next = batch.at(1).toInt() + 1;
        }
        QCOMPARE(next, Rows);
        QCOMPARE(j.query.recordCount(), Rows);
        // This row was changed here after it was read, and the rows that came in later did not put
        // the old text back.
        QCOMPARE(j.query.valueAt(5, 2).toString(), QStringLiteral("наша"));
        QCOMPARE(j.query.valueAt(9000, 2).toString(), QStringLiteral("запись 9000"));
        QCOMPARE(j.query.valueAt(9500, 2).toString(), QStringLiteral("запись 9500"));
        QCOMPARE(j.query.valueAt(Rows - 1, 2).toString(),
                 QStringLiteral("запись %1").arg(Rows - 1));
        QVERIFY(!j.query.locate(QStringLiteral("sobyt"), QStringLiteral("чужая")));

        // A refresh after the reading: what was committed before it, the current row
        // kept by its identity.
        j.query.moveTo(9000);
        j.query.refresh();
        // The new entry of June 2020 sorts before this one, which lies 1500 days after the start
        // of 2020, so the row moves from 9000 to 9001. That its new text is current shows that it
        // was found by identity and not by place.
        QCOMPARE(j.f("sobyt").asString(), QStringLiteral("изменена"));
        // One row added and one deleted by the other session, so the count is again 10000, this
        // time with their effect in it.
        QCOMPARE(j.query.recordCount(), Rows + 1 - 1);
        QVERIFY(j.query.locate(QStringLiteral("sobyt"), QStringLiteral("чужая")));
        QVERIFY(!j.query.locate(QStringLiteral("sobyt"), QStringLiteral("запись 9500")));
        QCOMPARE(j.query.valueAt(5, 2).toString(), QStringLiteral("наша"));

        // A refresh in the middle of a reading: a new snapshot, with the row
        // committed just before it.
        j.query.close();
        j.query.open();
        QVERIFY(j.query.isFetching());
        // The dates made above end in 2024, so this row sorts last, far from what has been read
        // when the refresh starts.
        install.exec(newRow, {QStringLiteral("2030-01-01 00:00:00"), QStringLiteral("после")});
        j.query.refresh();
        // The first row was current and still is, and the reading has begun again in the
        // background.
        QCOMPARE(j.query.currentRow(), 0);
        QVERIFY(j.query.isFetching());
        QTRY_VERIFY_WITH_TIMEOUT(!j.query.isFetching(), 60000);
        QCOMPARE(j.query.loadedCount(), Rows + 1);
        // The new last place is 10000, as the count has grown to 10001.
        QCOMPARE(j.query.valueAt(Rows, 2).toString(), QStringLiteral("после"));
    }

    // A join has no row identity: rows read later must carry none either, or a
    // refresh would put the cursor on the wrong row.
    void readOnlyRowsReadLaterKeepTheirPlaceOnRefresh()
    {
        TempInstall install;
        install.addUser(QStringLiteral("Иванов"), QStringLiteral("x"), QStringLiteral("ivanov"));
        for (int i = 0; i < 40; ++i)
            install.addEntry(QDate(2020, 1, 1).addDays(i), QStringLiteral("8-20"),
                             QStringLiteral("запись %1").arg(i), QStringLiteral("ivanov"));
        auto c = install.connect();
        db::Query q;
        q.setConnection(c.get());
        q.setSql(QStringLiteral(
            "select z.data, z.sobyt, u.fam from zurnal z join users u on u.login = z.users_login "
            "order by z.data"));
        // Five rows come with the open and 35 later, so the row used below is among those read
        // later.
        q.setBackgroundFetch(5);
        q.open();
        QVERIFY(q.isReadOnly());
        QTRY_VERIFY(!q.isFetching());
        q.moveTo(30);
        // No identity can be used to find the row again, so the refresh has to return to the same
        // place. If the later rows carried some number as their identity, the cursor could end on
        // another row.
        q.refresh();
        QCOMPARE(q.currentRow(), 30);
        QCOMPARE(q.fieldByName(QStringLiteral("sobyt")).asString(), QStringLiteral("запись 30"));
    }

    // A re-open or a refresh reads into the memory the rows it replaces held, and
    // the rows of a file-order read become the dataset's without a copy when the
    // rows already shown are untouched: whichever way a reading goes, the rows are
    // the engine's, and a row changed while the rest arrives stays changed.
    void reopensAndRefreshesShowTheEnginesRows_data()
    {
        QTest::addColumn<bool>("randomDates");
        QTest::newRow("scattered dates") << true;
        QTest::newRow("dates in order") << false;
    }

    void reopensAndRefreshesShowTheEnginesRows()
    {
        QFETCH(bool, randomDates);
        constexpr int Rows = 3000;
        TempInstall install;
        {
            QList<TempInstall::Entry> rows;
            for (int i = 0; i < Rows; ++i) {
                const int d = randomDates ? int((i * 7919LL) % 500) : i / 6;
                // The hour follows i % 24. In the ordered case the six rows of a day have rising
                // hours, such as 6 to 11 on the second day, so the order holds. The shift is the
                // same word zero to six times, which gives records of different lengths, and every
                // third row belongs to the user of the second query.
                rows.append({0,
                             db::toIsoText(
                                 db::naiveDateTime(QDate(2020, 1, 1).addDays(d), QTime(i % 24, 0))),
                             QStringLiteral("смена").repeated(i % 7), // records of many lengths
                             QStringLiteral("запись %1").arg(i),
                             i % 3 == 0 ? QStringLiteral("ivanov") : QStringLiteral("petrov")});
            }
            install.addEntries(rows);
        }
        const QString all = QStringLiteral("select * from zurnal order by data");
        const QString one =
            QStringLiteral("select * from zurnal where users_login=:login order by data");
        // The engine's order, one date's rows by their identity.
        auto engine = [&](const QString& sql) {
            // Joins the columns of a row into one text, with the date as it is stored. shown()
            // turns its date into the same form, so that the two lists can be compared directly.
            QStringList rows;
            for (const auto& row :
                 install.select(sql + QStringLiteral(", rowid"),
                                sql == one ? QVariantList{"ivanov"} : QVariantList{}))
                rows << QStringList{row[0].toString(), row[1].toString(), row[2].toString(),
                                    row[3].toString()}
                            .join('|');
            return rows;
        };
        Journal j(install);
        auto shown = [&] {
            QStringList rows;
            for (int r = 0; r < j.query.recordCount(); ++r)
                rows << QStringList{db::toIsoText(j.query.valueAt(r, 0).toDateTime()),
                                    j.query.valueAt(r, 1).toString(),
                                    j.query.valueAt(r, 2).toString(),
                                    j.query.valueAt(r, 3).toString()}
                            .join('|');
            return rows;
        };
        // The parameter belongs to the SQL text and has to be set after it and before the open.
        // The statement for the whole journal has none and skips that step.
        auto reopenOn = [&](const QString& sql) {
            j.query.close();
            j.query.setSql(sql);
            if (auto* login = j.query.params().findParam(QStringLiteral("login")))
                login->value = QStringLiteral("ivanov");
            j.query.open();
        };
        // Taken before anything is changed, so these lists serve for the comparisons up to the
        // first edit. After that the engine is asked again.
        const QStringList allRows = engine(all);
        const QStringList oneRows = engine(one);
        QCOMPARE(allRows.size(), Rows);

        // Every row arrives once, in order.
        j.query.setBackgroundFetch(20);
        QSignalSpy fetched(&j.query, &db::Dataset::rowsFetched);
        reopenOn(all);
        QTRY_VERIFY(!j.query.isFetching());
        int next = 20;
        for (const auto& batch : fetched) {
            QCOMPARE(batch.at(0).toInt(), next);
            next = batch.at(1).toInt() + 1;
        }
        // The batches follow each other without a gap from row 20 and end at 3000.
        QCOMPARE(next, Rows);
        QCOMPARE(shown(), allRows);

        // The same rows again, a few rows in a big store's memory, many in a small
        // one's, a refresh while the rest arrives: in the background and at once.
        for (int firstRows : {20, 0}) {
            j.query.setBackgroundFetch(firstRows);
            reopenOn(all);
            QTRY_VERIFY(!j.query.isFetching());
            QCOMPARE(shown(), allRows);
            // From 3000 rows to the 1000 of one user and back, so a reading follows both a larger
            // and a smaller one. Nothing of the rows held before may remain in the result.
            reopenOn(one);
            QTRY_VERIFY(!j.query.isFetching());
            QCOMPARE(shown(), oneRows);
            reopenOn(all);
            // Row 7 is among the first 20, and the refresh comes while the rest is still to be
            // read. The cursor has to be on it again, and the full list right afterwards.
            j.query.moveTo(7);
            j.query.refresh();
            QCOMPARE(j.query.currentRow(), 7);
            QTRY_VERIFY(!j.query.isFetching());
            QCOMPARE(shown(), allRows);
        }

        // A shown row changed while the rest arrives keeps its change; the rows
        // read later follow it as the engine gives them.
        j.query.setBackgroundFetch(20);
        reopenOn(all);
        QVERIFY(j.query.isFetching());
        // Row 4 is one of those already shown, so the rows read at first are no longer untouched
        // when the rest arrives. The change has to survive that.
        j.query.moveTo(4);
        j.query.edit();
        j.f("sobyt").setAsString(QStringLiteral("исправлено"));
        j.query.post();
        QVERIFY(j.query.isFetching());
        QTRY_VERIFY(!j.query.isFetching());
        // The engine is asked again because the table now holds the changed event. The order is
        // unaffected, since the event is not part of it.
        QCOMPARE(shown(), engine(all));
        QCOMPARE(j.query.valueAt(4, 2).toString(), QStringLiteral("исправлено"));

        // A store read into reused memory takes changes as any other.
        j.query.append();
        // A date in 2100 sorts after all others, so the place at the end is also the engine's
        // place for this row and the lists can be compared without a refresh.
        j.f("data").setAsDateTime(day(2100, 1, 1));
        j.f("sobyt").setAsString(QStringLiteral("в конце"));
        j.query.post();
        // This is the last of the rows that were read; the appended one is behind it at 3000. So
        // one change touches a row typed in here and the other a row that came from the reading.
        j.query.moveTo(Rows - 1);
        j.query.edit();
        j.f("vremdezur").setAsString(QStringLiteral("8-20"));
        j.query.post();
        QCOMPARE(shown(), engine(all));
    }
};

LOVENTAR_TEST_MAIN(TestDbDataset)
#include "test_dbdataset.moc"
