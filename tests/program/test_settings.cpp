// loventar.ini as administrators write it and as the companion tool and QSettings
// write it: every value read whole, and the database opened with it.

#include "TempInstall.h"
#include "TestMain.h"
#include "Watchdog.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "settings/JournalPlace.h"
#include "settings/Paths.h"
#include "settings/ServerSettings.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using app::ScriptedAnswers;
using testsupport::TempInstall;

namespace {

QString writeIni(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("loventar.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Turns a reader blocked on a FIFO into a failure instead of a hang: past a generous
// deadline it opens the FIFO for writing and closes it again, which gives a blocked
// reader its end of file, as often as it takes until the test is done.
class FifoRescuer
{
public:
    explicit FifoRescuer(QString fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  if (wake_.wait_for(lock, std::chrono::seconds(30)) == std::cv_status::timeout) {
                      const int fd = ::open(QFile::encodeName(fifo_).constData(),
                                            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                      if (fd >= 0) {
                          rescued_ = true;
                          ::close(fd);
                      }
                  }
              }
          })
    {
    }
    // Whether a reader had to be released.
    bool finish()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
        return rescued_;
    }
    ~FifoRescuer()
    {
        if (thread_.joinable())
            finish();
    }

private:
    QString fifo_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool rescued_ = false;
    std::thread thread_;
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { ScriptedAnswers::clear(); }

    void eachValueIsReadWhole_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("value");
        QTest::newRow("comma and semicolon") << QByteArray("DatabasePassword=ab,c;d") << "ab,c;d";
        QTest::newRow("quoted") << QByteArray("DatabasePassword=\"ab,c;d\"") << "ab,c;d";
        QTest::newRow("only commas") << QByteArray("DatabasePassword=,,,") << ",,,";
        QTest::newRow("blanks around, unquoted")
            << QByteArray("DatabasePassword =  a b  ") << "a b";
        QTest::newRow("blanks kept inside quotes")
            << QByteArray("DatabasePassword=\" a;b \"") << " a;b ";
        QTest::newRow("escaped quote and backslash")
            << QByteArray("DatabasePassword=\"q\\\"u\\\\o\"") << "q\"u\\o";
        QTest::newRow("equals sign") << QByteArray("DatabasePassword=a=b") << "a=b";
        QTest::newRow("cyrillic") << QByteArray("DatabasePassword=пароль, с запятой")
                                  << QStringLiteral("пароль, с запятой");
        QTest::newRow("the shipped form")
            << QByteArray("DatabasePassword=\"wexa-()\"") << "wexa-()";
        QTest::newRow("empty") << QByteArray("DatabasePassword=") << "";
    }

    void eachValueIsReadWhole()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path =
            writeIni(dir, "; a comment, with a comma\n[General]\n" + line +
                              "\nAdminLogin=kovra\n[Server]\nDatabasePassword=other\n");
        const app::Settings settings = app::Settings::load(path);
        QCOMPARE(settings.databasePassword, value);
        QCOMPARE(settings.adminLogin, QStringLiteral("kovra"));
    }

    // What QSettings writes (the companion tool changes values through it) reads back
    // as the value it was given.
    void valuesWrittenByQSettingsReadBack_data()
    {
        QTest::addColumn<QString>("value");
        for (const char* v : {"plain", "a,b", "a;b", "wexa-()", " lead", "trail ", "q\"uote",
                              "back\\slash", "@at", "a=b", "tab\tx", "#hash", "x\"y,z", ""})
            QTest::newRow(v) << QString::fromLatin1(v);
        QTest::newRow("cyrillic") << QStringLiteral("Пароль, да");
    }

    void valuesWrittenByQSettingsReadBack()
    {
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("loventar.ini"));
        {
            QSettings ini(path, QSettings::IniFormat);
            ini.setValue(QStringLiteral("DatabasePassword"), value);
            ini.setValue(QStringLiteral("AdminPassword"), value);
        }
        const app::Settings settings = app::Settings::load(path);
        QCOMPARE(settings.databasePassword, value);
        QCOMPARE(settings.adminPassword, value);
    }

    // Every group's values are read whole: QSettings would cut a [Server] value at
    // its commas (a host list became the local socket, a database name with a comma
    // fell back to the file).
    void serverValuesAreReadWhole_data()
    {
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("port");
        QTest::newRow("comma in Host")
            << QByteArray("Host=/nonexistent,vm\nDatabase=loventar\nRole=r\n") << "/nonexistent,vm"
            << "loventar"
            << "r" << 0;
        QTest::newRow("comma in Database")
            << QByteArray("Database=a,b\nRole=\" r, s \"\nPort=5433\n") << ""
            << "a,b"
            << " r, s " << 5433;
        QTest::newRow("only commas")
            << QByteArray("Database=,\nHost=db.example.org\n") << "db.example.org"
            << ","
            << "" << 0;
    }

    void serverValuesAreReadWhole()
    {
        QFETCH(QByteArray, group);
        QFETCH(QString, host);
        QFETCH(QString, database);
        QFETCH(QString, role);
        QFETCH(int, port);
        QTemporaryDir dir;
        const QString path = writeIni(dir, "[General]\nDatabasePassword=x\n[Server]\n" + group +
                                               "[Other]\nHost=no\n");
        const app::ServerSettings server = app::ServerSettings::load(path);
        QVERIFY(server.configured);
        QCOMPARE(server.address.host, host);
        QCOMPARE(server.address.database, database);
        QCOMPARE(server.address.role, role.trimmed());
        QCOMPARE(server.address.port, port);
        QVERIFY(server.problem.isEmpty());
    }

    // A port cut at a comma would have been read as a number; whole, it is none.
    void aPortWithACommaIsNoPort()
    {
        QTemporaryDir dir;
        const QString path = writeIni(dir, "[Server]\nDatabase=loventar\nPort=5432,5433\n");
        const app::ServerSettings server = app::ServerSettings::load(path);
        QVERIFY(server.problem.contains(QLatin1String("5432,5433")));
        QCOMPARE(server.address.port, -1);
    }

    // Settings that are a FIFO or a folder hold no settings: the program reads them
    // as a missing file, at once, and shows its usual warning; it never waits for a
    // writer with no window on the screen.
    void settingsThatAreNoFileNeverBlockTheProgram_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("FIFO") << true;
        QTest::newRow("folder") << false;
    }

    void settingsThatAreNoFileNeverBlockTheProgram()
    {
        QFETCH(bool, fifo);
        TempInstall install(TempInstall::Content::Nothing);
        install.createDatabase();
        const QByteArray settings = QFile::encodeName(install.settingsPath());
        QFile::remove(install.settingsPath());
        QCOMPARE(fifo ? ::mkfifo(settings.constData(), 0600) : ::mkdir(settings.constData(), 0700),
                 0);
        FifoRescuer rescuer(install.settingsPath());
        const app::JournalPlace place = app::JournalPlace::ofProgram();
        QVERIFY(place.settings.databasePassword.isEmpty());
        QVERIFY(!place.onServer());
        ScriptedAnswers::push(app::MessageResult::Ok);
        TDataModul module;
        module.DataModuleCreate();
        QVERIFY2(!rescuer.finish(), "the program waited on the FIFO for a writer");
        QVERIFY(!module.ADOConnection1->isConnected());
        QCOMPARE(ScriptedAnswers::shown().size(), size_t(1));
        QCOMPARE(ScriptedAnswers::shown().front().text, QStringLiteral("Похоже база не найдена"));
    }

    void theShippedFileReads()
    {
        const app::Settings shipped =
            app::Settings::load(QStringLiteral(LOVENTAR_SOURCE_DIR "/loventar.ini"));
        QCOMPARE(shipped.databasePassword, QStringLiteral("wexa-()"));
        QCOMPARE(shipped.adminLogin, QStringLiteral("kovra"));
        QVERIFY(shipped.adminPassword.startsWith(QLatin1String("a1$")));
    }

    // The database keyed with such a password opens: no "database not found".
    void aDatabasePasswordWithCommasAndSemicolonsOpensTheDatabase_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("unquoted") << QByteArray("DatabasePassword=se,cr;et");
        QTest::newRow("quoted") << QByteArray("DatabasePassword=\"se,cr;et\"");
    }

    void aDatabasePasswordWithCommasAndSemicolonsOpensTheDatabase()
    {
        QFETCH(QByteArray, line);
        TempInstall install(TempInstall::Content::Nothing);
        install.createDatabase(QStringLiteral("se,cr;et"));
        QFile ini(install.settingsPath());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\n" + line + "\nAdminLogin=kovra\nAdminPassword=kovra\n");
        ini.close();

        // The warning would come up for real; the watchdog closes it and tells.
        testsupport::Watchdog watchdog;
        watchdog.arm(5000);
        TDataModul module;
        module.DataModuleCreate();
        QVERIFY2(watchdog.disarm(), "the database was not found");
        QVERIFY(module.ADOConnection1->isConnected());
        module.OpenJournalAll();
        QVERIFY(module.QueryZur->isActive());
    }
};

LOVENTAR_TEST_MAIN(TestSettings)
#include "test_settings.moc"
