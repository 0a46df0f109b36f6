/*
 * Drives the registration form through key and mouse events on a temporary install, then compares
 * three things: the messages shown, the rows in the users table and the session text. One install,
 * one data module and one main window serve the whole run, so init empties the tables and resets
 * the globals before each test, and cleanup closes the forms left open. A test that expects a
 * message must push its answer before the click, because the message is shown while the click is
 * still being handled. Tests that compare the session first build a known state with logInPetrov
 * or addEntryFor.
 */
#include "Control.h"
#include "LoginSession.h"
#include "ModalHelper.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "UserInput.h"
#include "Watchdog.h"
#include "app/Application.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "db/Query.h"
#include "db/Table.h"
#include "forms/Main.h"
#include "forms/Regfrm.h"
#include "security/PasswordHash.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

using app::MessageKind;
using app::MessageResult;
using app::ScriptedAnswers;
using testsupport::loggedInSession;
using testsupport::replaceText;
using testsupport::session;
using testsupport::settle;
using testsupport::shownTexts;
using testsupport::typeInto;

namespace {

// Compared word for word with the texts recorded by ScriptedAnswers, so a change of wording in the
// form has to be made here too.
const QString kPasswordsDiffer = QStringLiteral("Пароли не совпадают!");
const QString kLoginTaken = QStringLiteral("Пользователь с таким логином уже существует!");
const QString kRegistered = QStringLiteral("Новый пользователь зарегистрирован!");
const QString kLoginEmpty = QStringLiteral("Введите логин!");

QLineEdit* edit(QWidget* form, const char* name)
{
    return testsupport::control<QLineEdit>(form, name);
}

void click(QWidget* form, const char* button)
{
    // The click is delivered synchronously: when this returns, the button's handler has run and
    // its message has been answered. A closed form is expected to be gone only after settle().
    QTest::mouseClick(form->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
}

// The menu's way: a new form, shown modelessly.
QPointer<TRegForm> openFromMenu()
{
    // Each call makes a new form and points the global RegForm at it, while an earlier form stays
    // open. Tests therefore keep the returned pointer and do not go back to RegForm.
    app::Application::instance()->create(RegForm);
    RegForm->showModeless();
    // QPointer turns null when the form is destroyed, which is how the tests tell a form that is
    // gone from one merely hidden.
    return RegForm.get();
}

} // namespace

// Qt Test runs initTestCase once, and init and cleanup around every test function and every row of
// its _data table, so no row sees what another one stored.
class TestRegistration : public QObject
{
    Q_OBJECT

private:
    // Made in initTestCase and kept for the whole run; only its table contents change between
    // tests.
    std::unique_ptr<testsupport::TempInstall> install_;
    testsupport::Watchdog watchdog_;

    // Another user is at work when the form is opened from the menu.
    QString logInPetrov()
    {
        // Sets by hand what a login would leave behind: the user, an entry of theirs, the current
        // login, the open journal and the window title. The returned session text is the baseline
        // for tests which expect nothing to change; in it the users table is still closed.
        install_->addUser(QStringLiteral("Петров"), security::hashPassword(QStringLiteral("p")),
                          QStringLiteral("petrov"));
        install_->addEntry(QDate(2024, 1, 5), QString(), QString(), QStringLiteral("petrov"));
        CurrentLogin = QStringLiteral("petrov");
        DataModul->OpenJournalForUser(CurrentLogin);
        MainForm->setWindowTitle(QStringLiteral("Журнал petrov"));
        return session();
    }

    // Callers compare the order as well: the rows are expected in the order in which they were
    // registered.
    QStringList storedLogins() const { return install_->logins(); }

    // A journal row waiting for a login, so the journal shows whose it opened.
    void addEntryFor(const QString& login)
    {
        install_->addEntry(QDate(2024, 2, 1), QString(), QString(), login);
    }

private Q_SLOTS:
    void initTestCase()
    {
        install_ = std::make_unique<testsupport::TempInstall>();
        // A failure here makes Qt Test skip all the test functions, so none of them runs without a
        // working install.
        QVERIFY(install_->isValid());
        app::Application::instance()->create(DataModul);
        app::Application::instance()->create(MainForm);
    }

    void init()
    {
        install_->exec(QStringLiteral("DELETE FROM users"));
        install_->exec(QStringLiteral("DELETE FROM zurnal"));
        // The deletes above go straight to the database, so the datasets could still hold rows
        // read by the previous test. Closing them drops those rows and gives each test the closed
        // users table that its baseline relies on.
        DataModul->QueryZur->close();
        DataModul->TableUsers->close();
        CurrentLogin.clear();
        MainForm->setWindowTitle(QStringLiteral("Form"));
        ScriptedAnswers::clear();
        // Armed last, so the watch covers the test itself and lasts until cleanup disarms it.
        watchdog_.arm();
    }

    void cleanup()
    {
        // The result is kept and checked only at the end. QVERIFY2 returns from the function on
        // failure, so an earlier check would skip the closing and clearing below and leave open
        // forms and unused answers to the next test.
        const bool calm = watchdog_.disarm();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TRegForm*>(w))
                form->close();
        settle();
        ScriptedAnswers::clear();
        QVERIFY2(calm, "a modal window was left waiting and had to be closed");
    }

    void formOpensWithTheDefaultsAndTheFocusOnTheName()
    {
        const QPointer<TRegForm> form = openFromMenu();

        QCOMPARE(form->windowTitle(), QStringLiteral("Форма регистрации нового пользователя"));
        const QStringList labels{
            QStringLiteral("Введите  Вашу фамилию, Имя, Отчество "),
            QStringLiteral("Введите Ваш логин на английском языке"),
            QStringLiteral("Введите Ваш пароль"),
            QStringLiteral("Повторите Ваш пароль"),
        };
        // The labels are numbered from 1 and the list from 0: labels[0] belongs to Label1 and
        // labels[3] to Label4.
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(form->findChild<QLabel*>(QStringLiteral("Label%1").arg(i + 1))->text(),
                     labels[i]);
        QCOMPARE(edit(form, "FamEdit")->text(), QStringLiteral("Петров Петя Петрович"));
        QCOMPARE(edit(form, "LogEdit")->text(), QStringLiteral("petrov_p_p"));
        QCOMPARE(edit(form, "PassEdit")->text(), QString());
        QCOMPARE(edit(form, "PassEdit2")->text(), QString());
        // The same stand-in for the design font as every other window.
        QCOMPARE(form->font().family(), MainForm->font().family());
        QCOMPARE(form->font().pixelSize(), 11);
        QCOMPARE(edit(form, "FamEdit")->maxLength(), 50);
        QCOMPARE(edit(form, "LogEdit")->maxLength(), 50);
        // QLineEdit's own default limit of 32767 passes this check, while a cap like the 50 of the
        // two boxes above would fail it.
        QVERIFY(edit(form, "PassEdit")->maxLength() > 1000);
        QVERIFY(edit(form, "PassEdit2")->maxLength() > 1000);
        QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(form->windowFlags() & Qt::WindowMaximizeButtonHint);

        // The name is noted before Tab is pressed, so the first entry is the box focused on
        // opening. Six controls take part and seven names are collected; the last one shows that
        // Tab wraps from ButtonCansel back to FamEdit.
        QStringList focusChain;
        for (int i = 0; i < 7; ++i) {
            focusChain << form->focusWidget()->objectName();
            QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(focusChain, (QStringList{"FamEdit", "LogEdit", "PassEdit", "PassEdit2", "ButtonOk",
                                          "ButtonCansel", "FamEdit"}));

        // Three characters must show as three asterisks, so the blank in the middle is masked like
        // the letters and the mask is an asterisk, not the style's own character.
        typeInto(edit(form, "PassEdit"), QStringLiteral("a b"));
        typeInto(edit(form, "PassEdit2"), QStringLiteral("a b"));
        QCOMPARE(edit(form, "PassEdit")->displayText(), QStringLiteral("***"));
        QCOMPARE(edit(form, "PassEdit2")->displayText(), QStringLiteral("***"));

        // Enter and Esc mean nothing here, in a box or on a button.
        for (QWidget* target : {static_cast<QWidget*>(edit(form, "FamEdit")),
                                static_cast<QWidget*>(edit(form, "PassEdit2"))}) {
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Escape);
        }
        // A close set off by the keys needs time to take effect; without this wait the visibility
        // check could pass too early.
        settle();
        QVERIFY(form && form->isVisible());
        QVERIFY(ScriptedAnswers::shown().empty());
        // init emptied the table and no user was added in this test, so a single row would mean
        // that a key had registered someone.
        QCOMPARE(install_->count(QStringLiteral("users")), 0);
    }

    void registrationStoresAHashAndLogsTheNewUserIn_data()
    {
        QTest::addColumn<QString>("fam");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("keepDefaults");

        const QString sixty = QStringLiteral("abcdefghij").repeated(6);
        // With keepDefaults set nothing is typed; the name and login here only repeat the form's
        // defaults for the comparisons. The password stays empty, and an empty password is
        // accepted and hashed.
        QTest::newRow("defaults at once") << "Петров Петя Петрович"
                                          << "petrov_p_p"
                                          << "" << true;
        // Nothing may be trimmed: name, login and password are expected back with their outer
        // blanks.
        QTest::newRow("blanks kept") << "  Сидоров  "
                                     << " sid "
                                     << " pass " << false;
        // An apostrophe would end a quoted value early if the statement were pasted together from
        // the typed text.
        QTest::newRow("apostrophe") << "O'Brien"
                                    << "o'brien"
                                    << "it's" << false;
        QTest::newRow("cyrillic login") << "Иванов Иван"
                                        << "иванов"
                                        << "пароль" << false;
        // An empty name is accepted, unlike an empty login, which has a warning of its own.
        QTest::newRow("empty name") << ""
                                    << "x"
                                    << "x" << false;
        // The name and login boxes take 50 characters, what the columns hold; the
        // password is not limited (only its hash is stored).
        QTest::newRow("60 characters typed") << sixty << sixty << sixty << false;
    }

    void registrationStoresAHashAndLogsTheNewUserIn()
    {
        QFETCH(QString, fam);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(bool, keepDefaults);
        // The entry has to carry the login as it will be stored, so the 60-character one is cut to
        // 50 here too. For shorter logins left(50) changes nothing.
        addEntryFor(login.left(50));
        logInPetrov();

        const QPointer<TRegForm> form = openFromMenu();
        if (!keepDefaults) {
            // Name and login come prefilled and must be replaced; the password boxes start empty,
            // so plain typing is enough.
            replaceText(edit(form, "FamEdit"), fam);
            replaceText(edit(form, "LogEdit"), login);
            typeInto(edit(form, "PassEdit"), password);
            typeInto(edit(form, "PassEdit2"), password);
        }
        ScriptedAnswers::push(MessageResult::Ok);
        click(form, "ButtonOk");
        settle();

        QCOMPARE(shownTexts(), QStringList{kRegistered});
        QCOMPARE(ScriptedAnswers::shown().front().kind, MessageKind::Information);
        // The login that is stored is the one the session uses.
        QCOMPARE(session(), loggedInSession(login.left(50)));
        QVERIFY(form.isNull());

        const auto users = install_->users();
        // The user from logInPetrov and the new one; the new row is the last.
        QCOMPARE(users.size(), 2);
        const auto& stored = users.back();
        QCOMPARE(stored.fam, fam.left(50));
        QCOMPARE(stored.login, login.left(50));
        QVERIFY(security::isHashForm(stored.pass));
        // For the row with the empty password this also shows that the column is not left empty.
        QVERIFY(stored.pass != password);
        QVERIFY(security::verifyPassword(password, stored.pass));
        // Applies to the 60-character row alone. If the box had cut the password, its first 50
        // characters would verify, so they must be refused while the full 60 are accepted above.
        if (password.size() > 50)
            QVERIFY(!security::verifyPassword(password.left(50), stored.pass));
    }

    void warningsKeepTheFormOpenAsTyped_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QString>("warning");

        QTest::newRow("passwords differ") << "new"
                                          << "abc"
                                          << "abd" << kPasswordsDiffer;
        // Together with the next row this pins an exact comparison: neither letter case nor a
        // trailing blank is forgiven.
        QTest::newRow("letter case") << "new"
                                     << "abc"
                                     << "ABC" << kPasswordsDiffer;
        QTest::newRow("trailing blank") << "new"
                                        << "abc"
                                        << "abc " << kPasswordsDiffer;
        // Taken because logInPetrov stores this user before the form is opened.
        QTest::newRow("login taken") << "petrov"
                                     << "abc"
                                     << "abc" << kLoginTaken;
        // An empty login would own every entry stored without one.
        QTest::newRow("empty login") << ""
                                     << "abc"
                                     << "abc" << kLoginEmpty;
    }

    void warningsKeepTheFormOpenAsTyped()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, again);
        QFETCH(QString, warning);
        // Entries are laid down for both possible outcomes: the typed login is registered when
        // only the passwords were wrong, "fresh" when the login itself had to change.
        addEntryFor(login);
        addEntryFor(QStringLiteral("fresh"));
        const QString before = logInPetrov();

        const QPointer<TRegForm> form = openFromMenu();
        replaceText(edit(form, "LogEdit"), login);
        typeInto(edit(form, "PassEdit"), password);
        typeInto(edit(form, "PassEdit2"), again);
        ScriptedAnswers::push(MessageResult::Ok);
        click(form, "ButtonOk");
        settle();

        QCOMPARE(shownTexts(), QStringList{warning});
        QCOMPARE(ScriptedAnswers::shown().front().kind, MessageKind::Warning);
        QVERIFY(form && form->isVisible());
        QCOMPARE(edit(form, "FamEdit")->text(), QStringLiteral("Петров Петя Петрович"));
        QCOMPARE(edit(form, "LogEdit")->text(), login);
        QCOMPARE(edit(form, "PassEdit")->text(), password);
        QCOMPARE(edit(form, "PassEdit2")->text(), again);
        QCOMPARE(storedLogins(), QStringList{"petrov"});
        // After the taken login the table is left open for the next press.
        const bool taken = warning == kLoginTaken;
        // The session text records whether the users table is open. Only the taken login leaves it
        // open; the other warnings must leave the session exactly as it was. The copy is needed
        // because replace() changes the string it is called on.
        QCOMPARE(session(), taken ? QString(before).replace("users=closed", "users=open") : before);

        // Mended, the same form registers on the next press.
        ScriptedAnswers::clear();
        // Each warning is mended in the box that caused it. For "passwords differ" the repeat goes
        // from "abd" to "abc" and "new" is registered; for the taken or empty login the passwords
        // stay and "fresh" is registered.
        const bool newLogin = taken || warning == kLoginEmpty;
        if (newLogin)
            replaceText(edit(form, "LogEdit"), QStringLiteral("fresh"));
        else
            replaceText(edit(form, "PassEdit2"), password);
        ScriptedAnswers::push(MessageResult::Ok);
        click(form, "ButtonOk");
        settle();
        const QString registered = newLogin ? QStringLiteral("fresh") : login;
        QCOMPARE(shownTexts(), QStringList{kRegistered});
        QCOMPARE(storedLogins(), (QStringList{"petrov", registered}));
        QCOMPARE(session(), loggedInSession(registered));
        QVERIFY(form.isNull());
    }

    void cancelAndCloseBoxStoreNothing_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Отмена") << false;
        QTest::newRow("close box") << true;
    }

    void cancelAndCloseBoxStoreNothing()
    {
        QFETCH(bool, closeBox);
        const QString before = logInPetrov();

        const QPointer<TRegForm> form = openFromMenu();
        // The form is filled so that ButtonOk would have registered "new"; an empty table
        // afterwards could not be put down to missing input. No answer is queued, since neither
        // way out may show a message.
        replaceText(edit(form, "LogEdit"), QStringLiteral("new"));
        typeInto(edit(form, "PassEdit"), QStringLiteral("pw"));
        typeInto(edit(form, "PassEdit2"), QStringLiteral("pw"));
        if (closeBox)
            form->close();
        else
            click(form, "ButtonCansel");
        settle();

        QVERIFY(form.isNull());
        QVERIFY(ScriptedAnswers::shown().empty());
        QCOMPARE(storedLogins(), QStringList{"petrov"});
        QCOMPARE(session(), before);

        // The next opening starts from the defaults again.
        const QPointer<TRegForm> next = openFromMenu();
        // The new form must not carry over "new" or the typed password from the one just closed.
        QCOMPARE(edit(next, "LogEdit")->text(), QStringLiteral("petrov_p_p"));
        QCOMPARE(edit(next, "PassEdit")->text(), QString());
    }

    void severalFormsFromTheMenuWorkEachOnItsOwn()
    {
        addEntryFor(QStringLiteral("first"));
        addEntryFor(QStringLiteral("second"));
        const QPointer<TRegForm> first = openFromMenu();
        const QPointer<TRegForm> second = openFromMenu();
        QVERIFY(first != second && first->isVisible() && second->isVisible());
        replaceText(edit(first, "LogEdit"), QStringLiteral("first"));
        replaceText(edit(second, "LogEdit"), QStringLiteral("second"));

        // One answer for each of the two confirmations to come; each registration uses up one.
        ScriptedAnswers::push(MessageResult::Ok);
        ScriptedAnswers::push(MessageResult::Ok);
        // The form opened last is confirmed first, so the stored order and the final session show
        // that the order of the presses counts, not the order of opening.
        click(second, "ButtonOk");
        settle();
        QVERIFY(second.isNull());
        QVERIFY(first && first->isVisible());
        QCOMPARE(edit(first, "LogEdit")->text(), QStringLiteral("first"));
        click(first, "ButtonOk");
        settle();

        QVERIFY(first.isNull());
        QCOMPARE(storedLogins(), (QStringList{"second", "first"}));
        // The last registration decides who is at work.
        QCOMPARE(session(), loggedInSession(QStringLiteral("first")));
    }

    void refusedRowIsDiscardedAndTheNextAttemptWorks()
    {
        addEntryFor(QStringLiteral("fresh"));
        const QString before = logInPetrov();
        const QPointer<TRegForm> form = openFromMenu();
        typeInto(edit(form, "PassEdit"), QStringLiteral("pw"));
        typeInto(edit(form, "PassEdit2"), QStringLiteral("pw"));

        // A taken login leaves the table open with what it read then.
        replaceText(edit(form, "LogEdit"), QStringLiteral("petrov"));
        // This first press is needed only to get the users table opened and read before "twin"
        // exists.
        ScriptedAnswers::push(MessageResult::Ok);
        click(form, "ButtonOk");
        QCOMPARE(shownTexts(), QStringList{kLoginTaken});

        // Meanwhile another copy of the program registers "twin".
        install_->addUser(QStringLiteral("Другой"), QStringLiteral("theirs"),
                          QStringLiteral("twin"));

        // This form does not see it; the database refuses the second "twin", and the
        // user hears what the lookup would have said, with nothing stored.
        ScriptedAnswers::clear();
        replaceText(edit(form, "LogEdit"), QStringLiteral("twin"));
        ScriptedAnswers::push(MessageResult::Ok);
        click(form, "ButtonOk");
        settle();
        QCOMPARE(shownTexts(), QStringList{kLoginTaken});
        QCOMPARE(ScriptedAnswers::shown().front().kind, MessageKind::Warning);
        QVERIFY(form && form->isVisible());
        QCOMPARE(edit(form, "LogEdit")->text(), QStringLiteral("twin"));
        const auto users = install_->users();
        QCOMPARE(storedLogins(), (QStringList{"petrov", "twin"}));
        // The last row still holds the other copy's password text, so the refused attempt neither
        // replaced nor altered it.
        QCOMPARE(users.back().pass, QStringLiteral("theirs"));
        // Browse means that no half-entered row is pending; a dataset still in Insert would carry
        // the refused row into the next attempt.
        QCOMPARE(DataModul->TableUsers->state(), db::DatasetState::Browse);
        // The open users table is the one permitted difference from the baseline; login, journal
        // and the rest must be untouched by the refusal.
        QCOMPARE(QString(session()).replace("users=open", "users=closed"), before);

        // The refused row is gone: the next lookup and store work.
        ScriptedAnswers::clear();
        // Only the login is changed. The passwords typed at the start are still in their boxes
        // after two warnings and are used for this registration.
        replaceText(edit(form, "LogEdit"), QStringLiteral("fresh"));
        ScriptedAnswers::push(MessageResult::Ok);
        click(form, "ButtonOk");
        settle();
        QCOMPARE(shownTexts(), QStringList{kRegistered});
        QCOMPARE(storedLogins(), (QStringList{"petrov", "twin", "fresh"}));
        QCOMPARE(session(), loggedInSession(QStringLiteral("fresh")));
    }
};

// A class with Q_OBJECT defined in a .cpp file needs its moc output included after the class, as
// the next line does; without it the meta-object code would be missing at link time.
LOVENTAR_TEST_MAIN(TestRegistration)
#include "test_registration.moc"
