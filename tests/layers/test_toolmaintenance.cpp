// The companion tool's care of a journal file: check, backup, restore and rekey, on
// real encrypted files, also while another process has the file open.

#include "BackupCommand.h"
#include "Command.h"
#include "DatabaseFile.h"
#include "FileAccess.h"
#include "RekeyCommand.h"
#include "SettingsFile.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "ToolRun.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Statement.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::contentOf;
using testsupport::OtherCopy;
using testsupport::runCommand;
using testsupport::runTool;
using testsupport::TempInstall;
using testsupport::ToolRun;

namespace {

// Kept as a QString because the openers used here take the key in that form. The tests also search
// the tool's output for it, as a key must not be printed.
const QString Password = QString::fromLatin1(TempInstall::DatabasePassword);

// A journal worth copying: Cyrillic, quotes and line breaks, an entry whose user was
// deleted, one without a date and one without an owner.
void fill(const TempInstall& install)
{
    auto connection = install.connect(); // one key derivation for all the rows
    // Both INSERT statements are prepared once and run again for each row, so only the bound
    // values change between rows.
    db::Statement user(*connection,
                       QStringLiteral("INSERT INTO users (fam, pass, login) VALUES (?, ?, ?)"));
    // Two logins exist, ivanov and petrov. The check test relies on that number, and on sidorov
    // being absent here although an entry below carries that login.
    const QStringList users[] = {
        {QStringLiteral("Иванов Иван Иванович"), QStringLiteral("секрет"),
         QStringLiteral("ivanov")},
        {QStringLiteral("O'Brien \"Пётр\""), QStringLiteral("p"), QStringLiteral("petrov")},
    };
    for (const QStringList& row : users) {
        // SQLite rejects new bindings on a statement that has been stepped until it is reset, so
        // the reset has to come before the bind calls of every row.
        user.reset();
        // Statement parameters count from 1 and list positions from 0, hence i + 1 beside
        // row.at(i).
        for (int i = 0; i < 3; ++i)
            user.bind(i + 1, row.at(i));
        user.exec();
    }
    // No columns are named, so the four values follow the table's own order: data, vremdezur,
    // sobyt, users_login.
    db::Statement entry(*connection, QStringLiteral("INSERT INTO zurnal VALUES (?, ?, ?, ?)"));
    // Each odd row feeds one count in the check test. The sidorov row is the one whose login has
    // no user, the first QVariant() is the missing date, and the last is the missing owner. The
    // undated row belongs to ivanov, so it does not raise the other two counts. Adding or changing
    // a row here means adjusting those numbers too.
    const QVariantList entries[] = {
        {QStringLiteral("2024-01-05 00:00:00"), QStringLiteral("8-20"),
         QStringLiteral("Обход,\nвсё \"в норме\""), QStringLiteral("ivanov")},
        {QStringLiteral("2024-01-06 00:00:00"), QStringLiteral("20-8"),
         QStringLiteral("Сдал смену"), QStringLiteral("petrov")},
        {QStringLiteral("2023-12-31 00:00:00"), QStringLiteral("8-20"),
         QStringLiteral("Старая запись"), QStringLiteral("sidorov")},
        {QVariant(), QStringLiteral(""), QStringLiteral("без даты"), QStringLiteral("ivanov")},
        {QStringLiteral("2024-01-07 00:00:00"), QStringLiteral("8-20"),
         QStringLiteral("без владельца"), QVariant()},
    };
    for (const QVariantList& row : entries) {
        entry.reset();
        for (int i = 0; i < 4; ++i)
            entry.bind(i + 1, row.at(i));
        entry.exec();
    }
}

void setJournalMode(const TempInstall& install, const QString& mode)
{
    auto connection = tool::openDatabase(install.databasePath(), Password);
    db::Statement statement(*connection, QStringLiteral("PRAGMA journal_mode = %1").arg(mode));
    QVERIFY(statement.step());
    QCOMPARE(statement.textAt(0).toLower(), mode);
}

// A journal of some hundred pages, so a damaged page can sit in the middle of it.
void fillMany(const TempInstall& install, int rows)
{
    auto connection = install.connect();
    // One transaction around all the rows: otherwise SQLite would commit after every INSERT, which
    // is very slow for the 12000 rows one test asks for.
    db::Transaction transaction(*connection);
    db::Statement insert(*connection,
                         QStringLiteral("INSERT INTO zurnal VALUES (?, '8-20', ?, 'ivanov')"));
    for (int i = 0; i < rows; ++i) {
        insert.reset();
        // The day runs from 1 to 28 and starts over, so it is a real February date for any row
        // number: i = 0 gives 2024-02-01, i = 27 gives 2024-02-28, i = 28 gives 2024-02-01 again.
        // The padding to two digits keeps the dates sortable as text.
        insert.bind(1,
                    QStringLiteral("2024-02-%1 00:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0')));
        insert.bind(2, QStringLiteral("Событие номер %1, описанное подробно").arg(i));
        insert.exec();
    }
    transaction.commit();
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Tells whether a path still leads to the same file or to a new one under the old name. A failed
// stat gives 0.
ino_t inodeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type, so
// that 0100640 compares equal to 0640.
int modeOf(const QString& path)
{
    return tool::fileMode(path) & 07777;
}

// A command that reads its secrets from the given text instead of the terminal.
struct Input
{
    // The stream reads straight from the buffer it is given, so it is opened on the member, not on
    // the argument: the bytes must live as long as the stream. data() also detaches the member
    // from the caller's array. A C library may refuse a buffer of size zero and return null, which
    // the destructor allows for.
    explicit Input(const QByteArray& text) : bytes(text)
    {
        file = fmemopen(bytes.data(), size_t(bytes.size()), "r");
    }
    ~Input()
    {
        if (file)
            std::fclose(file);
    }
    // Must stay unchanged while the stream is open. The destructor's body closes the stream before
    // this member is destroyed.
    QByteArray bytes;
    std::FILE* file = nullptr;
};

} // namespace

// Each test builds its own TempInstall, so none depends on what another left behind. Most simply
// call runTool with a full command line; where a command needs an input stream or a progress
// setting, the test constructs the command object itself and hands it to runCommand without the
// command's name. Results are judged by the exit code, the printed text, and content, modes and
// folder listings taken before and after.
class TestToolMaintenance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkReportsTheCountsOfASoundFile()
    {
        TempInstall install;
        fill(install);
        const ToolRun run = runTool({QStringLiteral("check"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QVERIFY(run.out.contains(QLatin1String("Integrity: ok")));
        QVERIFY(run.out.contains(QLatin1String("Schema: ok")));
        // The line break after the number pins the whole count: without it "Users: 2" would also
        // match "Users: 25".
        QVERIFY(run.out.contains(QLatin1String("Users: 2\n")));
        QVERIFY(run.out.contains(QLatin1String("Entries: 5\n")));
        // Only sidorov's entry belongs here. The entry with a null owner is reported on its own
        // line below, and counting it here as well would give 2.
        QVERIFY(run.out.contains(QLatin1String("Entries whose login has no user: 1 (normal")));
        QVERIFY(run.out.contains(QLatin1String("Entries without a date: 1\n")));
        QVERIFY(run.out.contains(QLatin1String("Entries without an owner: 1\n")));
        QVERIFY(!run.out.contains(Password));
    }

    void checkFailsClearlyOnADamagedFileOrAWrongSchema_data()
    {
        // The damage column holds either one of the words "page" and "truncate", which the test
        // turns into changes to the raw bytes, or SQL to run on the journal. Several SQL
        // statements must be separated by exactly a semicolon and one space, as the test splits
        // the text there.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a page overwritten in the middle") << "page"
                                                          << "damaged";
        QTest::newRow("cut off") << "truncate"
                                 << "malformed";
        QTest::newRow("no unique index on login") << "DROP INDEX users_login"
                                                  << "unique index on login";
        QTest::newRow("no journal index by date") << "DROP INDEX zurnal_data"
                                                  << "index on (data)";
        QTest::newRow("a column missing")
            << "DROP TABLE zurnal; CREATE TABLE zurnal (data DATETIME, vremdezur VARCHAR(50), "
               "users_login VARCHAR(50))"
            << "no column sobyt";
        QTest::newRow("a table missing") << "DROP TABLE users"
                                         << "the table users is missing";
    }

    void checkFailsClearlyOnADamagedFileOrAWrongSchema()
    {
        QFETCH(QString, damage);
        QFETCH(QString, expected);
        TempInstall install;
        fill(install);
        // The rows from fill() are too few for damage in the middle of the file to be told from
        // damage at its start, so the two byte-level cases first grow the journal.
        if (damage == QLatin1String("page") || damage == QLatin1String("truncate"))
            fillMany(install, 3000);
        if (damage == QLatin1String("page")) {
            QByteArray bytes = install.databaseBytes();
            auto connection = tool::openDatabase(install.databasePath(), Password);
            // The page size is asked of the open database and not assumed, since the overwritten
            // stretch has to cover exactly one page.
            const int size = tool::pageSize(*connection);
            // The connection is closed before the file's bytes are replaced, so it cannot hold
            // locks on them or write to them afterwards.
            connection.reset();
            // Dividing before multiplying rounds down to the start of a page. With 4096-byte pages
            // and a file of 101 pages, 413696 / 4096 / 2 is 50, so the damage begins at byte
            // 204800 and fills the 51st page.
            const qsizetype middle = (bytes.size() / size / 2) * size;
            for (int i = 0; i < size; ++i)
                bytes[middle + i] = char(i * 7);
            install.writeDatabaseBytes(bytes);
        } else if (damage == QLatin1String("truncate")) {
            QByteArray bytes = install.databaseBytes();
            // The extra 100 bytes make the cut fall inside a page. A file of 400 pages of 4096
            // bytes keeps 819200 + 100 bytes: 200 whole pages and a scrap of the next.
            install.writeDatabaseBytes(bytes.left(bytes.size() / 2 + 100));
        } else {
            auto connection = install.connect();
            for (const QString& sql : damage.split(QStringLiteral("; ")))
                connection->execute(sql.toUtf8().constData());
        }
        const ToolRun run = runTool({QStringLiteral("check"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(expected), qPrintable(run.err));
        // Exactly one line break means the failure is told in a single line, however many problems
        // the damage causes.
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        // No counts may follow a failed check, as numbers read from a damaged journal could be
        // taken for real ones.
        QVERIFY(!run.out.contains(QLatin1String("Users:")));
    }

    void checkWithTheWrongKeyFailsAndSaysSo()
    {
        TempInstall install;
        // Only the settings change; the journal keeps the key it was created with, so the two no
        // longer fit together.
        install.writeSettings(QStringLiteral("not the key"));
        const ToolRun run = runTool({QStringLiteral("check"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        // With a wrong key the decrypted first page makes no sense, and SQLite reports that as a
        // file that is not a database. The next check makes sure that the key which was tried is
        // not repeated in the message.
        QVERIFY(run.err.contains(QLatin1String("not a database")));
        QVERIFY(!run.err.contains(QLatin1String("not the key")));
    }

    void checkWhileAnotherProcessWritesIsNotDisturbed()
    {
        TempInstall install;
        fill(install);
        // In write-ahead log mode readers go on while one connection writes, and they see the last
        // committed state. That is what lets the check finish during the open transaction.
        setJournalMode(install, QStringLiteral("wal"));
        OtherCopy other(install.databasePath(), Password);
        // BEGIN IMMEDIATE takes the write lock at once, not at the first change, so the lock is
        // surely held when the check starts.
        QVERIFY(other.run(QStringLiteral(
            "BEGIN IMMEDIATE; INSERT INTO users VALUES ('x', 'y', 'uncommitted');")));
        const ToolRun run = runTool({QStringLiteral("check"), install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY(run.out.contains(QLatin1String("Users: 2\n")));
        // The count was 2 while the third user was uncommitted. That the COMMIT still succeeds and
        // the count then becomes 3 shows that the check neither saw the other process's
        // transaction nor broke it.
        QVERIFY(other.run(QStringLiteral("COMMIT;")));
        QCOMPARE(install.count(QStringLiteral("users")), 3);
    }

    // The copy is taken while another process holds an open write transaction: it
    // holds what was committed, is encrypted with the same key, and restores to the
    // same content, in either journal mode.
    void backupAndRestoreComeBackEqualWhileAnotherCopyWorks_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("rollback journal") << "delete";
        QTest::newRow("write-ahead log") << "wal";
    }

    void backupAndRestoreComeBackEqualWhileAnotherCopyWorks()
    {
        QFETCH(QString, mode);
        TempInstall install;
        fill(install);
        const QByteArray before = contentOf(install.databasePath(), Password);
        // Last, as every opening by the data layer turns a file to the write-ahead log
        // while nobody else holds it: the other copy keeps the file in this mode.
        setJournalMode(install, mode);
        QTemporaryDir away;
        const QString backup = away.filePath(QStringLiteral("journal-backup.mdb"));
        {
            OtherCopy other(install.databasePath(), Password);
            QString journalMode;
            // Asked through the other copy itself, to be sure the file is still in the mode this
            // data row is meant to test once a second process has opened it.
            QVERIFY(other.run(QStringLiteral("PRAGMA journal_mode;"), &journalMode));
            QCOMPARE(journalMode, mode);
            // This row is never committed. If the backup picked it up, the comparison of its
            // content with "before" would fail.
            QVERIFY(other.run(
                QStringLiteral("BEGIN IMMEDIATE; INSERT INTO zurnal VALUES "
                               "('2024-03-01 00:00:00', '1', 'не записано', 'ivanov');")));
            const ToolRun run =
                runTool({QStringLiteral("backup"), install.dir(), backup}, QDir::tempPath());
            QCOMPARE(run.code, int(tool::Success));
            QVERIFY2(run.out.contains(QLatin1String("integrity ok")),
                     qPrintable(run.out + run.err));
            // The other copy goes away at the end of this block. It has to, because restore
            // refuses to replace a journal that another process has open.
            QVERIFY(other.run(QStringLiteral("ROLLBACK;")));
        }
        // The backup must be complete in one file, with no journal or log file left beside it that
        // a user would have to carry along.
        QCOMPARE(filesIn(away.path()), QStringList{"journal-backup.mdb"});
        QCOMPARE(modeOf(backup), 0600);
        QFile copy(backup);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // An unencrypted SQLite file begins with this text, so its absence is a quick sign that
        // the copy was not written in the clear. Opening it with the right key and with a wrong
        // one completes the proof.
        QVERIFY(!copy.read(16).startsWith("SQLite format 3"));
        copy.close();
        QCOMPARE(contentOf(backup, Password), before);
        QVERIFY_THROWS_EXCEPTION(db::Error, tool::openDatabase(backup, QStringLiteral("wexa-")));

        // The journal moves on, then the backup comes back.
        install.addEntry(QDate(2024, 4, 1), QStringLiteral("8-20"), QStringLiteral("после копии"),
                         QStringLiteral("ivanov"));
        // Taken after the extra entry, so it differs from "before". After the restore the journal
        // must equal the one, and the file set aside must equal the other.
        const QByteArray changed = contentOf(install.databasePath(), Password);
        const ToolRun run =
            runTool({QStringLiteral("restore"), backup, install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QCOMPARE(contentOf(install.databasePath(), Password), before);
        // The pattern is anchored at both ends, so a name such as
        // loventar.mdb.replaced-2024-04-01-093000 matches, but the same name with a -wal ending
        // does not.
        const QStringList kept =
            filesIn(install.dir() + QStringLiteral("/data"))
                .filter(QRegularExpression(
                    QStringLiteral("^loventar\\.mdb\\.replaced-\\d{4}-\\d\\d-\\d\\d-\\d{6}$")));
        QCOMPARE(kept.size(), 1);
        QVERIFY(run.out.contains(kept.first()));
        QCOMPARE(contentOf(install.dir() + QStringLiteral("/data/") + kept.first(), Password),
                 changed);
        // Whatever mode the file had, the program's own is the write-ahead log.
        auto connection = tool::openDatabase(install.databasePath(), Password);
        QCOMPARE(tool::journalMode(*connection), QStringLiteral("wal"));
        QVERIFY(tool::integrityProblems(*connection).isEmpty());
    }

    void backupNeverOverwritesAndLeavesNothingBehind()
    {
        TempInstall install;
        fill(install);
        QTemporaryDir away;
        const QString destination = away.filePath(QStringLiteral("taken.mdb"));
        QFile existing(destination);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        // Not a database at all: the refusal has to rest on the name being taken, whatever the
        // file contains.
        existing.write("precious");
        existing.close();
        const ToolRun run =
            runTool({QStringLiteral("backup"), install.dir(), destination}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY(run.err.contains(QLatin1String("already exists")));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("precious"));
        QCOMPARE(filesIn(away.path()), QStringList{"taken.mdb"});
    }

    void backupShowsItsProgressInAPipe()
    {
        TempInstall install;
        fillMany(install, 12000); // some thousand pages, several steps of the copy
        QTemporaryDir away;
        tool::BackupCommand backup(install.dir());
        backup.setProgressFrom(1);
        const ToolRun run = runCommand(backup, {away.filePath(QStringLiteral("b.mdb"))});
        QCOMPARE(run.code, int(tool::Success));
        // Empty parts are skipped because the text ends with a line break, which would otherwise
        // make an empty string the last line.
        const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // At least three lines show that progress was told on the way, not just at the start and
        // the end.
        QVERIFY2(lines.size() >= 3, qPrintable(run.err));
        QCOMPARE(lines.last(), QStringLiteral("Copying: 100%"));
        // One or more digits followed by a zero: 10%, 50% and 100% match, while 0%, 5% and 37% do
        // not. Progress in a pipe therefore advances in steps of ten.
        for (const QString& line : lines)
            QVERIFY(QRegularExpression(QStringLiteral("^Copying: \\d+0%$")).match(line).hasMatch());
        // A carriage return redraws a line on a terminal; in a pipe or a log it would run the
        // steps together.
        QVERIFY(!run.err.contains(QLatin1Char('\r')));
    }

    void restoreRefusesWhileAnotherProcessHasTheJournalOpenAndNamesIt_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("rollback journal") << "delete";
        QTest::newRow("write-ahead log") << "wal";
    }

    void restoreRefusesWhileAnotherProcessHasTheJournalOpenAndNamesIt()
    {
        QFETCH(QString, mode);
        TempInstall install;
        fill(install);
        QTemporaryDir away;
        const QString backup = away.filePath(QStringLiteral("b.mdb"));
        QCOMPARE(runTool({QStringLiteral("backup"), install.dir(), backup}, QDir::tempPath()).code,
                 0);
        // Added after the backup, so journal and backup differ. Without this user a restore that
        // went ahead in spite of the other process would leave equal content and pass unnoticed.
        install.addUser(QStringLiteral("Новый"), QStringLiteral("n"), QStringLiteral("novy"));
        const QByteArray current = contentOf(install.databasePath(), Password);

        setJournalMode(install, mode);
        // No transaction is begun through this copy. Having the file open must be enough for the
        // refusal.
        OtherCopy other(install.databasePath(), Password);
        const ToolRun run =
            runTool({QStringLiteral("restore"), backup, install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QStringLiteral("pid %1 (sqlcipher)").arg(other.pid())),
                 qPrintable(run.err));
        // The refusal has to come before the journal is set aside, so there is no "replaced" file
        // even for a moment that outlasts the command.
        QCOMPARE(
            filesIn(install.dir() + QStringLiteral("/data")).filter(QStringLiteral("replaced")),
            QStringList());
        QCOMPARE(contentOf(install.databasePath(), Password), current);
        // The other process can still write to the journal under its usual name, as it could
        // before the attempt.
        QVERIFY(other.run(QStringLiteral("INSERT INTO users VALUES ('a', 'b', 'still-works');")));
    }

    void restoreRefusesADamagedBackupAndKeepsTheJournal()
    {
        TempInstall install;
        fill(install);
        fillMany(install, 3000);
        QTemporaryDir away;
        const QString backup = away.filePath(QStringLiteral("b.mdb"));
        QCOMPARE(runTool({QStringLiteral("backup"), install.dir(), backup}, QDir::tempPath()).code,
                 0);
        QFile file(backup);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The offset is rounded down to a multiple of 1024: for a file of 1000000 bytes, 500000 /
        // 1024 is 488, and the damage starts at 499712. It lies far from the start of the file, so
        // the backup's key is not what is in doubt.
        QVERIFY(file.seek(file.size() / 2 / 1024 * 1024));
        file.write(QByteArray(1024, 'x'));
        file.close();
        // A hash of the raw bytes is stricter than comparing rows: it would also show a journal
        // that was rewritten with the same content.
        const QByteArray before = install.databaseHash();
        const ToolRun run =
            runTool({QStringLiteral("restore"), backup, install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(QLatin1String("is damaged")), qPrintable(run.err));
        QCOMPARE(install.databaseHash(), before);
        QCOMPARE(filesIn(install.dir() + QStringLiteral("/data")), QStringList{"loventar.mdb"});

        // A backup made with another key is no backup of this journal.
        TempInstall other;
        // The second installation gets another key in its settings and a new journal under that
        // same key. Its own backup therefore succeeds, and the restore below meets a sound file
        // whose only trouble is the key.
        other.writeSettings(QStringLiteral("другой"));
        other.removeDatabase();
        other.createDatabase(QStringLiteral("другой"));
        const QString foreign = away.filePath(QStringLiteral("foreign.mdb"));
        QCOMPARE(runTool({QStringLiteral("backup"), other.dir(), foreign}, QDir::tempPath()).code,
                 0);
        const ToolRun refused =
            runTool({QStringLiteral("restore"), foreign, install.dir()}, QDir::tempPath());
        QCOMPARE(refused.code, int(tool::Failure));
        QVERIFY(refused.err.contains(QLatin1String("does not open with the installation's key")));
        QCOMPARE(install.databaseHash(), before);
    }

    void restoreReplacesADamagedJournalAndKeepsItsModes()
    {
        TempInstall install;
        fill(install);
        QTemporaryDir away;
        const QString backup = away.filePath(QStringLiteral("b.mdb"));
        QCOMPARE(runTool({QStringLiteral("backup"), install.dir(), backup}, QDir::tempPath()).code,
                 0);
        // Read from the backup, because the journal itself is destroyed on the next line.
        const QByteArray saved = contentOf(backup, Password);
        // This journal opens with no key, so the restore must succeed without reading anything
        // from the file it replaces.
        install.writeDatabaseBytes(QByteArray(8192, 'z'));
        ::chmod(QFile::encodeName(install.databasePath()).constData(), 0640);

        const ToolRun run =
            runTool({QStringLiteral("restore"), backup, install.dir()}, QDir::tempPath());
        QCOMPARE(run.code, int(tool::Success));
        QCOMPARE(contentOf(install.databasePath(), Password), saved);
        // Never looser, never tighter than what the site had set.
        QCOMPARE(modeOf(install.databasePath()), 0640);
        const QStringList kept =
            filesIn(install.dir() + QStringLiteral("/data")).filter(QStringLiteral("replaced"));
        QCOMPARE(kept.size(), 1);
        QFile damaged(install.dir() + QStringLiteral("/data/") + kept.first());
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        // Even an unreadable journal is set aside byte for byte and not deleted.
        QCOMPARE(damaged.readAll(), QByteArray(8192, 'z'));
    }

    // New files are owner-only unless a group is named, whatever the umask allows.
    void newFilesAreOwnerOnlyUnlessAGroupIsNamed()
    {
        // With the mask at 0 nothing is taken away from the modes the tool asks for, so what is
        // measured below is the tool's own choice. A usual mask of 022 would hide a file created
        // too open to group and others.
        const mode_t savedMask = ::umask(0);
        TempInstall install;
        fill(install);
        QTemporaryDir away;
        const QString plain = away.filePath(QStringLiteral("plain.mdb"));
        const QString shared = away.filePath(QStringLiteral("shared.mdb"));
        // The group this process already runs under: the owner of a file may give it to such a
        // group without being root.
        const QString group = QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name);
        const ToolRun first =
            runTool({QStringLiteral("backup"), install.dir(), plain}, QDir::tempPath());
        const ToolRun second = runTool(
            {QStringLiteral("backup"), install.dir(), shared, QStringLiteral("--group"), group},
            QDir::tempPath());
        // A restore where there is no journal yet makes data/ as create does.
        TempInstall empty(TempInstall::Content::SettingsOnly);
        const ToolRun restored =
            runTool({QStringLiteral("restore"), plain, empty.dir()}, QDir::tempPath());
        ::umask(savedMask);
        // The checks wait until the mask is back. It belongs to the whole process, and a failing
        // QCOMPARE leaves the function at once, so an earlier check could let later tests run with
        // a mask of 0.
        QCOMPARE(first.code, int(tool::Success));
        QCOMPARE(second.code, int(tool::Success));
        QCOMPARE(restored.code, int(tool::Success));
        // Nothing was replaced, so the output must not speak of a kept file.
        QVERIFY(!restored.out.contains(QLatin1String("kept")));
        QCOMPARE(modeOf(plain), 0600);
        QCOMPARE(modeOf(shared), 0660);
        QCOMPARE(modeOf(empty.databasePath()), 0600);
        QCOMPARE(modeOf(empty.dir() + QStringLiteral("/data")), 0700);
        QCOMPARE(contentOf(empty.databasePath(), Password),
                 contentOf(install.databasePath(), Password));
    }

    void rekeyChangesTheKeyAndOnlyItsLine_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("newKey");
        QTest::newRow("rollback journal") << "delete"
                                          << "новый ключ";
        // Commas, semicolons and quotes have a meaning of their own in an INI file, so this key
        // comes back whole only if it is escaped when written.
        QTest::newRow("write-ahead log, comma and quote") << "wal"
                                                          << "a,b;\"c\" d";
    }

    void rekeyChangesTheKeyAndOnlyItsLine()
    {
        QFETCH(QString, mode);
        QFETCH(QString, newKey);
        TempInstall install;
        fill(install);
        setJournalMode(install, mode);
        // The project's own settings file is used here because it has many lines that must
        // survive. QFile::copy does not overwrite, so the generated file has to go first.
        QVERIFY(QFile::remove(install.settingsPath()));
        QVERIFY(QFile::copy(QStringLiteral(LOVENTAR_SOURCE_DIR "/loventar.ini"),
                            install.settingsPath()));
        ::chmod(QFile::encodeName(install.settingsPath()).constData(), 0640);
        QFile ini(install.settingsPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // Compared as raw bytes split at line feeds, so a changed encoding, comment or carriage
        // return counts as a changed line too.
        const QList<QByteArray> linesBefore = ini.readAll().split('\n');
        ini.close();
        const QByteArray before = contentOf(install.databasePath(), Password);

        // The command wants the new key twice, one per line. The old key is not typed; it comes
        // from the settings.
        Input input((newKey + QLatin1Char('\n') + newKey + QLatin1Char('\n')).toUtf8());
        tool::RekeyCommand rekey(QDir::tempPath(), input.file);
        const ToolRun run = runCommand(rekey, {install.dir()});
        QCOMPARE(run.code, int(tool::Success));
        QVERIFY(!run.out.contains(newKey) && !run.err.contains(newKey) &&
                !run.err.contains(Password));

        QVERIFY_THROWS_EXCEPTION(db::Error, tool::openDatabase(install.databasePath(), Password));
        QCOMPARE(contentOf(install.databasePath(), newKey), before);
        auto connection = tool::openDatabase(install.databasePath(), newKey);
        QCOMPARE(tool::journalMode(*connection), QStringLiteral("wal"));
        connection.reset();

        // Read back through the program's own loader, which shows that the escaped value means the
        // same key to the program as the one typed.
        QCOMPARE(app::Settings::load(install.settingsPath()).databasePassword, newKey);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QList<QByteArray> linesAfter = ini.readAll().split('\n');
        QCOMPARE(linesAfter.size(), linesBefore.size());
        int changed = 0;
        // The equal line count checked above makes it valid to compare by position.
        for (int i = 0; i < linesBefore.size(); ++i) {
            if (linesBefore.at(i) != linesAfter.at(i)) {
                ++changed;
                QVERIFY(linesAfter.at(i).startsWith("DatabasePassword="));
            }
        }
        QCOMPARE(changed, 1);
        QCOMPARE(modeOf(install.settingsPath()), 0640);
        QCOMPARE(filesIn(install.dir()), QStringList{"loventar.ini"});
    }

    // A journal file of this account with one name is written anew under the new key
    // and takes the old one's place: nothing under the old key stays in the folder.
    // One with a second name is re-encrypted in place, so both names keep one file.
    // Either way the rows, the history and the file's mode are what they were.
    void rekeyCopiesOrReencryptsInPlace_data()
    {
        QTest::addColumn<bool>("secondName");
        QTest::newRow("one name: a new file takes its place") << false;
        QTest::newRow("a second name: re-encrypted in place") << true;
    }

    void rekeyCopiesOrReencryptsInPlace()
    {
        QFETCH(bool, secondName);
        TempInstall install;
        fill(install);
        const QString file = install.databasePath();
        const QString other = file + QStringLiteral("-second-name");
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
        if (secondName)
            QCOMPARE(
                ::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()),
                0);
        const QByteArray before = contentOf(file, Password);
        // Makes sure the snapshot covers the history table, as otherwise the equal contents below
        // would say nothing about it.
        QVERIFY(before.contains("history"));
        const ino_t inodeBefore = inodeOf(file);

        const QString newKey = QStringLiteral("новый ключ");
        Input input((newKey + QLatin1Char('\n') + newKey + QLatin1Char('\n')).toUtf8());
        tool::RekeyCommand rekey(QDir::tempPath(), input.file);
        const ToolRun run = runCommand(rekey, {install.dir()});
        QCOMPARE(run.code, int(tool::Success));

        QCOMPARE(contentOf(file, newKey), before);
        // With one name a new file took the place, so the inode differs. With two names it must
        // stay the same, since a replacement would leave the second name on the old file under the
        // old key.
        QCOMPARE(inodeOf(file) != inodeBefore, !secondName);
        QCOMPARE(modeOf(file), 0640);
        // filesIn sorts by name, and loventar.mdb comes before loventar.mdb-second-name, so the
        // expected list is built in that order.
        QStringList expected{QFileInfo(file).fileName()};
        if (secondName) {
            QCOMPARE(contentOf(other, newKey), before);
            expected << QFileInfo(other).fileName();
        }
        QCOMPARE(filesIn(QFileInfo(file).absolutePath()), expected);
    }

    void rekeyRefusesAndChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("otherCopy");
        QTest::addColumn<QString>("expected");
        // The rows go through the ways the input can fall short: two unlike lines, one line
        // missing, no line at all, and two lines that agree but are blank. The last row has valid
        // input, so that the open file is the sole reason to refuse.
        QTest::newRow("keys differ") << QByteArray("one\ntwo\n") << false << "differ";
        QTest::newRow("given once") << QByteArray("one\n") << false << "twice";
        QTest::newRow("nothing") << QByteArray() << false << "no new key";
        QTest::newRow("empty") << QByteArray("\n\n") << false << "empty";
        QTest::newRow("another copy has it open")
            << QByteArray("one\none\n") << true << "(sqlcipher)";
    }

    void rekeyRefusesAndChangesNothing()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, otherCopy);
        QFETCH(QString, expected);
        TempInstall install;
        fill(install);
        setJournalMode(install, QStringLiteral("wal"));
        const QByteArray iniBefore = [&] {
            QFile f(install.settingsPath());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // Held by pointer because only one data row wants a second process, and because it has to
        // end before the final count.
        std::unique_ptr<OtherCopy> other;
        if (otherCopy)
            other = std::make_unique<OtherCopy>(install.databasePath(), Password);
        Input secrets(input);
        tool::RekeyCommand rekey(QDir::tempPath(), secrets.file);
        const ToolRun run = runCommand(rekey, {install.dir()});
        QCOMPARE(run.code, int(tool::Failure));
        QVERIFY2(run.err.contains(expected), qPrintable(run.err));
        // Besides showing that the other copy was left alone, this would fail if the file had been
        // re-encrypted under it.
        if (other)
            QVERIFY(other->run(QStringLiteral("SELECT count(*) FROM users;")));
        other.reset();
        QCOMPARE(install.count(QStringLiteral("users")), 2);
        QFile ini(install.settingsPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), iniBefore);
        QCOMPARE(filesIn(install.dir()), QStringList{"loventar.ini"});
    }

    // A run cut off between the file's new key and the settings' rename leaves the new
    // settings as loventar.ini.new: the next run puts them in place. One cut off
    // before the file changed leaves settings that are simply dropped.
    void anInterruptedRekeyIsFinishedOrForgotten_data()
    {
        QTest::addColumn<bool>("fileChanged");
        QTest::newRow("cut off after the file took the new key") << true;
        QTest::newRow("cut off before") << false;
    }

    void anInterruptedRekeyIsFinishedOrForgotten()
    {
        QFETCH(bool, fileChanged);
        TempInstall install;
        fill(install);
        const QByteArray before = contentOf(install.databasePath(), Password);
        const QString pending = install.settingsPath() + QStringLiteral(".new");
        {
            QFile ini(install.settingsPath());
            QVERIFY(ini.open(QIODevice::ReadOnly));
            QFile next(pending);
            QVERIFY(next.open(QIODevice::WriteOnly));
            // Builds exactly what an interrupted run leaves: the current settings with only the
            // key replaced. Both files close at the end of the block, so the text is on disk
            // before the command looks for it.
            next.write(tool::SettingsFile::withValue(
                ini.readAll(), QStringLiteral("DatabasePassword"), QStringLiteral("прерванный")));
        }
        // The file now has the new key while loventar.ini still names the old one, so only
        // loventar.ini.new can open it. In the other case loventar.ini still fits.
        if (fileChanged) {
            auto connection = tool::openDatabase(install.databasePath(), Password);
            connection->rekey(QStringLiteral("прерванный"));
        }
        // A third key, different from the old one and from the interrupted one, so the key found
        // at the end tells which path was taken.
        Input input("другой\nдругой\n");
        tool::RekeyCommand rekey(QDir::tempPath(), input.file);
        const ToolRun run = runCommand(rekey, {install.dir()});
        QCOMPARE(run.code, int(tool::Success));
        QCOMPARE(run.out.contains(QLatin1String("Finished an interrupted key change")),
                 fileChanged);
        const QString key = app::Settings::load(install.settingsPath()).databasePassword;
        // When the interrupted change is finished, the key typed now is not used, and the journal
        // ends with the interrupted one. When the leftover is dropped, the run is an ordinary key
        // change to the typed key.
        QCOMPARE(key, fileChanged ? QStringLiteral("прерванный") : QStringLiteral("другой"));
        QCOMPARE(contentOf(install.databasePath(), key), before);
        QCOMPARE(filesIn(install.dir()), QStringList{"loventar.ini"});
    }

    void rekeyReadsTheKeyFromStandardInputOfTheExecutable()
    {
        TempInstall install;
        fill(install);
        QProcess process;
        // Runs the built program as a separate process, which covers the reading of real standard
        // input that the tests with an Input stream go around.
        process.start(QStringLiteral(LOVENTAR_BIN_DIR "/loventar-db"),
                      {QStringLiteral("rekey"), install.dir()});
        QVERIFY(process.waitForStarted(30000));
        process.write("ключ-2\nключ-2\n");
        // Closing the channel gives the program an end of input, so it cannot wait for more until
        // the time limit.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(60000));
        const QByteArray printed = process.readAllStandardOutput() + process.readAllStandardError();
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!printed.contains("ключ-2"));
        // Opening with the new key proves the change; the two "users |" rows are the two users
        // from fill().
        QCOMPARE(contentOf(install.databasePath(), QStringLiteral("ключ-2")).count("users |"), 2);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the .moc file has
// to be included after it, or the code moc generates would be missing at link time.
LOVENTAR_TEST_MAIN(TestToolMaintenance)
#include "test_toolmaintenance.moc"
