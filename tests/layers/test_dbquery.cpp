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

using testsupport::TempInstall;

namespace {

QStringList names(const std::vector<QString>& list)
{
    return QStringList(list.begin(), list.end());
}

QStringList paramNames(const db::Params& params)
{
    QStringList result;
    for (int i = 0; i < params.count(); ++i)
        result << params.at(i).name;
    return result;
}

} // namespace

class TestDbQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placeholdersAreFoundInTheSqlOnly_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << "select * from zurnal order by data" << QStringList{};
        QTest::newRow("one") << "select * from zurnal where users_login=:login order by data" << QStringList{"login"};
        QTest::newRow("order, once each") << "select :b, :a, :B, :a_1" << QStringList{"b", "a", "a_1"};
        QTest::newRow("string literal") << "select ':no', 'it''s :no', :yes" << QStringList{"yes"};
        QTest::newRow("quoted identifiers") << "select \":no\", `:no`, [:no] from t where x=:yes" << QStringList{"yes"};
        QTest::newRow("comments") << "select 1 -- :no\n, :yes /* :no \n :no */" << QStringList{"yes"};
        QTest::newRow("double colon") << "select '10'::text, a::b, :c" << QStringList{"c"};
        QTest::newRow("lone colon") << "select : , :1x" << QStringList{"1x"};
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
        params.add(QStringLiteral("LOGIN"));
        QCOMPARE(params.count(), 1);
        QVERIFY(params.findParam(QStringLiteral("Login")));
        try {
            params.paramByName(QStringLiteral("nope"));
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
        q.params().paramByName(QStringLiteral("login")).value = QStringLiteral("x");
        q.addSql(QStringLiteral("and data > :from"));
        QCOMPARE(paramNames(q.params()), (QStringList{"login", "from"}));
        QVERIFY(!q.params().at(0).value.isValid()); // every parameter starts without a value
        q.setSql(QStringLiteral("select 1\r\nwhere :a"));
        QCOMPARE(q.sql(), (QStringList{"select 1", "where :a"}));
        QCOMPARE(paramNames(q.params()), QStringList{"a"});
    }

    void changingTheSqlClosesTheQuery()
    {
        TempInstall install;
        auto connection = install.connect();
        db::Query q;
        q.setConnection(connection.get());
        q.setSql(QStringLiteral("select * from zurnal"));
        q.open();
        QVERIFY(q.isActive());
        q.clearSql();
        QVERIFY(!q.isActive());
    }

    void valuesAreBoundNeverSpliced()
    {
        TempInstall install;
        const QStringList logins = {QStringLiteral("o'brien"), QStringLiteral("50%"), QStringLiteral("5_"),
                                    QStringLiteral("x' OR '1'='1"), QStringLiteral(":login"), QStringLiteral("")};
        for (const QString& login : logins)
            install.addEntry(QDate(2024, 1, 1), login, QString(), login);
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("other"), QString(), QStringLiteral("5%"));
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
        q.params().paramByName(QStringLiteral("login")).value = QStringLiteral("a");
        q.addField(QStringLiteral("vremdezur"), db::FieldKind::Text, 50);
        q.open();
        QVERIFY(!q.isReadOnly());
        q.edit();
        q.fieldByName(QStringLiteral("vremdezur")).setAsString(QStringLiteral("2"));
        q.post();
        QCOMPARE(install.entries().first().vremdezur, QStringLiteral("2"));
    }

    // A journal whose rows are not stored in date order is read in file order and
    // sorted in memory: the rows must come in exactly the order of the engine's own
    // ORDER BY (equal dates by rowid, NULL first, odd texts by their bytes), and a
    // value the engine sorts apart from texts falls back to the engine's order.
    void rowsInFileOrderComeInTheEnginesOrder_data()
    {
        QTest::addColumn<QVariantList>("dates");
        QTest::newRow("canonical, equal dates")
            << QVariantList{"2024-03-01 00:00:00", "2023-12-31 23:59:59", "2024-03-01 00:00:00", "2024-01-15 08:30:00",
                            "2023-12-31 23:59:59", "2024-03-01 00:00:00", "0999-01-01 00:00:00"};
        QTest::newRow("NULL and odd texts")
            << QVariantList{"2024-03-01 00:00:00", QVariant(), "2024-03-01", "2024-02-30 00:00:00", QVariant(),
                            "2024-03-01 00:00:00.5", "", "2024-03-01T00:00:00", "2024-02-29 00:00:00"};
        QTest::newRow("a number among the dates")
            << QVariantList{"2024-03-01 00:00:00", 20240101, "2023-01-01 00:00:00", 3.5, QVariant()};
    }

    void rowsInFileOrderComeInTheEnginesOrder()
    {
        LOVENTAR_FILE_ONLY("reading in file order is the file engine's");
        QFETCH(QVariantList, dates);
        TempInstall install;
        auto c = install.connect();
        {
            db::Transaction t(*c);
            db::Statement s(*c, QStringLiteral("INSERT INTO zurnal (data, sobyt) VALUES (?, ?)"));
            // Many rows, so the engine walks the date index rather than sorting itself.
            for (int i = 0; i < 600; ++i) {
                s.bind(1, dates[i % dates.size()]);
                s.bind(2, QString::number(i));
                s.exec();
                s.reset();
            }
            t.commit();
        }
        c->execute("ANALYZE");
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
        for (int r = 0; r < q.recordCount(); ++r)
            shown << q.valueAt(r, 1).toString();
        QCOMPARE(shown, expected);
    }

    void anEmptySqlFailsClearly()
    {
        TempInstall install;
        auto connection = install.connect();
        db::Query q;
        q.setObjectName(QStringLiteral("QueryZur"));
        q.setConnection(connection.get());
        try {
            q.open();
            QFAIL("no error");
        } catch (const db::Error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("QueryZur: The SQL text is empty"));
        }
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
        QSignalSpy changed(&source, &db::DataSource::datasetChanged);
        source.setDataset(&q);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(source.state(), db::DatasetState::Inactive);

        QSignalSpy reset(&source, &db::DataSource::reset);
        QSignalSpy state(&source, &db::DataSource::stateChanged);
        QSignalSpy row(&source, &db::DataSource::currentRowChanged);
        QSignalSpy field(&source, &db::DataSource::fieldChanged);
        QSignalSpy inserted(&source, &db::DataSource::rowInserted);
        QSignalSpy removed(&source, &db::DataSource::rowRemoved);
        int handedOver = 0;
        source.addHandOver(this, [&] { ++handedOver; });
        q.open();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(source.state(), db::DatasetState::Browse);
        QVERIFY(source.edit()); // auto-edit: a control typed into puts the dataset into edit
        QCOMPARE(q.state(), db::DatasetState::Edit);
        v.setAsString(QStringLiteral("x"));
        QCOMPARE(field.count(), 1);
        QCOMPARE(field.first().first().value<db::Field*>(), &v);
        q.post();
        QCOMPARE(handedOver, 1); // the post asked the source's controls first
        q.insert();
        q.cancel();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(removed.count(), 1);
        QVERIFY(state.count() >= 4);
        QVERIFY(row.count() >= 1);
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
        source.setAutoEdit(true);
        QSignalSpy changed(&source, &db::DataSource::datasetChanged);
        QSignalSpy reset(&source, &db::DataSource::reset);
        source.setEnabled(false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(source.state(), db::DatasetState::Inactive);
        QVERIFY(!source.edit());
        q.refresh();
        QCOMPARE(reset.count(), 0); // a disabled source passes nothing on
        source.setEnabled(true);
        QCOMPARE(changed.count(), 2);
        q.refresh();
        QCOMPARE(reset.count(), 1);
    }

    void replacingOrDestroyingTheDatasetIsTold()
    {
        db::DataSource source;
        auto q = std::make_unique<db::Query>();
        source.setDataset(q.get());
        QSignalSpy changed(&source, &db::DataSource::datasetChanged);
        QSignalSpy reset(&source, &db::DataSource::reset);
        source.setDataset(q.get()); // the same: nothing
        QCOMPARE(changed.count(), 0);
        db::Query other;
        source.setDataset(&other);
        QCOMPARE(changed.count(), 1);
        q->setSql(QStringLiteral("select 1")); // the old one is no longer forwarded
        q.reset();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(reset.count(), 0);
        auto third = std::make_unique<db::Query>();
        source.setDataset(third.get());
        third.reset();
        QCOMPARE(source.dataset(), nullptr);
        QCOMPARE(changed.count(), 3);
    }
};

LOVENTAR_TEST_MAIN(TestDbQuery)
#include "test_dbquery.moc"
