// loventar.ini as administrators write it and as the companion tool and QSettings
// write it: every value read whole, and the database opened with it.

#include "TempInstall.h"
#include "TestMain.h"
#include "Watchdog.h"
#include "app/MessageDialog.h"
#include "app/Settings.h"
#include "data/DatMd.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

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
