// Queries: SQL as lines, the parameter collection rebuilt from ":name"
// placeholders, values always bound; and the data source that links controls.

#include "TempInstall.h"
#include "TestMain.h"
#include "db/Connection.h"
#include "db/DataSource.h"
#include "db/Error.h"
#include "db/Params.h"
#include "db/Query.h"
#include "db/Statement.h"

#include <QSignalSpy>
#include <memory>

using testsupport::TempInstall;

namespace {

// Copies the range in order and drops nothing, so a placeholder reported twice or out of place
// still makes the comparison with the expected list fail.
QStringList names(const std::vector<QString>& list)
{
    return QStringList(list.begin(), list.end());
}

// Takes the names in index order and leaves the values out; a test that cares about a value looks
// at the parameter itself.
QStringList paramNames(const db::Params& params)
{
    QStringList result;
    for (int i = 0; i < params.count(); ++i)
        result << params.at(i).name;
    return result;
}

using Event = db::DataSource::Event;

// An observer of a data source that keeps what it heard.
struct Heard
{
    // The object registers under its own address, and the callback writes through the captured
    // pointer. It must therefore stay where it was built and must not outlive the source, which
    // its destructor still calls. The tests declare the source first, so the observer goes before
    // it.
    explicit Heard(db::DataSource& source) : source(source)
    {
        source.addObserver(this, [this](Event event, int row, db::Field* field) {
            events << event;
            // Filled on every event, before the early return below, so that fields and events stay
            // in step: entry i of one belongs to entry i of the other.
            fields << field;
            // In the words of the log the tests keep of the dataset's own signals.
            if (event == Event::DatasetChanged)
                return;
            // These words have to match, letter for letter, those that
            // everyObserverHearsEachChangeOnceInTheDatasetsOrder writes from the dataset's
            // signals, since the two lists are compared as they stand. A new word here needs the
            // same word there.
            switch (event) {
            case Event::Reset:
                log << QStringLiteral("reset");
                break;
            case Event::StateChanged:
                log << QStringLiteral("state");
                break;
            case Event::CurrentRowChanged:
                log << QStringLiteral("row%1").arg(row);
                break;
            case Event::RowAboutToBeInserted:
                log << QStringLiteral("inserting%1").arg(row);
                break;
            case Event::RowInserted:
                log << QStringLiteral("inserted%1").arg(row);
                break;
            case Event::RowAboutToBeRemoved:
                log << QStringLiteral("removing%1").arg(row);
                break;
            case Event::RowRemoved:
                log << QStringLiteral("removed%1").arg(row);
                break;
            case Event::FieldChanged:
                // The only place where the field pointer is followed; for the other events it is
                // merely stored.
                log << QStringLiteral("field:") + field->fieldName();
                break;
            default:
                // An event without a word of its own, SourceDestroyed for one, still leaves an
                // entry, so an unexpected one shows up as a difference in the log instead of
                // vanishing.
                log << QStringLiteral("other%1").arg(int(event));
                break;
            }
        });
    }
    ~Heard() { source.removeObserver(this); }
    // A copy would not be registered under its own address, yet its destructor would still ask the
    // source to remove it.
    Heard(const Heard&) = delete;
    Heard& operator=(const Heard&) = delete;
    qsizetype count(Event event) const { return events.count(event); }
    // Empties the three lists together, which keeps them in step, and leaves the registration
    // alone, so a test can look at just the events after this point.
    void clear()
    {
        events.clear();
        fields.clear();
        log.clear();
    }

    db::DataSource& source;
    QList<Event> events;
    QList<db::Field*> fields;
    QStringList log;
};

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot whose name ends in _data fills
// the table for the test of the same name. The class has no members: each test builds what it
// needs, so none depends on what another left behind.
class TestDbQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placeholdersAreFoundInTheSqlOnly_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << "select * from zurnal order by data" << QStringList{};
        QTest::newRow("one") << "select * from zurnal where users_login=:login order by data"
                             << QStringList{"login"};
        // Names come in the order of their first appearance and are compared without regard to
        // case: ":B" repeats ":b" and adds nothing, and the first spelling is the one kept. Digits
        // and underscores belong to the name, so ":a_1" is not a second ":a".
        QTest::newRow("order, once each")
            << "select :b, :a, :B, :a_1" << QStringList{"b", "a", "a_1"};
        // The doubled quote in 'it''s :no' does not end the literal. A scanner that stopped at the
        // first of the two would have its inside and outside swapped from there on.
        QTest::newRow("string literal") << "select ':no', 'it''s :no', :yes" << QStringList{"yes"};
        // Double quotes, backticks and square brackets each enclose a name, and a colon within
        // them is part of that name.
        QTest::newRow("quoted identifiers")
            << "select \":no\", `:no`, [:no] from t where x=:yes" << QStringList{"yes"};
        // The line comment ends at the line break, so ":yes" on the next line counts, while the
        // block comment runs across a line break and hides both of its colons.
        QTest::newRow("comments") << "select 1 -- :no\n, :yes /* :no \n :no */"
                                  << QStringList{"yes"};
        // A pair of colons is skipped as a whole. Taking only its first colon as plain text would
        // turn "::text" into a parameter "text" and "a::b" into a parameter "b".
        QTest::newRow("double colon") << "select '10'::text, a::b, :c" << QStringList{"c"};
        // A colon with no name character straight after it is no placeholder, but a digit may
        // begin a name.
        QTest::newRow("lone colon") << "select : , :1x" << QStringList{"1x"};
        // The open literal reaches to the end of the text: the scan stops there with no parameters
        // and without an error.
        QTest::newRow("unterminated literal") << "select ':no" << QStringList{};
    }

    void placeholdersAreFoundInTheSqlOnly()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, expected);
        QCOMPARE(names(db::Params::parsePlaceholders(sql)), expected);
    }

    void paramByNameFailsClearly()
    {
        db::Params params;
        params.add(QStringLiteral("login"));
        // The same name in another case adds no second parameter, and the lookup two lines below
        // finds the first one by a third spelling.
        params.add(QStringLiteral("LOGIN"));
        QCOMPARE(params.count(), 1);
        QVERIFY(params.findParam(QStringLiteral("Login")));
        try {
            params.paramByName(QStringLiteral("nope"));
            // Reached only if the lookup returns. Without it the test would pass when nothing is
            // thrown, because the check on the message sits in the handler.
            QFAIL("no error");
        } catch (const db::Error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Parameter 'nope' not found"));
        }
    }

    void changingTheSqlRebuildsTheParameters()
    {
        db::Query q;
        q.addSql(QStringLiteral("select * from zurnal order by data"));
        QVERIFY(q.params().isEmpty());
        q.clearSql();
        QVERIFY(q.sql().isEmpty());
        QVERIFY(q.params().isEmpty());
        q.addSql(QStringLiteral("select * from zurnal where users_login=:login order by data"));
        QCOMPARE(paramNames(q.params()), QStringList{"login"});
        QVERIFY(!q.params().at(0).value.isValid());
        // A value is set only so that the next line can lose it: adding one line of SQL rebuilds
        // the whole collection, and even "login", which is still in the text, comes back without
        // its value. Values therefore have to be set after the last change to the SQL.
        q.params().paramByName(QStringLiteral("login")).value = QStringLiteral("x");
        q.addSql(QStringLiteral("and data > :from"));
        QCOMPARE(paramNames(q.params()), (QStringList{"login", "from"}));
        QVERIFY(!q.params().at(0).value.isValid()); // every parameter starts without a value
        // The text is split at the line break, and the carriage return goes with it: two lines
        // come out, with no stray character at the end of "select 1".
        q.setSql(QStringLiteral("select 1\r\nwhere :a"));
        QCOMPARE(q.sql(), (QStringList{"select 1", "where :a"}));
        QCOMPARE(paramNames(q.params()), QStringList{"a"});
    }

    void changingTheSqlClosesTheQuery()
    {
        // The order of these declarations matters in every test that opens a query. Locals are
        // destroyed in reverse, so the query goes first, then the connection it holds a bare
        // pointer to, then the install.
        TempInstall install;
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.setSql(QStringLiteral("select * from zurnal"));
        q.open();
        QVERIFY(q.isActive());
        // There is no close() before it: the change of text alone has to make the query inactive.
        q.clearSql();
        QVERIFY(!q.isActive());
    }

    void valuesAreBoundNeverSpliced()
    {
        TempInstall install;
        // Each login would do harm in a different way if it were pasted into the SQL or used as a
        // pattern. Pasted in, "x' OR '1'='1" would make the condition true for every row; ":login"
        // is a value that looks like the placeholder itself.
        const QStringList logins = {QStringLiteral("o'brien"), QStringLiteral("50%"),
                                    QStringLiteral("5_"),      QStringLiteral("x' OR '1'='1"),
                                    QStringLiteral(":login"),  QStringLiteral("")};
        for (const QString& login : logins)
            install.addEntry(QDate(2024, 1, 1), login, QString(), login);
        // The odd row out. In a pattern "_" stands for any one character, so a search for "5_" by
        // LIKE would find this "5%" as well and count 2 instead of 1.
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("other"), QString(),
                         QStringLiteral("5%"));
        auto connection = install.connect();
        db::Query q;
        q.setObjectName(QStringLiteral("QueryZur"));
        q.setConnection(connection.get());
        q.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        q.addField(QStringLiteral("users_login"), db::FieldKind::Text, 50);
        for (const QString& login : logins) {
            q.close();
            q.clearSql();
            q.addSql(QStringLiteral("select * from zurnal where users_login=:login order by data"));
            // Has to come after addSql(), which makes the parameter anew, and before open(), which
            // sends the value.
            q.params().paramByName(QStringLiteral("login")).value = login;
            q.open();
            QCOMPARE(q.recordCount(), 1);
            QCOMPARE(q.fieldByName(QStringLiteral("users_login")).asString(), login);
        }
        // A parameter without a value binds NULL: nothing equals it.
        q.close();
        q.clearSql();
        q.addSql(QStringLiteral("select * from zurnal where users_login=:login"));
        q.open();
        QCOMPARE(q.recordCount(), 0);
    }

    void aQueryWithAParameterStaysWritable()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.addSql(QStringLiteral("select * from zurnal where users_login=:login order by data"));
        // The condition with its parameter must not make the query read-only: the edit below has
        // to go all the way to the stored row.
        q.params().paramByName(QStringLiteral("login")).value = QStringLiteral("a");
        q.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        q.open();
        QVERIFY(!q.isReadOnly());
        q.edit();
        q.fieldByName(QStringLiteral("vremdezur")).setAsString(QStringLiteral("2"));
        q.post();
        // Read back through the install and not through the query, whose own rows would show the
        // new text even if nothing had been stored.
        QCOMPARE(install.entries().first().vremdezur, QStringLiteral("2"));
    }

    // A journal whose rows are not stored in date order is read in file order and
    // sorted in memory: the rows must come in exactly the order of the engine's own
    // ORDER BY (equal dates by rowid, NULL first, odd texts by their bytes), and a
    // value the engine sorts apart from texts falls back to the engine's order.
    void rowsInFileOrderComeInTheEnginesOrder_data()
    {
        QTest::addColumn<QVariantList>("dates");
        // The first, third and sixth dates are the same, and the whole list repeats over the 600
        // rows, so there are long runs of equal dates to be told apart by rowid alone. The year
        // 0999 checks that an early date with a leading zero still comes first.
        QTest::newRow("canonical, equal dates")
            << QVariantList{"2024-03-01 00:00:00", "2023-12-31 23:59:59", "2024-03-01 00:00:00",
                            "2024-01-15 08:30:00", "2023-12-31 23:59:59", "2024-03-01 00:00:00",
                            "0999-01-01 00:00:00"};
        // Texts that are no canonical date and time: a date alone, a day that does not exist, a
        // fraction of a second, a "T" in the middle. By bytes "2024-03-01" comes before its longer
        // forms, and the form with "T" after those with a space, since a space is the smaller
        // byte.
        QTest::newRow("NULL and odd texts") << QVariantList{"2024-03-01 00:00:00",
                                                            QVariant(),
                                                            "2024-03-01",
                                                            "2024-02-30 00:00:00",
                                                            QVariant(),
                                                            "2024-03-01 00:00:00.5",
                                                            "",
                                                            "2024-03-01T00:00:00",
                                                            "2024-02-29 00:00:00"};
        // 20240101 and 3.5 are bound as numbers among texts, the case in which a comparison of
        // texts alone cannot be relied on for the order.
        QTest::newRow("a number among the dates") << QVariantList{
            "2024-03-01 00:00:00", 20240101, "2023-01-01 00:00:00", 3.5, QVariant()};
    }

    void rowsInFileOrderComeInTheEnginesOrder()
    {
        LOVENTAR_FILE_ONLY("reading in file order is the file engine's");
        QFETCH(QVariantList, dates);
        TempInstall install;
        auto c = install.connect();
        {
            // The block ends the transaction and the insert statement before ANALYZE and the
            // reading below begin.
            db::Transaction t(*c);
            db::Statement s(*c, QStringLiteral("INSERT INTO zurnal (data, sobyt) VALUES (?, ?)"));
            // Many rows, so the engine walks the date index rather than sorting itself.
            for (int i = 0; i < 600; ++i) {
                // The dates go round while sobyt gets the row's own number, so the list of numbers
                // shows the exact order, ties included. With the seven dates of the first case,
                // rows 0, 2, 5 and 7 all have 2024-03-01, and their numbers must come out in just
                // that order.
                s.bind(1, dates[i % dates.size()]);
                s.bind(2, QString::number(i));
                s.exec();
                // A statement that has been run must be reset before values are bound to it again
                // for the next row.
                s.reset();
            }
            t.commit();
        }
        // Run after the rows are in, because it gathers the statistics on tables and indexes from
        // which the engine picks its plan.
        c->execute("ANALYZE");
        // The expected order is not worked out here but asked of the engine, through the same
        // connection and with the same ORDER BY, so the test holds for whatever rule the engine
        // sorts by.
        QStringList expected;
        {
            db::Statement s(*c, QStringLiteral("SELECT sobyt FROM zurnal ORDER BY data"));
            while (s.step())
                expected << s.textAt(0);
        }
        db::Query q;
        q.setConnection(c.get());
        q.addField(QStringLiteral("data"), db::FieldKind::DateTime);
        q.addField(QStringLiteral("sobyt"), db::FieldKind::Text, 255);
        q.addSql(QStringLiteral("select * from zurnal order by data"));
        q.open();
        QStringList shown;
        // Columns are numbered in the order of the addField() calls, so 1 is sobyt and not the
        // second column of the table.
        for (int r = 0; r < q.recordCount(); ++r)
            shown << q.valueAt(r, 1).toString();
        QCOMPARE(shown, expected);
    }

    // Rows the order leaves equal come by their identity; whatever follows the order
    // (a direction, a limit, a comment, a semicolon) the query still opens, writable.
    void equalRowsComeByIdentityWhateverTheTextsEnd_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("order"); // empty: the engine's, not checked
        // Rows 1, 2 and 3 share the first of January and row 4 is dated in February, so only the
        // order among the first three depends on identity.
        const QStringList ascending{"1", "2", "3", "4"};
        QTest::newRow("plain") << "select * from zurnal order by data" << ascending;
        QTest::newRow("semicolon") << "select * from zurnal\norder by data ;\n" << ascending;
        // Only the dates turn round: row 4 comes first, but the three equal rows keep their
        // ascending identity and do not become 3, 2, 1.
        QTest::newRow("descending")
            << "select * from zurnal order by data desc" << QStringList{"4", "1", "2", "3"};
        // The words "order by" appear twice, and only the second pair is the clause. The condition
        // must leave all four rows in, as the count is checked for every case.
        QTest::newRow("a literal that says order by")
            << "select * from zurnal where sobyt <> 'order by x' order by data" << ascending;
        // The limit is above the four rows there are, so the count stays 4. Nothing that belongs
        // to the ORDER BY clause can simply be put after this text, because the limit already
        // follows it.
        QTest::newRow("limit") << "select * from zurnal order by data limit 10" << QStringList();
        // Anything added on the same line after this text would become part of the comment.
        QTest::newRow("comment") << "select * from zurnal order by data -- oldest first"
                                 << QStringList();
    }

    void equalRowsComeByIdentityWhateverTheTextsEnd()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, order);
        TempInstall install;
        // Inserted as 4, 1, 2, 3 and then changed, so that neither the insertion nor
        // the disk order is the identity's.
        install.addEntry(QDate(2024, 2, 1), QStringLiteral("4"), QString(), QStringLiteral("a"));
        for (const char* t : {"1", "2", "3"})
            install.addEntry(QDate(2024, 1, 1), QString::fromLatin1(t), QString(),
                             QStringLiteral("a"));
        // Alters neither the date that is sorted by nor vremdezur, which is compared below.
        install.exec(QStringLiteral("UPDATE zurnal SET sobyt = 'changed' WHERE vremdezur = '1'"));
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        q.setSql(sql);
        q.open();
        // Checked, like the count, before the early return, so the cases without an expected order
        // still have to open writable and complete.
        QVERIFY(!q.isReadOnly());
        QCOMPARE(q.recordCount(), 4);
        if (order.isEmpty())
            return;
        QStringList shown;
        for (int r = 0; r < q.recordCount(); ++r)
            shown << q.valueAt(r, 0).toString();
        QCOMPARE(shown, order);
    }

    void anEmptySqlFailsClearly()
    {
        TempInstall install;
        auto connection = install.connect();
        db::Query q;
        // The name is set because the message begins with it, which tells a user with several
        // queries which of them failed.
        q.setObjectName(QStringLiteral("QueryZur"));
        // With a connection in place, the empty text is what open() has left to complain about.
        q.setConnection(connection.get());
        try {
            q.open();
            QFAIL("no error");
        } catch (const db::Error& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("QueryZur: The SQL text is empty"));
        }
        // The failed open() must not leave the query half open.
        QVERIFY(!q.isActive());
    }

    // --- the data source -------------------------------------------------------------
    void theDataSourceForwardsItsDatasetsChanges()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.setSql(QStringLiteral("select * from zurnal"));
        db::Field& v = q.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        db::DataSource source;
        // Registered before setDataset(), so that the change of dataset is the first thing it
        // hears.
        Heard heard(source);
        source.setDataset(&q);
        QCOMPARE(heard.events, QList{Event::DatasetChanged});
        QCOMPARE(source.state(), db::DatasetState::Inactive);

        int handedOver = 0;
        // Counted from before the opening, so the final count of 1 also shows that open(), edit()
        // and the change of the field did not call it.
        source.addHandOver(this, [&] { ++handedOver; });
        q.open();
        QCOMPARE(heard.count(Event::Reset), 1);
        QCOMPARE(source.state(), db::DatasetState::Browse);
        QVERIFY(source.edit()); // auto-edit: a control typed into puts the dataset into edit
        QCOMPARE(q.state(), db::DatasetState::Edit);
        // Drops what the opening and the switch to edit reported, so the comparison below can
        // demand that setting a field causes exactly one event.
        heard.clear();
        v.setAsString(QStringLiteral("x"));
        QCOMPARE(heard.events, QList{Event::FieldChanged});
        QCOMPARE(heard.fields, QList<db::Field*>{&v});
        q.post();
        QCOMPARE(handedOver, 1); // the post asked the source's controls first
    }

    // Each change reaches every observer once, as the dataset made it and in its
    // order, whatever the others do meanwhile.
    void everyObserverHearsEachChangeOnceInTheDatasetsOrder()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        install.addEntry(QDate(2024, 1, 2), QStringLiteral("2"), QString(), QStringLiteral("a"));
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.setSql(QStringLiteral("select * from zurnal order by data"));
        q.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        db::DataSource source;
        source.setDataset(&q);
        // What the dataset itself said, in the observers' words.
        QStringList said;
        // Recorded straight from the dataset's signals, without going through the source, as the
        // yardstick for both observers.
        connect(&q, &db::Dataset::reset, this, [&] { said << QStringLiteral("reset"); });
        connect(&q, &db::Dataset::stateChanged, this, [&] { said << QStringLiteral("state"); });
        connect(&q, &db::Dataset::currentRowChanged, this,
                [&](int r) { said << QStringLiteral("row%1").arg(r); });
        connect(&q, &db::Dataset::rowAboutToBeInserted, this,
                [&](int r) { said << QStringLiteral("inserting%1").arg(r); });
        connect(&q, &db::Dataset::rowInserted, this,
                [&](int r) { said << QStringLiteral("inserted%1").arg(r); });
        connect(&q, &db::Dataset::rowAboutToBeRemoved, this,
                [&](int r) { said << QStringLiteral("removing%1").arg(r); });
        connect(&q, &db::Dataset::rowRemoved, this,
                [&](int r) { said << QStringLiteral("removed%1").arg(r); });
        connect(&q, &db::Dataset::fieldChanged, this,
                [&](db::Field* f) { said << QStringLiteral("field:") + f->fieldName(); });
        Heard first(source);
        Heard second(source);

        // The steps take the dataset through a move, an insert that is posted, an edit and an
        // append that are cancelled, a removal, a refresh and the close, so that events of many
        // kinds follow one another closely.
        q.open();
        q.next();
        q.insert();
        q.fieldByName(QStringLiteral("vremdezur")).setAsString(QStringLiteral("3"));
        q.post();
        q.edit();
        q.cancel();
        q.append();
        q.cancel();
        q.remove();
        q.refresh();
        q.close();

        // Three empty lists would also be equal; this makes sure there was something to compare.
        QVERIFY(said.size() > 20);
        QCOMPARE(first.log, said);
        QCOMPARE(second.log, said);
    }

    void observersMayComeAndGoWhileTheyHearOfAChange()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.setSql(QStringLiteral("select * from zurnal"));
        QList<Event> first, self, removed, added; // outlive the source, which tells them it goes
        db::DataSource source;
        source.setDataset(&q);
        // The first, on the first reset, takes out the third before its turn and brings
        // in a fourth.
        source.addObserver(&first, [&](Event event, int, db::Field*) {
            first << event;
            // The event is already in the list here, so a count of 1 means the first reset.
            // Without that condition the later resets would register the fourth observer again.
            if (event == Event::Reset && first.count(Event::Reset) == 1) {
                source.removeObserver(&removed);
                source.addObserver(&added, [&](Event e, int, db::Field*) { added << e; });
            }
        });
        // The second takes itself out on its first report.
        const db::DataSource::Observer once = [&](Event event, int, db::Field*) {
            self << event;
            if (self.size() == 1)
                source.removeObserver(&self);
        };
        source.addObserver(&self, once);
        source.addObserver(&removed, [&](Event event, int, db::Field*) { removed << event; });

        // The third observer is removed while this reset is still going round, so it must not get
        // even that one; the fourth joins during it and must hear only the two events after it.
        q.open(); // reset, state, row
        QCOMPARE(first, (QList{Event::Reset, Event::StateChanged, Event::CurrentRowChanged}));
        QCOMPARE(self, QList{Event::Reset});
        QVERIFY(removed.isEmpty());
        QCOMPARE(added,
                 (QList{Event::StateChanged, Event::CurrentRowChanged})); // only what came after
        source.addObserver(&self, once);                                  // back, last in line
        q.refresh();                                                      // reset, row
        QCOMPARE(self, (QList{Event::Reset, Event::Reset, Event::CurrentRowChanged}));
        QCOMPARE(added.count(Event::Reset), 1);
        QVERIFY(removed.isEmpty());
        // Taken out before the close, whose reset would otherwise raise its count to 2.
        source.removeObserver(&added);
        q.close();
        QCOMPARE(added.count(Event::Reset), 1);
        // One reset each from the opening, the refresh and the close.
        QCOMPARE(first.count(Event::Reset), 3);
    }

    void theSourceTellsItsObserversWhenItGoes()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.setSql(QStringLiteral("select * from zurnal"));
        // Allocated by hand because the first observer deletes it during a report. The test must
        // not delete it again.
        auto* source = new db::DataSource;
        source->setDataset(&q);
        // The first observer frees the source when it hears of the opening (a window
        // that closes with its data): the one after it hears only that the source goes,
        // and the source, while it says so, is still whole.
        QList<Event> first, second;
        // The delete runs inside this very callback, and the source reports its end before the
        // callback has returned. The function is thus entered a second time, which puts
        // SourceDestroyed straight after Reset in the list.
        source->addObserver(&first, [&](Event event, int, db::Field*) {
            first << event;
            if (event == Event::Reset)
                delete source;
        });
        source->addObserver(&second, [&](Event event, int, db::Field*) {
            second << event;
            QCOMPARE(source->dataset(), &q);
        });
        q.open();
        QCOMPARE(first, (QList{Event::Reset, Event::SourceDestroyed}));
        QCOMPARE(second, QList{Event::SourceDestroyed});
        // The dataset outlives its source and must go on working alone: an edit, a post and a
        // close, with nothing reaching the former observers.
        q.edit(); // the source is no longer asked to hand anything over
        q.post();
        q.close();
        QCOMPARE(second, QList{Event::SourceDestroyed});
    }

    void autoEditOffOrDisabledDoesNotEdit()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.setSql(QStringLiteral("select * from zurnal"));
        q.open();
        db::DataSource source;
        source.setDataset(&q);
        source.setAutoEdit(false);
        QVERIFY(!source.edit());
        QCOMPARE(q.state(), db::DatasetState::Browse);
        // Switched on again first, so that the refusal further down can come only from the source
        // being disabled.
        source.setAutoEdit(true);
        Heard heard(source);
        source.setEnabled(false);
        QCOMPARE(heard.count(Event::DatasetChanged), 1);
        QCOMPARE(source.state(), db::DatasetState::Inactive);
        QVERIFY(!source.edit());
        q.refresh();
        QCOMPARE(heard.count(Event::Reset), 0); // a disabled source passes nothing on
        // What happened while the source was disabled is not made up for: the reset of the refresh
        // above stays unheard, and the count of 1 at the end belongs to the refresh after this
        // line.
        source.setEnabled(true);
        QCOMPARE(heard.count(Event::DatasetChanged), 2);
        q.refresh();
        QCOMPARE(heard.count(Event::Reset), 1);
    }

    void replacingOrDestroyingTheDatasetIsTold()
    {
        db::DataSource source;
        auto q = std::make_unique<db::Query>();
        source.setDataset(q.get());
        // Registered after the first setDataset(), so its counts begin at zero.
        Heard heard(source);
        source.setDataset(q.get()); // the same: nothing
        QCOMPARE(heard.count(Event::DatasetChanged), 0);
        db::Query other;
        source.setDataset(&other);
        QCOMPARE(heard.count(Event::DatasetChanged), 1);
        q->setSql(QStringLiteral("select 1")); // the old one is no longer forwarded
        // The old dataset is destroyed when the source already has another one; its end must
        // neither be reported nor detach the new one.
        q.reset();
        QCOMPARE(heard.count(Event::DatasetChanged), 1);
        QCOMPARE(heard.count(Event::Reset), 0);
        auto third = std::make_unique<db::Query>();
        source.setDataset(third.get());
        // This one is still attached, so its destruction has to clear the source's pointer, which
        // would otherwise dangle, and be reported as a change of dataset.
        third.reset();
        QCOMPARE(source.dataset(), nullptr);
        // One for the second dataset, one for the third and one for the loss of the third.
        QCOMPARE(heard.count(Event::DatasetChanged), 3);
    }
};

LOVENTAR_TEST_MAIN(TestDbQuery)
#include "test_dbquery.moc"
