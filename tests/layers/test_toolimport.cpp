// Bringing in the old program's records: "loventar-db import" reads the CSV that
// mdb-export writes with its default options (header line, text and dates in double
// quotes with quotes doubled, numbers bare, NULL as nothing, line breaks kept inside
// the quotes, dates as "%x %X" in the C locale) into a real encrypted journal.

#include "Command.h"
#include "MdbCsv.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "ToolRun.h"
#include "db/Connection.h"
#include "security/PasswordHash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using testsupport::OtherCopy;
using testsupport::runTool;
using testsupport::TempInstall;
using testsupport::ToolRun;

namespace {

// mdb-export loventar.mdb users
const QByteArray UsersCsv = "ID,fam,pass,login\n"
                            "1,\"Иванов Иван Иванович\",\"секрет\",\"ivanov\"\n"
                            "2,\"O\"\"Brien, \"\"Пётр\"\"\",\"p, q\",\"obrien\"\n"
                            "3,\"Петров Пётр\",\"\",\"petrov\"\n"
                            "4,\"Без пароля\",,\"nopass\"\n";

// mdb-export loventar.mdb zurnal
const QByteArray JournalCsv =
    "ID,data,vremdezur,sobyt,users_login\n"
    "1,\"01/05/24 00:00:00\",\"8-20\",\"Обход, \"\"всё\"\" в норме\nвторая строка\",\"ivanov\"\n"
    "2,\"12/31/99 08:30:00\",\"20-8\",\"прошлый век\",\"sidorov\"\n"
    "3,,\"8-20\",\"без даты\",\"ivanov\"\n"
    "4,\"02/29/24 00:00:00\",,,\n";

// Holds one pair of CSV files for a test. The directory is removed with the struct, so the two
// paths are good only while the Files object lives, and it must outlast every tool run that reads
// them.
struct Files
{
    QTemporaryDir dir;
    QString users, journal;
    Files(const QByteArray& usersCsv, const QByteArray& journalCsv)
    {
        users = write(QStringLiteral("users.csv"), usersCsv);
        journal = write(QStringLiteral("zurnal.csv"), journalCsv);
    }
    // The bytes go out as given, without text mode, so line ends and broken UTF-8 reach the tool
    // unchanged. The QFile closes on return, which puts the whole content on disk before the tool
    // is started. The tests look for the names users.csv and zurnal.csv in the error messages, so
    // renaming a file here breaks them.
    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }
};

// Gives both files to the tool, with further options such as --keep after them. A run without
// --users has to call runTool directly.
ToolRun import(const TempInstall& install, const Files& files, const QStringList& extra = {})
{
    return runTool(QStringList{QStringLiteral("import"), install.dir(), QStringLiteral("--users"),
                               files.users, QStringLiteral("--journal"), files.journal} +
                       extra,
                   QDir::tempPath());
}

} // namespace

// Each test makes its own TempInstall, so nothing imported by one test or data row is seen by
// another.
class TestToolImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void importsUsersAndJournalAsTheyWere()
    {
        TempInstall install;
        Files files(UsersCsv, JournalCsv);
        const ToolRun run = import(install, files);
        QCOMPARE(run.code, int(tool::Success));
        // Three passwords for four users: the quoted empty one of petrov counts as a password and
        // is hashed, while the bare nothing of nopass is NULL and is not.
        QVERIFY2(run.out.contains(QString::fromUtf8(
                     "Imported 4 users (3 passwords stored as hashes) and 4 entries")),
                 qPrintable(run.out + run.err));
        // The one is sidorov. Record 4 has a NULL login and is not counted, and an entry without a
        // user is reported but still imported.
        QVERIFY(run.out.contains(QString::fromUtf8("Entries whose login has no user: 1")));

        const auto users = install.users();
        // QCOMPARE leaves the test when it fails, so the indexes below are reached only with four
        // users present.
        QCOMPARE(users.size(), 4);
        QCOMPARE(users[0].fam, QStringLiteral("Иванов Иван Иванович"));
        QCOMPARE(users[1].fam, QStringLiteral("O\"Brien, \"Пётр\""));
        QCOMPARE(users[2].fam, QStringLiteral("Петров Пётр"));
        // The null QString at index 2 checks that an empty password still verifies against its
        // stored hash. Index 3 is left out because its password is NULL, which the query below
        // asks of the database itself.
        const struct
        {
            int index;
            QString password;
        } passwords[] = {
            {0, QStringLiteral("секрет")}, {1, QStringLiteral("p, q")}, {2, QString()}};
        for (const auto& expected : passwords) {
            QVERIFY(security::isHashForm(users[expected.index].pass));
            QVERIFY(security::verifyPassword(expected.password, users[expected.index].pass));
        }
        QCOMPARE(
            install.scalar(QStringLiteral("SELECT pass IS NULL FROM users WHERE login = 'nopass'"))
                .toInt(),
            1);

        const auto entries = install.entries();
        QCOMPARE(entries.size(), 4);
        // The month comes first in the C locale: 01/05/24 is 5 January, not 1 May.
        QCOMPARE(entries[0].data, QStringLiteral("2024-01-05 00:00:00"));
        QCOMPARE(entries[0].sobyt, QStringLiteral("Обход, \"всё\" в норме\nвторая строка"));
        QCOMPARE(entries[1].data, QStringLiteral("1999-12-31 08:30:00"));
        QCOMPARE(entries[1].usersLogin, QStringLiteral("sidorov"));
        // Record 3, whose date is bare nothing, is stored as NULL and not as an empty text or an
        // invented date.
        QCOMPARE(install.scalar(QStringLiteral("SELECT count(*) FROM zurnal WHERE data IS NULL"))
                     .toInt(),
                 1);
        // Finds record 4 by its date, which is also a real leap day, and checks that its bare
        // fields became NULL. The AND gives 1 only if both columns are NULL.
        QCOMPARE(install
                     .scalar(QStringLiteral(
                         "SELECT vremdezur IS NULL AND users_login IS NULL FROM zurnal "
                         "WHERE data = '2024-02-29 00:00:00'"))
                     .toInt(),
                 1);
        // The tool's own check command must also accept the journal that the import has written.
        QCOMPARE(runTool({QStringLiteral("check"), install.dir()}, QDir::tempPath()).code,
                 int(tool::Success));
    }

    // Qt Test runs the slot of the same name without _data once for each row. An empty "stored"
    // means that the text must be refused.
    void datesInTheFormsMdbExportWrites_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("default, C locale") << "01/05/24 08:30:00"
                                           << "2024-01-05 08:30:00";
        // This row and the next fix both sides of the two-digit year boundary: 69 to 99 belong to
        // the 1900s, 00 to 68 to the 2000s, as strptime reads %y.
        QTest::newRow("two-digit year 69 is 1969") << "12/31/69 00:00:00"
                                                   << "1969-12-31 00:00:00";
        QTest::newRow("two-digit year 68 is 2068") << "01/01/68 00:00:00"
                                                   << "2068-01-01 00:00:00";
        QTest::newRow("date alone") << "01/05/24"
                                    << "2024-01-05 00:00:00";
        QTest::newRow("four-digit year") << "01/05/2024 00:00:00"
                                         << "2024-01-05 00:00:00";
        // With dots the day comes first, and the single-digit hour 8 is padded to 08 in the stored
        // text.
        QTest::newRow("Russian locale") << "05.01.2024 8:30:00"
                                        << "2024-01-05 08:30:00";
        QTest::newRow("ISO, with -T") << "2024-01-05 08:30:00"
                                      << "2024-01-05 08:30:00";
        // The parser must not fall back to reading the day first, which would make this 13 May.
        QTest::newRow("month 13") << "13/05/24 00:00:00"
                                  << "";
        QTest::newRow("30 February") << "02/30/24 00:00:00"
                                     << "";
        QTest::newRow("hour 25") << "2024-01-05 25:00:00"
                                 << "";
        QTest::newRow("words") << "вчера"
                               << "";
        // The stored form has no place for an offset, so a time with a zone is refused, not cut
        // short.
        QTest::newRow("with a zone") << "2024-01-05 08:30:00+03"
                                     << "";
    }

    void datesInTheFormsMdbExportWrites()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        // Tests the parser alone, without the tool or a journal. A refused text gives no value,
        // which value_or turns into the empty string that the rows expect.
        QCOMPARE(tool::MdbCsv::parseDate(text).value_or(QString()), stored);
    }

    void aBadDateImportsNothingAndNamesTheLine()
    {
        TempInstall install;
        Files files(UsersCsv,
                    JournalCsv + "5,\"02/30/24 00:00:00\",\"8-20\",\"ошибка\",\"ivanov\"\n");
        const ToolRun run = import(install, files);
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QString::fromUtf8(
                     "zurnal.csv has dates that are not dates, nothing is imported: "
                     "line 7: '02/30/24 00:00:00'")),
                 qPrintable(run.err));
        // The users file is good here, but a bad journal must keep it out as well.
        QCOMPARE(install.count(QStringLiteral("users")), 0);
        QCOMPARE(install.count(QStringLiteral("zurnal")), 0);
    }

    void aFileThatIsNotMdbExportCsvImportsNothing_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<QString>("expected");
        QTest::newRow("quote never closed")
            << QByteArray("data,vremdezur,sobyt,users_login\n\"01/05/24\",\"8,x,y\n")
            << "zurnal.csv, line 2: a quoted field is not closed";
        // Four commas make five fields, even though all of them are empty.
        QTest::newRow("a field too many") << QByteArray("data,vremdezur,sobyt,users_login\n,,,,\n")
                                          << "zurnal.csv, line 2: 5 fields where the header has 4";
        QTest::newRow("text after a quote")
            << QByteArray("data,vremdezur,sobyt,users_login\n,\"a\"b,,\n")
            << "zurnal.csv, line 2: text follows a closing quote";
        // The row has three fields like its header, so the field count cannot be the reason for
        // the refusal.
        QTest::newRow("a column missing")
            << QByteArray("data,vremdezur,users_login\n,,\n") << "no column sobyt";
        // The byte 0xCF starts a two-byte UTF-8 sequence, but 0xF0 cannot continue one.
        QTest::newRow("not UTF-8")
            << QByteArray("data,vremdezur,sobyt,users_login\n,,\"\xcf\xf0\xe8\",\n") << "not UTF-8";
        QTest::newRow("empty") << QByteArray() << "the file is empty";
    }

    void aFileThatIsNotMdbExportCsvImportsNothing()
    {
        QFETCH(QByteArray, journal);
        QFETCH(QString, expected);
        TempInstall install;
        Files files(UsersCsv, journal);
        const ToolRun run = import(install, files);
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(expected), qPrintable(run.err));
        // The users file is valid in every row, so a count of 0 shows that no user stays behind
        // when the journal is refused.
        QCOMPARE(install.count(QStringLiteral("users")), 0);
    }

    // What the program's forms and the journal's columns would never take is refused
    // with its file, line and column, and nothing is imported: logins and names of
    // at most 50 characters, events of at most 255 (characters, not bytes), no NUL
    // or other control character but an event's line breaks, a login for every user.
    void whatTheProgramWouldRefuseImportsNothing_data()
    {
        QTest::addColumn<QByteArray>("users");
        QTest::addColumn<QByteArray>("journal");
        // An empty "expected" marks a row that must be imported. Any other text must appear in the
        // tool's error output.
        QTest::addColumn<QString>("expected");
        const QByteArray header = "ID,fam,pass,login\n";
        const QByteArray journalHeader = "ID,data,vremdezur,sobyt,users_login\n";
        // A good journal and a good users file, each paired with a bad one of the other kind, so
        // that a refusal can come only from the value under test.
        const QByteArray oneEntry = journalHeader + "1,,\"8-20\",\"Обход\",\"ivanov\"\n";
        const QByteArray oneUser = header + "1,\"Иванов\",\"p\",\"ivanov\"\n";
        // The values are pasted between the quotes as they are, so a quote inside one would have
        // to be doubled by the caller.
        auto user = [&](const QByteArray& fam, const QByteArray& login) {
            return header + "1,\"" + fam + "\",\"p\",\"" + login + "\"\n";
        };
        auto entry = [&](const QByteArray& event) {
            return journalHeader + "1,,\"8-20\",\"" + event + "\",\"ivanov\"\n";
        };
        QTest::newRow("login of 51") << user("Иванов", QByteArray(51, 'l')) << oneEntry
                                     << "users.csv, line 2, login: 51 characters, the journal "
                                        "takes at most 50";
        // 51 Cyrillic letters are 102 bytes in UTF-8. The 51 in the message shows that characters
        // are counted.
        QTest::newRow("name of 51") << user(QString(51, QChar(u'ж')).toUtf8(), "ivanov") << oneEntry
                                    << "users.csv, line 2, fam: 51 characters, the journal "
                                       "takes at most 50";
        QTest::newRow("event of 256") << oneUser << entry(QByteArray(256, 'e'))
                                      << "zurnal.csv, line 2, sobyt: 256 characters, the "
                                         "journal takes at most 255";
        // Over 256 KiB the field is refused for its size, with another message than the
        // 255-character limit gives and with no column named.
        QTest::newRow("event of 10 MB") << oneUser << entry(QByteArray(10 << 20, 'e'))
                                        << "zurnal.csv, line 2: a field longer than 256 KiB";
        // The length is given because a QByteArray made from the bare literal would end at the NUL
        // and hold only "a".
        QTest::newRow("NUL in an event") << oneUser << entry(QByteArray("a\0b", 3))
                                         << "zurnal.csv, line 2, sobyt: a NUL character";
        QTest::newRow("NUL in a login") << user("Иванов", QByteArray("iv\0", 3)) << oneEntry
                                        << "users.csv, line 2, login: a NUL character";
        // The literal is split because a hex escape takes every hex digit that follows: "\x01b"
        // would be the single character U+001B.
        QTest::newRow("control character in an event") << oneUser
                                                       << entry("a\x01"
                                                                "b")
                                                       << "sobyt: the control character U+0001";
        QTest::newRow("line break in a name")
            << user("Петров\nПётр", "petrov") << oneEntry
            << "users.csv, line 2, fam: the control character U+000A";
        QTest::newRow("empty login")
            << user("Иванов", "") << oneEntry << "users.csv, line 2, login: no login";
        // One login is an empty quoted text, the other bare nothing. Both count as no login, and
        // both lines are listed in one message instead of stopping at the first.
        QTest::newRow("two users without a login")
            << header + "1,\"А\",\"p\",\"\"\n2,\"Б\",\"q\",\n"
            << oneEntry
            << "users.csv, line 2, login: no login; every user needs one; users.csv, line 3, "
               "login: no login; every user needs one; nothing is imported";
        QTest::newRow("login not UTF-8")
            << header + "1,\"А\",\"p\",\"a\"\n2,\"Б\",\"q\",\"\xcf\xf0\"\n"
            << oneEntry << "users.csv, line 3: the field login is not UTF-8 text";
        // Exactly at the limits, which are inclusive: 254 letters and the line break make 255
        // characters in 509 bytes. The entry's login ivanov has no user here, which does not stop
        // an import.
        QTest::newRow("login of 50, event of 255 Cyrillic, line breaks in an event")
            << user("Иванов", QByteArray(50, 'l'))
            << entry(QString(254, QChar(u'ё')).toUtf8() + "\n") << "";
    }

    void whatTheProgramWouldRefuseImportsNothing()
    {
        QFETCH(QByteArray, users);
        QFETCH(QByteArray, journal);
        QFETCH(QString, expected);
        TempInstall install;
        Files files(users, journal);
        const ToolRun run = import(install, files);
        if (expected.isEmpty()) {
            QCOMPARE(run.code, int(tool::Success));
            QCOMPARE(install.count(QStringLiteral("users")), 1);
            QCOMPARE(install.count(QStringLiteral("zurnal")), 1);
            return;
        }
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(expected), qPrintable(run.err));
        // Two users without a login must be reported as such, not as duplicates of an empty login
        // that --keep could settle.
        QVERIFY2(!run.err.contains(QLatin1String("more than once")), qPrintable(run.err));
        QCOMPARE(install.count(QStringLiteral("users")), 0);
        QCOMPARE(install.count(QStringLiteral("zurnal")), 0);
    }

    // Nothing is guessed: the list comes first, the administrator's choice second.
    void duplicateLoginsStopUntilTheAdministratorChooses()
    {
        // One install serves all five runs below. This works because each refused run leaves the
        // journal empty, so the next starts from the same state.
        TempInstall install;
        Files files(UsersCsv + "5,\"Иванов И.И. (новый)\",\"другой\",\"ivanov\"\n"
                               "6,\"Обрайен\",\"o\",\"obrien\"\n",
                    JournalCsv);
        ToolRun run = import(install, files);
        QCOMPARE(run.code, int(tool::Failure));
        // The list of duplicates goes to the standard output, the advice about --keep to the error
        // output.
        QVERIFY2(run.out.contains(QString::fromUtf8(
                     "ivanov: record 1 (Иванов Иван Иванович), record 5 (Иванов И.И. (новый))")),
                 qPrintable(run.out + run.err));
        QVERIFY(run.out.contains(
            QString::fromUtf8("obrien: record 2 (O\"Brien, \"Пётр\"), record 6 (Обрайен)")));
        QVERIFY(run.err.contains(QString::fromUtf8("--keep LOGIN=RECORD")));
        QCOMPARE(install.count(QStringLiteral("users")), 0);
        QCOMPARE(install.count(QStringLiteral("zurnal")), 0);

        // A choice for one of the two is not enough.
        run = import(install, files, {QStringLiteral("--keep"), QStringLiteral("ivanov=5")});
        QCOMPARE(run.code, int(tool::Failure));
        // A settled login leaves the list. The colon is part of the search because a list line
        // starts with the login and a colon.
        QVERIFY(!run.out.contains(QString::fromUtf8("ivanov:")));
        QVERIFY(run.out.contains(QString::fromUtf8("obrien:")));
        // A record that does not hold the login is no choice.
        run = import(install, files,
                     {QStringLiteral("--keep"), QStringLiteral("ivanov=5"),
                      QStringLiteral("--keep"), QStringLiteral("obrien=1")});
        QCOMPARE(run.code, int(tool::Failure));
        QCOMPARE(install.count(QStringLiteral("users")), 0);
        // Record 3 does hold petrov, but it is the only one, so there is nothing to choose and the
        // option is refused.
        run = import(install, files, {QStringLiteral("--keep"), QStringLiteral("petrov=3")});
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QLatin1String("does not hold that login more than once")),
                 qPrintable(run.err));

        // Both spellings of the option are used. In --keep=obrien=2 only the first equals sign
        // belongs to the option, the rest is LOGIN=RECORD.
        run = import(install, files,
                     {QStringLiteral("--keep"), QStringLiteral("ivanov=5"),
                      QStringLiteral("--keep=obrien=2")});
        QCOMPARE(run.code, int(tool::Success));
        // Records 1 and 6 are dropped and the others keep their file order, 2, 3, 4, 5, so ivanov
        // comes last.
        QCOMPARE(install.logins(), (QStringList{"obrien", "petrov", "nopass", "ivanov"}));
        QCOMPARE(install.scalar(QStringLiteral("SELECT fam FROM users WHERE login = 'ivanov'"))
                     .toString(),
                 QStringLiteral("Иванов И.И. (новый)"));
        // The password must come from the kept record 5, not from record 1 with the same login.
        QVERIFY(security::verifyPassword(
            QStringLiteral("другой"),
            install.scalar(QStringLiteral("SELECT pass FROM users WHERE login = 'ivanov'"))
                .toString()));
        // The choice of a user record drops no journal entries: all four go in, those of ivanov
        // included.
        QCOMPARE(install.count(QStringLiteral("zurnal")), 4);
    }

    // All or nothing, into a journal that is in use.
    void aLoginTheJournalAlreadyHasImportsNothing()
    {
        TempInstall install;
        // The same login as record 3 of the users file.
        install.addUser(QStringLiteral("Петров"), QStringLiteral("x"), QStringLiteral("petrov"));
        {
            auto connection = install.connect();
            // SQLite records WAL mode in the database file, so it stays in force after this
            // connection is gone.
            connection->execute("PRAGMA journal_mode = WAL");
        }
        // Opened before both imports and queried after them, so the journal has a second user
        // during each run.
        OtherCopy other(install.databasePath(), QString::fromLatin1(TempInstall::DatabasePassword));
        Files files(UsersCsv, JournalCsv);
        ToolRun run = import(install, files);
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QString::fromUtf8("already has the logins petrov")),
                 qPrintable(run.err));
        // The three other logins were free, yet none of them is added, and the user already there
        // stays.
        QCOMPARE(install.logins(), QStringList{"petrov"});
        QCOMPARE(install.count(QStringLiteral("zurnal")), 0);

        // The journal alone goes in beside the users there are.
        run = runTool(
            {QStringLiteral("import"), install.dir(), QStringLiteral("--journal"), files.journal},
            QDir::tempPath());
        // The entries name ivanov and sidorov, neither of whom is a user here, and all four are
        // still accepted.
        QCOMPARE(run.code, int(tool::Success));
        QCOMPARE(install.count(QStringLiteral("zurnal")), 4);
        // The copy opened at the start must still be able to read the journal after the import has
        // written to it.
        QVERIFY(other.run(QStringLiteral("SELECT count(*) FROM zurnal;")));
    }
};

LOVENTAR_TEST_MAIN(TestToolImport)
#include "test_toolimport.moc"
