// The data module: its components, the connection at creation with the
// one warning for every failure, and the two ways of re-opening the journal.

#include "DbError.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "Watchdog.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "db/Statement.h"
#include "settings/Paths.h"

#include <QSettings>

using testsupport::errorOf;
using testsupport::TempInstall;

namespace {

// Compared character for character in verifyTheWarningAlone(), so a change to the module's wording
// has to be made here too.
const QString NotFound = QStringLiteral("Похоже база не найдена");

// Reads by row number instead of stepping through the dataset, so entriesComeOldestFirst() can
// still check currentRow() after calling it. It collects display texts, not stored values, and an
// empty dataset gives an empty list.
QStringList column(const db::Dataset& dataset, int field)
{
    QStringList values;
    for (int r = 0; r < dataset.recordCount(); ++r)
        values << dataset.displayTextAt(r, field);
    return values;
}

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each data row. The
// same tests serve both engines: where the two differ, TempInstall::onServer() picks the expected
// text or skips the row.
class TestDataModule : public QObject
{
    Q_OBJECT

private:
    // Owns the module that make() builds, while the global DataModul only points at it. Tests that
    // build a module on the stack or through the application object leave this empty.
    std::unique_ptr<TDataModul> module_;

    // As the application object makes it: the reference first, then construction,
    // then the creation handler.
    TDataModul& make(int busyTimeoutMs = -1)
    {
        // The old module is destroyed before the new one is constructed. Without this line the
        // assignment below would build the second one while the first was still alive.
        module_.reset();
        module_ = std::make_unique<TDataModul>();
        // Set before onCreate() runs, so that code reached from the handler finds this module
        // through the global.
        DataModul = module_.get();
        // The default of -1 leaves the connection's own timeout alone, while 0 is passed on as a
        // real value. It must be set before onCreate(), which is where the connection is
        // attempted.
        if (busyTimeoutMs >= 0)
            module_->ADOConnection1->setBusyTimeoutMs(busyTimeoutMs);
        module_->onCreate();
        return *module_;
    }

    // The count is compared first because a failed QCOMPARE returns at once, so shown[0] is not
    // read from an empty list. That return leaves only this helper; the calling test goes on with
    // its next line.
    static void verifyTheWarningAlone()
    {
        const auto& shown = app::ScriptedAnswers::shown();
        QCOMPARE(int(shown.size()), 1);
        QCOMPARE(shown[0].text, NotFound);
        QCOMPARE(shown[0].kind, app::MessageKind::Warning);
        QCOMPARE(shown[0].buttons, app::MessageButtons(app::MessageButton::Ok));
        QCOMPARE(shown[0].caption, QStringLiteral("Внимание"));
    }

private Q_SLOTS:
    // The scripted answers are static and shared between tests, so a message left over from one
    // test would be counted by the next.
    void init() { app::ScriptedAnswers::clear(); }

    // Qt Test calls this after a failed test as well, so a module left behind by an early return
    // is still destroyed before the next test starts.
    void cleanup()
    {
        module_.reset();
        DataModul = nullptr;
        app::ScriptedAnswers::clear();
    }

    // onCreate() is deliberately not called, so the values checked are those that construction
    // alone gives: no connection and both datasets closed.
    void componentsAreAsThePartDeclares()
    {
        TempInstall install;
        TDataModul module;
        QCOMPARE(module.objectName(), QStringLiteral("DataModul"));
        QVERIFY(!module.ADOConnection1->isConnected());
        QCOMPARE(module.TableUsers->objectName(), QStringLiteral("TableUsers"));
        QCOMPARE(module.TableUsers->tableName(), QStringLiteral("users"));
        QCOMPARE(module.TableUsers->connection(), module.ADOConnection1);
        QVERIFY(!module.TableUsers->isActive());
        QCOMPARE(module.TableUsers->fieldCount(), 3);
        // Addresses are compared, not names: the named member and the field at that position must
        // be one object. This also fixes the column order that callers use by number, as column()
        // does.
        QCOMPARE(&module.TableUsers->field(0), module.TableUsersfam);
        QCOMPARE(&module.TableUsers->field(1), module.TableUserspass);
        QCOMPARE(&module.TableUsers->field(2), module.TableUserslogin);
        for (db::Field* f : {module.TableUsersfam, module.TableUserspass, module.TableUserslogin}) {
            QCOMPARE(f->kind(), db::FieldKind::Text);
            QCOMPARE(f->size(), 50);
        }
        QCOMPARE(module.TableUserslogin->fieldName(), QStringLiteral("login"));

        QCOMPARE(module.QueryZur->objectName(), QStringLiteral("QueryZur"));
        QCOMPARE(module.QueryZur->connection(), module.ADOConnection1);
        // The same text that OpenJournalAll() puts back later. It has no colon marker, hence the
        // empty parameter list checked next.
        QCOMPARE(module.QueryZur->sql(), QStringList{"select * from zurnal order by data"});
        QVERIFY(module.QueryZur->params().isEmpty());
        QVERIFY(!module.QueryZur->isActive());
        QCOMPARE(module.QueryZur->fieldCount(), 4);
        QCOMPARE(&module.QueryZur->field(0), module.QueryZurdata);
        QCOMPARE(&module.QueryZur->field(1), module.QueryZurvremdezur);
        QCOMPARE(&module.QueryZur->field(2), module.QueryZursobyt);
        QCOMPARE(&module.QueryZur->field(3), module.QueryZurusers_login);
        QCOMPARE(module.QueryZurdata->kind(), db::FieldKind::DateTime);
        QCOMPARE(module.QueryZurdata->fieldName(), QStringLiteral("data"));
        QCOMPARE(module.QueryZurdata->editMask(), QStringLiteral("!99/99/0000;1;_"));
        QCOMPARE(module.QueryZurvremdezur->size(), 50);
        QCOMPARE(module.QueryZursobyt->size(), 255);
        QCOMPARE(module.QueryZurusers_login->size(), 50);

        QCOMPARE(module.DataSource1->dataset(), module.QueryZur);
        QVERIFY(module.DataSource1->autoEdit());
        QVERIFY(module.DataSource1->isEnabled());
    }

    void createConnectsWithTheInstallationsInputs()
    {
        TempInstall install;
        TDataModul& module = make();
        QVERIFY(app::ScriptedAnswers::shown().empty());
        QVERIFY(module.ADOConnection1->isConnected());
        // The first comparison ties the module to the program's own path, the second shows that
        // this path lies inside the temporary installation.
        QCOMPARE(module.ADOConnection1->database(), app::databasePath());
        QCOMPARE(module.ADOConnection1->database(), install.databasePath());
        QCOMPARE(module.ADOConnection1->user(), QStringLiteral("Admin"));
        // Neither dataset is opened here.
        QVERIFY(!module.QueryZur->isActive());
        QVERIFY(!module.TableUsers->isActive());
    }

    void createThroughTheApplicationObject()
    {
        // With settings but no database the connection must fail, which brings up the one warning
        // that the answer pushed below dismisses.
        TempInstall install(TempInstall::Content::SettingsOnly);
        app::ScriptedAnswers::push(app::MessageResult::Ok);
        // An escaping failure would come up as a real message box, which nobody answers.
        testsupport::Watchdog watchdog;
        watchdog.arm();
        TDataModul* module = app::Application::instance()->create(DataModul);
        QVERIFY2(watchdog.disarm(), "a second message came up");
        QCOMPARE(module, DataModul);
        verifyTheWarningAlone();
        // module_ never held this object, so cleanup() would not free it.
        delete module;
        DataModul = nullptr;
    }

    void everyFailureToConnectGivesTheOneWarning_data()
    {
        // Each string must match a branch of the test exactly. A misspelt one would match none,
        // leave a working installation, and fail for want of a warning.
        QTest::addColumn<QString>("situation");
        QTest::newRow("no data folder") << "no folder";
        QTest::newRow("no file") << "no file";
        QTest::newRow("no settings file") << "no settings";
        QTest::newRow("wrong password") << "wrong password";
        QTest::newRow("garbage file") << "garbage";
        QTest::newRow("plain text file") << "text";
        QTest::newRow("zero-length file") << "empty";
        QTest::newRow("truncated file") << "truncated";
        QTest::newRow("locked by another copy") << "locked";
        QTest::newRow("a folder in place of the file") << "folder";
        QTest::newRow("the server out of reach") << "unreachable";
    }

    void everyFailureToConnectGivesTheOneWarning()
    {
        QFETCH(QString, situation);
        // The file's own failures have no counterpart on a server, and the other way round.
        const QStringList fileOnly = {"garbage", "text", "empty", "truncated", "locked", "folder"};
        // Of the eleven rows, a server skips the six file-only ones and runs five; the file engine
        // skips only "unreachable" and runs ten.
        if (TempInstall::onServer() ? fileOnly.contains(situation)
                                    : situation == QLatin1String("unreachable"))
            QSKIP("a failure of the other engine");
        TempInstall install;
        std::unique_ptr<db::Connection> holder;
        if (situation == QLatin1String("no folder")) {
            install.removeDatabase();
            // rmdir() removes only an empty directory, so the database has to be gone first.
            QDir(install.dir()).rmdir(QStringLiteral("data"));
        } else if (situation == QLatin1String("no file")) {
            install.removeDatabase();
        } else if (situation == QLatin1String("no settings")) {
            QFile::remove(install.settingsPath());
        } else if (situation == QLatin1String("wrong password")) {
            // Only the settings change; the database keeps the password it was created with.
            install.writeSettings(QStringLiteral("wexa-(]"));
        } else if (situation == QLatin1String("garbage")) {
            QByteArray bytes;
            // A fixed pattern, so each run writes the same bytes: 0, 131, then 262 % 256 = 6, and
            // so on. As 131 is odd, each stretch of 256 bytes holds every byte value once, and
            // 4096 bytes repeat the stretch 16 times.
            for (int i = 0; i < 4096; ++i)
                bytes.append(char((i * 131) % 256));
            install.writeDatabaseBytes(bytes);
        } else if (situation == QLatin1String("text")) {
            install.writeDatabaseBytes("Standard Jet DB\n");
        } else if (situation == QLatin1String("empty")) {
            // SQLite itself takes a zero-length file for a new, empty database, so here the module
            // has to refuse something the engine would open.
            install.writeDatabaseBytes(QByteArray());
        } else if (situation == QLatin1String("truncated")) {
            {
                // The inner block ends the statement, the transaction and the connection, in that
                // order, before the bytes are read back below.
                auto c = install.connect();
                db::Transaction t(*c);
                db::Statement s(
                    *c, QStringLiteral("INSERT INTO zurnal VALUES (?, '8-20', ?, 'ivanov')"));
                // Enough rows to make a file worth cutting in half. Row 0 is dated 2024-01-01 and
                // row 299 is dated 2024-10-26; only the date and the text are bound, the other two
                // values being fixed in the statement.
                for (int i = 0; i < 300; ++i) {
                    s.bind(1, QDateTime(QDate(2024, 1, 1).addDays(i), QTime(0, 0)));
                    s.bind(2, QStringLiteral("Событие %1").arg(i).repeated(4));
                    s.exec();
                    s.reset();
                }
                t.commit();
            }
            QByteArray bytes = install.databaseBytes();
            bytes.truncate(bytes.size() / 2);
            install.writeDatabaseBytes(bytes);
        } else if (situation == QLatin1String("locked")) {
            // Readers never lock each other out of this file; a copy holding it
            // exclusively does.
            holder = install.connect();
            // The holder is declared outside the branches so that its lock lasts through make().
            holder->execute("PRAGMA locking_mode = EXCLUSIVE");
            holder->execute("BEGIN EXCLUSIVE");
            // Never committed: the ROLLBACK further down undoes it, so the hash taken while the
            // lock is held can still match the one taken afterwards.
            holder->execute("DELETE FROM users");
        } else if (situation == QLatin1String("unreachable")) {
            // The QSettings object is a temporary, destroyed at the end of this statement, and its
            // destructor writes the file. The new host is therefore on disk before make() reads
            // the settings.
            QSettings(install.settingsPath(), QSettings::IniFormat)
                .setValue(QStringLiteral("Server/Host"), QStringLiteral("127.0.0.9"));
        } else if (situation == QLatin1String("folder")) {
            install.removeDatabase();
            QDir(install.dir()).mkpath(QStringLiteral("data/loventar.mdb"));
        }
        // Taken after the situation is set up, so the later comparison shows only what the module
        // itself did to the file.
        const QByteArray before = install.databaseHash();
        QStringList filesBefore =
            QDir(install.dir() + QStringLiteral("/data"))
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        app::ScriptedAnswers::push(app::MessageResult::Ok);
        // The short timeout keeps the "locked" row from waiting long for a lock that is not
        // released until after the checks.
        TDataModul& module = make(300);
        verifyTheWarningAlone();
        // The single answer was used up, so the warning really was put to the user.
        QVERIFY(app::ScriptedAnswers::isEmpty());
        QVERIFY(!module.ADOConnection1->isConnected());
        QVERIFY(!module.QueryZur->isActive());
        if (holder) {
            // The holder's own log files go with it.
            holder->execute("ROLLBACK");
            holder->close();
            // Only the expected list is trimmed. If such a file were still there after the holder
            // closed, the comparison below would fail.
            filesBefore.removeIf([](const QString& name) {
                return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"));
            });
        }
        // The file is left exactly as it was (or still missing), and nothing is
        // created beside it.
        QCOMPARE(install.databaseHash(), before);
        QCOMPARE(QDir(install.dir() + QStringLiteral("/data"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 filesBefore);
        // entryList() gives an empty list both for a missing folder and for an empty one, so a
        // folder created by the module would pass the comparison above. This check tells the two
        // apart.
        if (situation == QLatin1String("no folder"))
            QVERIFY(!QFile::exists(install.dir() + QStringLiteral("/data")));
    }

    void aFilePutInPlaceLaterIsFound()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        app::ScriptedAnswers::push(app::MessageResult::Ok);
        // The failure at creation must not leave the module unusable: the opens below each try the
        // connection again.
        TDataModul& module = make();
        verifyTheWarningAlone();
        // While it is missing, every open raises the layer's own error.
        // (A server without the tables says so in its own words.)
        const QString cannot = TempInstall::onServer()
                                   ? QStringLiteral("Cannot connect to database '")
                                   : QStringLiteral("Cannot open database '");
        const QString message = errorOf([&] { module.OpenJournalAll(); });
        QVERIFY2(message.startsWith(QStringLiteral("QueryZur: ") + cannot), qPrintable(message));
        // The error text may reach the user, so the database password must not be part of it.
        QVERIFY(!message.contains(QLatin1String(TempInstall::DatabasePassword)));
        QVERIFY(!module.QueryZur->isActive());
        QVERIFY(errorOf([&] {
                    module.TableUsers->open();
                }).startsWith(QStringLiteral("TableUsers: ") + cannot));
        // SQLite creates a missing file by default, so this shows that the failed opens did not
        // leave an empty database behind.
        QVERIFY(!QFile::exists(install.databasePath()));
        // Then it is supplied: no restart needed.
        install.createDatabase();
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("8-20"), QStringLiteral("x"),
                         QStringLiteral("ivanov"));
        module.OpenJournalForUser(QStringLiteral("ivanov"));
        QCOMPARE(module.QueryZur->recordCount(), 1);
        QVERIFY(module.ADOConnection1->isConnected());
        // Still the one message from creation: the later failures arrived as exceptions, not as
        // message boxes.
        QCOMPARE(int(app::ScriptedAnswers::shown().size()), 1);
    }

    void journalForUserFindsExactlyThatUsersRows()
    {
        TempInstall install;
        // The logins come in pairs that a careless query would confuse. Quotes would break text
        // pasted into the SQL. Used as a LIKE pattern, "a_b" would also match "axb", and "100%"
        // would match "100", giving 4 rows instead of 2. The last pair differs only in case.
        const QStringList logins = {QStringLiteral("o'brien"), QStringLiteral("o''brien"),
                                    QStringLiteral("100%"),    QStringLiteral("100"),
                                    QStringLiteral("a_b"),     QStringLiteral("axb"),
                                    QStringLiteral("Петров"),  QStringLiteral("петров")};
        for (const QString& login : logins)
            for (int i = 0; i < 2; ++i)
                install.addEntry(QDate(2024, 1, 1 + i), login, QString(), login);
        TDataModul& module = make();
        for (const QString& login : logins) {
            module.OpenJournalForUser(login);
            QCOMPARE(module.QueryZur->recordCount(), 2);
            QCOMPARE(column(*module.QueryZur, 3), (QStringList{login, login}));
        }
        // A login with no entries is not an error: the query ends up open with zero rows.
        module.OpenJournalForUser(QStringLiteral("nobody"));
        QVERIFY(module.QueryZur->isActive());
        QCOMPARE(module.QueryZur->recordCount(), 0);
        // As a pattern this would match all 16 entries; compared as plain text it matches none.
        module.OpenJournalForUser(QStringLiteral("%"));
        QCOMPARE(module.QueryZur->recordCount(), 0);
    }

    void entriesComeOldestFirst()
    {
        TempInstall install;
        // Added in the order 3, 1, 2, with the second column as a label, so the order of insertion
        // cannot pass for the order of dates. For user "a" insertion order would give 3, 2 instead
        // of 2, 3.
        install.addEntry(QDate(2024, 3, 1), QStringLiteral("3"), QString(), QStringLiteral("a"));
        install.addEntry(QDate(2023, 12, 31), QStringLiteral("1"), QString(), QStringLiteral("b"));
        install.addEntry(QDate(2024, 1, 15), QStringLiteral("2"), QString(), QStringLiteral("a"));
        TDataModul& module = make();
        module.OpenJournalAll();
        QCOMPARE(column(*module.QueryZur, 1), (QStringList{"1", "2", "3"}));
        module.OpenJournalForUser(QStringLiteral("a"));
        QCOMPARE(column(*module.QueryZur, 1), (QStringList{"2", "3"}));
        QCOMPARE(module.QueryZur->currentRow(), 0);
    }

    void theParameterCollectionAfterEachOpen()
    {
        TempInstall install;
        TDataModul& module = make();
        // Filtered, unfiltered, filtered again: the one parameter must appear with the marker, go
        // with it, and come back with the new value, neither doubled nor still holding "ivanov".
        module.OpenJournalForUser(QStringLiteral("ivanov"));
        QCOMPARE(module.QueryZur->sql(),
                 QStringList{"select * from zurnal where users_login=:login order by data"});
        QCOMPARE(module.QueryZur->params().count(), 1);
        QCOMPARE(module.QueryZur->params().at(0).name, QStringLiteral("login"));
        QCOMPARE(module.QueryZur->params().at(0).value.toString(), QStringLiteral("ivanov"));
        module.OpenJournalAll();
        QCOMPARE(module.QueryZur->sql(), QStringList{"select * from zurnal order by data"});
        QVERIFY(module.QueryZur->params().isEmpty());
        module.OpenJournalForUser(QStringLiteral("petrov"));
        QCOMPARE(module.QueryZur->params().count(), 1);
        QCOMPARE(module.QueryZur->params().at(0).value.toString(), QStringLiteral("petrov"));
    }

    void aFailingReopenLeavesTheQueryClosedWithTheNewText()
    {
        TempInstall install;
        TDataModul& module = make();
        module.OpenJournalAll();
        // Dropped from outside the module after a successful open, so the failure comes from
        // running the new query.
        install.exec(QStringLiteral("DROP TABLE zurnal"));
        QCOMPARE(errorOf([&] { module.OpenJournalForUser(QStringLiteral("a")); }),
                 TempInstall::onServer()
                     ? QStringLiteral("QueryZur: relation \"zurnal\" does not exist")
                     : QStringLiteral("QueryZur: no such table: zurnal"));
        QVERIFY(!module.QueryZur->isActive());
        // The text is replaced before the open is attempted, so after a failure sql() shows the
        // query that failed, not the one that last worked.
        QCOMPARE(module.QueryZur->sql(),
                 QStringList{"select * from zurnal where users_login=:login order by data"});
        install.exec(QStringLiteral(
            "CREATE TABLE zurnal (data TEXT, vremdezur TEXT, sobyt TEXT, users_login TEXT)"));
        // The new table has no rows, so the mismatch comes from the column's declared type and not
        // from any value in it.
        QVERIFY(errorOf([&] {
                    module.OpenJournalAll();
                }).startsWith(QLatin1String("QueryZur: Type mismatch for field 'data'")));
    }

    // Re-opening stores a pending change first, as moving to another row does: a
    // changed row is posted, an untouched new one dropped. A refused post stops the
    // re-opening with the row as it was typed.
    void reopeningPostsAPendingChangeFirst_data()
    {
        // "change" is what is left pending, "all" picks the method that re-opens, and "stored"
        // lists the event texts expected in the database afterwards. The "refused" row takes a
        // branch of its own and does not use "all".
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("edit, one user") << "edit" << false << QStringList{"typed"};
        QTest::newRow("edit, all users") << "edit" << true << QStringList{"typed"};
        QTest::newRow("insert") << "insert" << false << QStringList{"stored", "typed"};
        QTest::newRow("untouched insert") << "untouched" << true << QStringList{"stored"};
        QTest::newRow("cancelled edit") << "cancelled" << false << QStringList{"stored"};
        QTest::newRow("refused insert") << "refused" << false << QStringList{"stored"};
    }

    void reopeningPostsAPendingChangeFirst()
    {
        QFETCH(QString, change);
        QFETCH(bool, all);
        QFETCH(QStringList, stored);
        if (change == "refused")
            LOVENTAR_FILE_ONLY("the refusal is an SQLite trigger");
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("8-20"), QStringLiteral("stored"),
                         QStringLiteral("a"));
        TDataModul& module = make();
        module.OpenJournalForUser(QStringLiteral("a"));
        if (change == "edit" || change == "cancelled")
            module.QueryZur->edit();
        else
            module.QueryZur->append();
        // In the "untouched" row no field is set, so append() leaves an unmodified new row, which
        // the re-opening drops instead of posting.
        if (change != "untouched") {
            module.QueryZursobyt->setAsString(QStringLiteral("typed"));
            // The login matters for the "insert" row: re-opening for user "a" must find the new
            // entry, or the record count would be 1 instead of 2.
            module.QueryZurusers_login->setAsString(QStringLiteral("a"));
        }
        if (change == "cancelled")
            module.QueryZur->cancel();
        if (change == "refused") {
            // Created only now, after the new row has been typed, so it is the post made by the
            // re-opening that is refused. The text given to RAISE becomes the error message, after
            // the query's name.
            install.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON zurnal "
                                        "BEGIN SELECT RAISE(ABORT, 'no room'); END"));
            QCOMPARE(errorOf([&] { module.OpenJournalAll(); }),
                     QStringLiteral("QueryZur: no room"));
            QCOMPARE(module.QueryZur->state(), db::DatasetState::Insert);
            QCOMPARE(module.QueryZursobyt->asString(), QStringLiteral("typed"));
            // The old SQL is still in place because the pending row is posted before the text is
            // replaced. A refusal thus leaves both the row and the query as they were.
            QCOMPARE(module.QueryZur->sql(), QStringList{TDataModul::JournalForUserSql});
        } else if (all) {
            module.OpenJournalAll();
        } else {
            module.OpenJournalForUser(QStringLiteral("a"));
        }
        QStringList events;
        // Read from the database itself, not from the module's dataset, which could show a row
        // that was never stored.
        for (const TempInstall::Entry& e : install.entries())
            events << e.sobyt;
        QCOMPARE(events, stored);
        // After a refusal the dataset was not re-opened and still holds the unposted row, so its
        // count says nothing about what is stored.
        if (change != "refused")
            QCOMPARE(module.QueryZur->recordCount(), stored.size());
    }

    void theStampAndPostOfTheMainWindow()
    {
        TempInstall install;
        TDataModul& module = make();
        module.OpenJournalForUser(QStringLiteral("ivanov"));
        module.QueryZur->edit(); // empty journal: inserts
        QCOMPARE(module.QueryZur->state(), db::DatasetState::Insert);
        module.QueryZurdata->setAsDateTime(QDateTime(QDate(2024, 5, 9), QTime(0, 0)));
        // Sixty characters go into a field of size 50; the value is cut rather than refused, as
        // the stored login below shows.
        module.QueryZurusers_login->setAsString(QStringLiteral("L").repeated(60));
        module.QueryZur->post();
        const auto entry = install.entries().first();
        QCOMPARE(entry.data, QStringLiteral("2024-05-09 00:00:00"));
        QCOMPARE(entry.usersLogin, QStringLiteral("L").repeated(50));
    }

    void aClosedJournalRefusesToEdit()
    {
        TempInstall install;
        TDataModul& module = make();
        QCOMPARE(errorOf([&] { module.QueryZur->edit(); }),
                 QStringLiteral("QueryZur: Cannot perform this operation on a closed dataset"));
    }

    void theUsersPattern()
    {
        TempInstall install;
        install.addUser(QStringLiteral("Иванов Иван"), QStringLiteral("secret"),
                        QStringLiteral("ivanov"));
        TDataModul& module = make();
        db::Table& users = *module.TableUsers;
        users.open();
        QVERIFY(users.locate(QStringLiteral("login"), QStringLiteral("ivanov")));
        QCOMPARE(module.TableUserspass->asString(), QStringLiteral("secret"));
        users.close();

        // Registering a 60-character login stores its first 50.
        const QString sixty = QStringLiteral("к").repeated(60);
        // The steps follow registration: look for the login, and only when it is not found insert
        // a row and post it.
        users.open();
        QVERIFY(!users.locate(QStringLiteral("login"), sixty));
        users.insert();
        module.TableUsersfam->setAsString(QStringLiteral("Петров"));
        module.TableUserslogin->setAsString(sixty);
        module.TableUserspass->setAsString(QStringLiteral("p"));
        users.post();
        users.close();
        // The limit counts characters, not bytes: the 50 Cyrillic letters kept here take 100 bytes
        // in UTF-8.
        QCOMPARE(install.logins(), (QStringList{"ivanov", sixty.left(50)}));

        // Deleting the found row.
        users.open();
        QVERIFY(users.locate(QStringLiteral("login"), QStringLiteral("ivanov")));
        // Removes the current row, which is the one locate() has just moved to.
        users.remove();
        users.close();
        QCOMPARE(install.logins(), QStringList{sixty.left(50)});
    }

    void theAdministratorsTemporaryQuery()
    {
        TempInstall install;
        for (const char* login : {"b", "a", "c"})
            install.addUser(QString(), QString(), QString::fromLatin1(login));
        TDataModul& module = make();
        // A local query that borrows the module's connection. It is destroyed when the test
        // returns, before cleanup() destroys the module and the connection with it.
        db::Query temporary;
        temporary.setConnection(module.ADOConnection1);
        temporary.setSql(QStringLiteral("select login from users order by login"));
        temporary.params().clear();
        temporary.open();
        QStringList logins;
        for (temporary.first(); !temporary.eof(); temporary.next())
            logins << temporary.fieldByName(QStringLiteral("login")).asString();
        QCOMPARE(logins, (QStringList{"a", "b", "c"}));
    }

    void boundControlsFollowEveryReopen()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QString(), QStringLiteral("a"));
        TDataModul& module = make();
        int resets = 0;
        module.DataSource1->addObserver(this, [&](db::DataSource::Event event, int, db::Field*) {
            resets += event == db::DataSource::Event::Reset;
        });
        module.OpenJournalAll();
        module.OpenJournalForUser(QStringLiteral("a"));
        // The observer holds a reference to the local counter, while the module lives on until
        // cleanup(). It has to be removed before this function returns.
        module.DataSource1->removeObserver(this);
        // A lower bound, since one re-opening may send more than one reset.
        QVERIFY(resets >= 2);
        QCOMPARE(module.DataSource1->state(), db::DatasetState::Browse);
    }

    void destroyingTheModuleDiscardsAndDisconnects()
    {
        TempInstall install;
        install.addEntry(QDate(2024, 1, 1), QStringLiteral("1"), QStringLiteral("stored"),
                         QStringLiteral("a"));
        TDataModul& module = make();
        module.OpenJournalAll();
        module.QueryZur->edit();
        module.QueryZursobyt->setAsString(QStringLiteral("unposted"));
        // Counting starts after edit(), so the change from browsing to editing is not included and
        // only the closing during destruction is left.
        int stateChanges = 0;
        module.DataSource1->addObserver(this, [&](db::DataSource::Event event, int, db::Field*) {
            stateChanges += event == db::DataSource::Event::StateChanged;
        });
        // The datasets go before the connection they point at (under AddressSanitizer
        // a connection already gone would be a use after free here).
        db::Connection* connection = module.ADOConnection1;
        const QString file = connection->database();
        int datasetsGone = 0;
        // The signal comes from the QObject destructor, when the dataset's own part is already
        // gone, so the handler looks only at the connection.
        for (QObject* dataset :
             {static_cast<QObject*>(module.QueryZur), static_cast<QObject*>(module.TableUsers)})
            QObject::connect(dataset, &QObject::destroyed, [&] {
                // A failed check returns from the lambda alone and skips the increment, so the
                // count compared after the reset fails as well.
                QVERIFY(!connection->isConnected());
                QCOMPARE(connection->database(), file);
                ++datasetsGone;
            });
        // Destroyed inside the test while the counters captured by reference still exist, so no
        // removeObserver() is needed here.
        module_.reset();
        QCOMPARE(datasetsGone, 2);
        DataModul = nullptr;
        QCOMPARE(stateChanges, 1); // views saw the journal close
        // The edit was dropped, not posted. This differs from re-opening, which stores a pending
        // change first.
        QCOMPARE(install.entries().first().sobyt, QStringLiteral("stored"));
        // Nothing holds the file: it can be replaced at once.
        install.removeDatabase();
        QVERIFY(!QFile::exists(install.databasePath()));
    }
};

LOVENTAR_TEST_MAIN(TestDataModule)
#include "test_datamodule.moc"
