// Where an installation's files are: beside the executable first, then the
// system-wide places, for the program and the companion tool alike.

#include "Command.h"
#include "TestMain.h"
#include "ToolRun.h"
#include "settings/Paths.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <sys/stat.h>

using testsupport::runTool;

namespace {

// A machine in miniature: the executable's folder and the two system-wide folders.
struct Machine
{
    // Everything lives under this temporary folder, which is deleted with the Machine, so the real
    // system-wide folders are not touched.
    QTemporaryDir root;
    QString bin() const { return root.filePath(QStringLiteral("bin")); }
    QString etc() const { return root.filePath(QStringLiteral("etc/loventar")); }
    QString var() const { return root.filePath(QStringLiteral("var/lib/loventar")); }

    // Creates only the parents of the two system-wide folders. The loventar folders themselves
    // stay absent until a test or the tool makes them, so each test starts with nothing installed.
    Machine()
    {
        QDir().mkpath(bin());
        QDir().mkpath(root.filePath(QStringLiteral("etc")));
        QDir().mkpath(root.filePath(QStringLiteral("var/lib")));
        app::setSystemDirs(etc(), var());
    }
    // The override is process-wide and would otherwise go on pointing into the deleted temporary
    // folder after the test.
    ~Machine() { app::setSystemDirs(QString(), QString()); }

    // Makes an empty file and its parent folders. That is enough for the lookup test, which checks
    // paths and never reads contents.
    void put(const QString& path) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    // Writes a real settings file for the tool to read. QSettings saves its changes when it is
    // destroyed, so the file is on disk when this returns.
    void settings(const QString& path) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("DatabasePassword"), QStringLiteral("wexa-()"));
    }
};

} // namespace

class TestPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Paths are relative to the machine's root, and a trailing slash in "present" asks for a
    // folder instead of a file. Settings and database are looked up separately, so one may be
    // found beside the executable and the other system-wide.
    void besideTheExecutableFirstThenTheSystemWidePlaces_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("database");
        QTest::newRow("a copied folder")
            << QStringList{"bin/loventar.ini", "bin/data/loventar.mdb", "etc/loventar/loventar.ini",
                           "var/lib/loventar/loventar.mdb"}
            << "bin/loventar.ini"
            << "bin/data/loventar.mdb";
        QTest::newRow("installed system-wide")
            << QStringList{"etc/loventar/loventar.ini", "var/lib/loventar/loventar.mdb"}
            << "etc/loventar/loventar.ini"
            << "var/lib/loventar/loventar.mdb";
        QTest::newRow("a database beside wins")
            << QStringList{"etc/loventar/loventar.ini", "bin/data/loventar.mdb",
                           "var/lib/loventar/loventar.mdb"}
            << "etc/loventar/loventar.ini"
            << "bin/data/loventar.mdb";
        QTest::newRow("settings beside, database system-wide")
            << QStringList{"bin/loventar.ini", "var/lib/loventar/loventar.mdb"}
            << "bin/loventar.ini"
            << "var/lib/loventar/loventar.mdb";
        QTest::newRow("nothing anywhere: named beside") << QStringList{} << "bin/loventar.ini"
                                                        << "bin/data/loventar.mdb";
        // With no database anywhere, the expected path follows the settings: system-wide settings
        // give the system-wide path, while the row above, with no settings either, gives the path
        // beside the executable.
        QTest::newRow("system settings, no database yet")
            << QStringList{"etc/loventar/loventar.ini"} << "etc/loventar/loventar.ini"
            << "var/lib/loventar/loventar.mdb";
        // The folder at bin/data/loventar.mdb must not count as a database. The lookup passes over
        // it and names the system-wide path, although no file exists there either.
        QTest::newRow("a folder named like the file is no file")
            << QStringList{"etc/loventar/loventar.ini", "bin/data/loventar.mdb/"}
            << "etc/loventar/loventar.ini"
            << "var/lib/loventar/loventar.mdb";
    }

    void besideTheExecutableFirstThenTheSystemWidePlaces()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, settings);
        QFETCH(QString, database);
        Machine machine;
        for (const QString& path : present) {
            if (path.endsWith(QLatin1Char('/')))
                QDir().mkpath(machine.root.filePath(path));
            else
                machine.put(machine.root.filePath(path));
        }
        const app::Locations found = app::locate(machine.bin());
        QCOMPARE(found.settingsPath, machine.root.filePath(settings));
        QCOMPARE(found.databasePath, machine.root.filePath(database));
        // Only the place of the settings decides this flag. It is true for "a database beside
        // wins", whose settings are in etc, and false for "settings beside, database system-wide".
        QCOMPARE(found.systemWide, settings.startsWith(QLatin1String("etc/")));
    }

    // The tool without FOLDER takes the same places: on a system-wide installation it
    // makes /var/lib/loventar/loventar.mdb, owner-only, and checks it there.
    void theToolUsesTheSystemWidePlacesToo()
    {
        Machine machine;
        machine.settings(machine.etc() + QStringLiteral("/loventar.ini"));
        // With no umask, the modes checked below can only come from the tool itself; a strict
        // umask could hide a missing restriction. It is put back straight after the run, before
        // any check can leave the function early.
        const mode_t saved = ::umask(0);
        const auto created = runTool({QStringLiteral("create")}, machine.bin());
        ::umask(saved);
        QCOMPARE(created.code, int(tool::Success));
        const QString file = machine.var() + QStringLiteral("/loventar.mdb");
        QVERIFY2(created.out.contains(file), qPrintable(created.out + created.err));
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // Machine did not create this folder, so the tool made it along with the database, and its
        // mode is the tool's choice as well.
        QCOMPARE(::stat(QFile::encodeName(machine.var()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        // Nothing may appear beside the executable, because a database there would win over the
        // system-wide one in later lookups.
        QVERIFY(!QFile::exists(machine.bin() + QStringLiteral("/data")));

        // Runs after create and again without a folder argument, so it has to find the new
        // database by the same lookup.
        const auto checked = runTool({QStringLiteral("check")}, machine.bin());
        QCOMPARE(checked.code, int(tool::Success));
        QVERIFY(checked.out.contains(file));
    }
};

LOVENTAR_TEST_MAIN(TestPaths)
#include "test_paths.moc"
