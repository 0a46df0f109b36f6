/*
 * Checks password verification against two stored forms, a salted hash and plain text.
 * hashPassword makes the first form, isHashForm tells the two apart, and verifyPassword takes the
 * typed password with a stored value of either form. A stored value that fails the strict form
 * check is compared as literal text, which the damaged-hash cases rely on. The last case carries a
 * hash through a settings file, where it must come out unchanged.
 */
#include "TestMain.h"
#include "security/PasswordHash.h"
#include "settings/Settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using security::hashPassword;
using security::isHashForm;
using security::verifyPassword;

class TestPasswordHash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a test with its data by name: the slot ending in _data runs first, then the
    // test runs once for each row. Renaming one of a pair without the other breaks the link.
    void hashedPasswordVerifiesOnlyExactly_data();
    void hashedPasswordVerifiesOnlyExactly();
    void hashFitsTheColumnAndHidesThePassword();
    void samePasswordGetsAFreshSaltEachTime();
    void legacyPlainTextComparesExactly_data();
    void legacyPlainTextComparesExactly();
    void damagedHashIsNotTheHashForm_data();
    void damagedHashIsNotTheHashForm();
    void hashStandsUnquotedInTheSettingsFile();
};

void TestPasswordHash::hashedPasswordVerifiesOnlyExactly_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    // Seven characters of "пароль-" and 53 of 'x' make 60, longer than the 50-character column.
    const QString sixty = u"пароль-"_qs + QString(53, QLatin1Char('x'));
    QTest::newRow("same") << "s3cret"
                          << "s3cret" << true;
    QTest::newRow("letter case") << "s3cret"
                                 << "S3cret" << false;
    QTest::newRow("trailing blank") << "s3cret"
                                    << "s3cret " << false;
    QTest::newRow("empty is a password") << ""
                                         << "" << true;
    QTest::newRow("empty is not a blank") << ""
                                          << " " << false;
    QTest::newRow("cyrillic") << u"Ключ Ёж"_qs << u"Ключ Ёж"_qs << true;
    QTest::newRow("cyrillic case") << u"Ключ Ёж"_qs << u"ключ Ёж"_qs << false;
    // The column holds 50 characters, but the hash holds the whole password.
    QTest::newRow("60 characters") << sixty << sixty << true;
    // The typed text is the first 50 characters, the prefix and 43 of 'x'. It must be refused,
    // which shows that the password is not cut to the column's length before hashing.
    QTest::newRow("first 50 of 60") << sixty << sixty.left(50) << false;
}

void TestPasswordHash::hashedPasswordVerifiesOnlyExactly()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);

    const QString stored = hashPassword(password);
    // Checked first, so that the comparison below is known to go through the hash and not the
    // plain-text path.
    QVERIFY(isHashForm(stored));
    QCOMPARE(verifyPassword(typed, stored), accepted);
}

void TestPasswordHash::hashFitsTheColumnAndHidesThePassword()
{
    const QString password = QString(60, QLatin1Char('p'));
    const QString stored = hashPassword(password);
    QVERIFY2(stored.size() <= 50, qPrintable(stored));
    QVERIFY(stored.startsWith(QLatin1String("a1$")));
    // Looks for a short run of the password. Searching for all 60 characters would prove nothing,
    // since the stored value has at most 50.
    QVERIFY(!stored.contains(QLatin1String("pppp")));
    QVERIFY(verifyPassword(password, stored));
}

void TestPasswordHash::samePasswordGetsAFreshSaltEachTime()
{
    const QString first = hashPassword(QStringLiteral("kovra"));
    const QString second = hashPassword(QStringLiteral("kovra"));
    // The strings differ although the password is the same, yet both verify below. verifyPassword
    // gets only the typed and stored values, so the salt must be readable from the stored string
    // itself.
    QVERIFY(first != second);
    QVERIFY(verifyPassword(QStringLiteral("kovra"), first));
    QVERIFY(verifyPassword(QStringLiteral("kovra"), second));
}

void TestPasswordHash::legacyPlainTextComparesExactly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("same") << "kovra"
                          << "kovra" << true;
    QTest::newRow("letter case") << "kovra"
                                 << "Kovra" << false;
    QTest::newRow("trailing blank typed") << "kovra"
                                          << "kovra " << false;
    // Neither side is trimmed: a blank at the end of the stored value has to be typed too.
    QTest::newRow("trailing blank stored") << "kovra "
                                           << "kovra" << false;
    QTest::newRow("prefix") << "kovra"
                            << "kov" << false;
    QTest::newRow("empty") << ""
                           << "" << true;
    // A null stored value counts as an empty password: it accepts empty input and, in the next
    // row, refuses "x".
    QTest::newRow("missing") << QString() << "" << true;
    QTest::newRow("missing vs typed") << QString() << "x" << false;
    QTest::newRow("empty vs typed") << ""
                                    << "x" << false;
}

void TestPasswordHash::legacyPlainTextComparesExactly()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);

    // Guards the rows themselves: a stored value in hash form would not exercise the plain
    // comparison.
    QVERIFY(!isHashForm(stored));
    QCOMPARE(verifyPassword(typed, stored), accepted);
}

void TestPasswordHash::damagedHashIsNotTheHashForm_data()
{
    QTest::addColumn<QString>("stored");

    // Each variant below breaks one property of this valid hash. The tag "a1$" fills indexes 0 to
    // 2, then 22 characters, the unpadded base64 length of 16 bytes, fill 3 to 24. Index 5
    // therefore falls inside that block, and index 25 is the separator after it.
    const QString good = hashPassword(QStringLiteral("secret"));
    QString badChar = good;
    badChar[5] = QLatin1Char('+'); // standard base64, not the URL-safe alphabet
    QString badTag = good;
    badTag[1] = QLatin1Char('2');
    QString badSeparator = good;
    badSeparator[25] = QLatin1Char(':');
    QString badTail = good;
    // The last character of 16 bytes in base64 carries 2 bits; '_' sets the unused ones.
    badTail[good.size() - 1] = QLatin1Char('_');

    QTest::newRow("short") << good.left(good.size() - 1);
    QTest::newRow("long") << good + QLatin1Char('A');
    QTest::newRow("alphabet") << badChar;
    QTest::newRow("tag") << badTag;
    QTest::newRow("separator") << badSeparator;
    QTest::newRow("trailing bits") << badTail;
    // Swaps one character for one, so the length stays right and only the alphabet is wrong.
    QTest::newRow("cyrillic") << QString(good).replace(10, 1, u"ж"_qs);
}

void TestPasswordHash::damagedHashIsNotTheHashForm()
{
    QFETCH(QString, stored);

    // A value that only looks like a hash is an old plain password: typing it
    // verbatim is the only way in, and the real password is not.
    QVERIFY(!isHashForm(stored));
    // "secret" is the password the undamaged hash was made from. It must fail here because the
    // stored value is now compared as plain text.
    QVERIFY(!verifyPassword(QStringLiteral("secret"), stored));
    QVERIFY(verifyPassword(stored, stored));
}

void TestPasswordHash::hashStandsUnquotedInTheSettingsFile()
{
    // The administrator pastes the hash into loventar.ini by hand, unquoted.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString hash = hashPassword(QStringLiteral("kovra"));
    const QString path = dir.filePath(QStringLiteral("loventar.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // In an INI value QSettings treats an unquoted comma as a list separator and a semicolon as
    // the start of a comment. The hash can stand bare only while its form avoids such characters.
    file.write("[General]\nAdminLogin=kovra\nAdminPassword=" + hash.toLatin1() + "\n");
    // Closing flushes the buffered text to disk; load() below opens the file by path and could
    // otherwise find it empty.
    file.close();

    const app::Settings settings = app::Settings::load(path);
    QCOMPARE(settings.adminPassword, hash);
    QVERIFY(verifyPassword(QStringLiteral("kovra"), settings.adminPassword));
}

LOVENTAR_TEST_MAIN(TestPasswordHash)
#include "test_passwordhash.moc"
