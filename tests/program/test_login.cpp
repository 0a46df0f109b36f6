/*
 * Drives the login dialog with real key and mouse events and checks what each way of ending it
 * does to the session, the messages and the users table. The dialog blocks while it is shown, so a
 * test first queues its message answers and registers a whenModal handler, then calls
 * startLogin(), and compares the results once that returns. A handler that will cause another
 * modal window registers the inner handler before pressing the key that opens it. All tests share
 * one installation, data module and main window; init() brings them back to a known state, and
 * cleanup() fails the test if a window was left waiting.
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
#include "forms/Adminfrm.h"
#include "forms/Main.h"
#include "forms/PasDlg.h"
#include "forms/Regfrm.h"
#include "security/PasswordHash.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

using app::MessageButton;
using app::MessageButtons;
using app::MessageKind;
using app::MessageResult;
using app::ScriptedAnswers;
using testsupport::loggedInSession;
using testsupport::replaceText;
using testsupport::session;
using testsupport::shownTexts;
using testsupport::typeInto;
using testsupport::whenModal;

namespace {

const QString kWrongPassword = QStringLiteral("Пароль не верный! Попробуйте ещё раз");
// One text covers two ways on: tests answer it with Ok to reach the registration form and with
// Cancel to get a fresh login dialog.
const QString kUnknownLogin = QStringLiteral(
    "Пользователь с данным логином не найден! Зарегистрировать (OK) Повторить (Отмена)");
const QString kRegistered = QStringLiteral("Новый пользователь зарегистрирован!");

// What a user does in the dialog: the login into the box that has the focus, Tab,
// the password, then the key that ends it.
void enterCredentials(TPasswordDlg* dialog, const QString& login, const QString& password,
                      Qt::Key finish = Qt::Key_Return)
{
    // The focus widget is asked for again at each step because Tab moves it. With Return, the last
    // key click may run message boxes and further dialogs before it returns, so handlers for those
    // must be registered before this function is called.
    typeInto(dialog->focusWidget(), login);
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
    typeInto(dialog->focusWidget(), password);
    QTest::keyClick(dialog->focusWidget(), finish);
}

// Finds a line edit by its object name. It takes any QWidget, so it serves the registration form
// as well as the login dialog.
QLineEdit* edit(QWidget* form, const char* name)
{
    return testsupport::control<QLineEdit>(form, name);
}

// Puts a user in place without the dialog: the current login, the open journal and the window
// caption. Tests use it to show that a failed login leaves an existing session as it was, which an
// empty session could not prove.
void pretendLoggedIn(const QString& login)
{
    CurrentLogin = login;
    DataModul->OpenJournalForUser(login);
    MainForm->setWindowTitle(QStringLiteral("Журнал ") + login);
}

// The start-up step: creating the dialog shows it; it returns once the dialog closed.
void startLogin()
{
    app::Application::instance()->create(PasswordDlg);
}

} // namespace

// PasswordDlg is not set up with the other forms, because creating it already runs the dialog.
// Each test creates it through startLogin() after its handlers are ready.
class TestLogin : public QObject
{
    Q_OBJECT

private:
    // Made once for the whole class, so its rows and settings outlive a single test and have to be
    // reset in init().
    std::unique_ptr<testsupport::TempInstall> install_;
    // Armed at the end of init() and disarmed first in cleanup(), so it covers the test body and
    // not the setup.
    testsupport::Watchdog watchdog_;

private Q_SLOTS:
    void initTestCase()
    {
        install_ = std::make_unique<testsupport::TempInstall>();
        QVERIFY(install_->isValid());
        app::Application::instance()->create(DataModul);
        app::Application::instance()->create(MainForm);
    }

    void init()
    {
        // Each test adds the users and entries it needs and may count rows afterwards, as in the
        // check for zero users after a declined registration.
        install_->exec(QStringLiteral("DELETE FROM users"));
        install_->exec(QStringLiteral("DELETE FROM zurnal"));
        // Writes the default settings again, since some tests replace the administrator's login
        // and password. Tests that write no settings of their own rely on "kovra" being the
        // administrator with a plain password.
        install_->writeSettings();
        // Both datasets start closed, which is the "journal=closed users=closed" part of the
        // session text that cancelled logins are compared with.
        DataModul->QueryZur->close();
        DataModul->TableUsers->close();
        CurrentLogin.clear();
        // A neutral caption: a test that still finds "Form" at the end knows that no login has
        // changed the title.
        MainForm->setWindowTitle(QStringLiteral("Form"));
        // Cleared so that a later check for a null AdminForm speaks of the current test and not of
        // an earlier administrator session.
        AdminForm = nullptr;
        ScriptedAnswers::clear();
        watchdog_.arm();
    }

    void cleanup()
    {
        // The result is only stored here and verified on the last line. QVERIFY2 returns from the
        // function when it fails, which would skip the clearing of the answers and the restoring
        // of the table.
        const bool calm = watchdog_.disarm();
        ScriptedAnswers::clear();
        // Undoes the renaming done by the database failure test. It is done here because a failed
        // comparison leaves the test body early, and without a users table the next init() could
        // not delete from it.
        if (install_->scalar(QStringLiteral(
                "SELECT count(*) FROM sqlite_master WHERE name = 'users_away'")) == 1)
            install_->exec(QStringLiteral("ALTER TABLE users_away RENAME TO users"));
        QVERIFY2(calm, "a modal window was left waiting and had to be closed");
    }

    // The handler only collects values and the comparisons follow after startLogin(). A failed
    // QCOMPARE inside the lambda would return from the lambda alone, before the Escape that closes
    // the dialog.
    void dialogComesUpEmptyWithTheFocusOnTheLogin()
    {
        QString title, label1, label2, login, password, masked;
        QStringList focusChain;
        // Each flag starts as the opposite of what is expected, so the test also fails when the
        // handler never ran.
        bool fixedSize = false, minMaxBoxes = true, okIsDefault = false;
        qsizetype loginLength = 0, passwordLength = 0;
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            title = dialog->windowTitle();
            label1 = dialog->findChild<QLabel*>(QStringLiteral("Label1"))->text();
            label2 = dialog->findChild<QLabel*>(QStringLiteral("Label2"))->text();
            login = edit(dialog, "Login")->text();
            password = edit(dialog, "Password")->text();
            // A window whose minimum and maximum size are equal cannot be resized, so both are
            // compared with the same value.
            fixedSize = dialog->minimumSize() == QSize(233, 143) &&
                        dialog->maximumSize() == QSize(233, 143);
            // True when either of the two buttons is present, so the later check that it is false
            // rules out both.
            minMaxBoxes = dialog->windowFlags() &
                          (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
            okIsDefault = dialog->findChild<QPushButton*>(QStringLiteral("OKBtn"))->isDefault();
            // Five rounds over four controls: the name is noted before Tab is pressed, so the
            // fifth entry is again "Login" and shows that the focus comes round.
            for (int i = 0; i < 5; ++i) {
                focusChain << dialog->focusWidget()->objectName();
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            }
            // Four characters with a blank among them must show as four asterisks, so the blank is
            // kept and masked like the rest.
            typeInto(edit(dialog, "Password"), QStringLiteral("ab c"));
            masked = edit(dialog, "Password")->displayText();
            // The login box takes what the column holds; the password is not limited.
            const QString sixty = QStringLiteral("abcdefghij").repeated(6);
            // Sixty characters go into each box. The empty login box keeps 50 of them; the
            // password box already holds the four of "ab c" and ends with 4 + 60 = 64.
            typeInto(edit(dialog, "Login"), sixty);
            typeInto(edit(dialog, "Password"), sixty);
            loginLength = edit(dialog, "Login")->text().size();
            passwordLength = edit(dialog, "Password")->text().size();
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        });
        startLogin();

        QCOMPARE(title, QStringLiteral("Ввод логина и пароля"));
        QCOMPARE(label1, QStringLiteral("Введите логин:"));
        QCOMPARE(label2, QStringLiteral("Введите пароль:"));
        QCOMPARE(login, QString());
        QCOMPARE(password, QString());
        QCOMPARE(focusChain, (QStringList{"Login", "Password", "OKBtn", "CancelBtn", "Login"}));
        QCOMPARE(masked, QStringLiteral("****"));
        QCOMPARE(loginLength, 50);
        QCOMPARE(passwordLength, 64);
        QVERIFY(fixedSize);
        QVERIFY(!minMaxBoxes);
        QVERIFY(okIsDefault);
    }

    // The login stays for the next showing; the password is emptied whenever the
    // dialog closes, so nobody finds somebody else's password waiting there.
    void cancellingLogsNobodyInAndKeepsOnlyTheLogin_data()
    {
        // The column names the gesture that ends the dialog; the test body turns "esc", "button"
        // and "close" into a key, a click on CancelBtn and a call of close().
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "esc";
        QTest::newRow("Отмена") << "button";
        QTest::newRow("close box") << "close";
    }

    // Two showings of one dialog: the first is filled in and cancelled, the second reads what was
    // left in the boxes.
    void cancellingLogsNobodyInAndKeepsOnlyTheLogin()
    {
        QFETCH(QString, how);
        // Even the right credentials count for nothing when the dialog is cancelled.
        install_->addUser(QStringLiteral("Иванов"), security::hashPassword(QStringLiteral("pw")),
                          QStringLiteral("ivanov"));

        // Types by hand instead of calling enterCredentials(), because the ending differs by row
        // and two of the three are not keys.
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            typeInto(dialog->focusWidget(), QStringLiteral("ivanov"));
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            typeInto(dialog->focusWidget(), QStringLiteral("pw"));
            if (how == QLatin1String("esc"))
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
            else if (how == QLatin1String("button"))
                QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CancelBtn")),
                                  Qt::LeftButton);
            else
                dialog->close();
        });
        startLogin();

        // The session is still what init() set up, although the typed login and password match the
        // stored user.
        QCOMPARE(session(), QStringLiteral("login=[] caption=[Form] journal=closed users=closed"));
        QVERIFY(ScriptedAnswers::shown().empty());
        QVERIFY(!PasswordDlg->isVisible());

        // The menu shows this same dialog again, with the login typed in it.
        QPointer<TPasswordDlg> shown;
        // Filled by the second handler. The login must come back as "ivanov", so an unread value
        // would be noticed there.
        QString login, password;
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            shown = dialog;
            login = edit(dialog, "Login")->text();
            password = edit(dialog, "Password")->text();
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        });
        // Taken before the second showing, to prove that showModal() reuses the same object. A
        // wrong password behaves differently: there a new dialog takes over.
        const TPasswordDlg* before = PasswordDlg.get();
        PasswordDlg->showModal();
        QCOMPARE(shown.data(), before);
        QCOMPARE(login, QStringLiteral("ivanov"));
        QCOMPARE(password, QString());
        QCOMPARE(session(), QStringLiteral("login=[] caption=[Form] journal=closed users=closed"));
    }

    void rightPasswordOpensThatUsersJournal_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        // Tells whether the users row stores a hash or the password as plain text; both kinds must
        // let the user in.
        QTest::addColumn<bool>("hashed");

        QTest::newRow("hashed") << "ivanov"
                                << "s3cret" << true;
        QTest::newRow("legacy plain row") << "petrov"
                                          << "old pass" << false;
        QTest::newRow("blanks around the login") << " ivanov "
                                                 << "pw" << true;
        QTest::newRow("apostrophe") << "o'brien"
                                    << "pw" << true;
        QTest::newRow("cyrillic") << "Иванов"
                                  << "пароль" << true;
        // An empty password is a valid one when the stored row matches it. The next row checks the
        // same for a plain, empty column.
        QTest::newRow("empty password") << "nopass"
                                        << "" << true;
        QTest::newRow("legacy empty password") << "blank"
                                               << "" << false;
    }

    // Each row must log in exactly the login typed, blanks and case included, while a
    // near-identical neighbour exists.
    void rightPasswordOpensThatUsersJournal()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(bool, hashed);

        // A neighbour whose login differs only by blanks or case has other rows.
        const QString neighbour = login.trimmed() != login ? login.trimmed() : login.toUpper();
        // For " ivanov " the neighbour is "ivanov", for "petrov" it is "PETROV". It has the
        // password "other", so a lookup that trimmed or ignored case and picked this row would
        // refuse the password typed.
        install_->addUser(QStringLiteral("Сосед"), QStringLiteral("other"), neighbour);
        install_->addUser(QStringLiteral("Пользователь"),
                          hashed ? security::hashPassword(password) : password, login);
        // One entry for each of the two logins, so a journal opened for the neighbour would hold a
        // different row from the one expected.
        install_->addEntry(QDate(2024, 1, 5), QStringLiteral("8-20"), QStringLiteral("мой"), login);
        install_->addEntry(QDate(2024, 1, 6), QStringLiteral("8-20"), QStringLiteral("чужой"),
                           neighbour);

        whenModal<TPasswordDlg>(
            [&](TPasswordDlg* dialog) { enterCredentials(dialog, login, password); });
        startLogin();

        QCOMPARE(session(), loggedInSession(login));
        QCOMPARE(shownTexts(), QStringList());
        QVERIFY(!PasswordDlg->isVisible());
    }

    void wrongPasswordOffersAFreshDialogAndChangesNothing_data()
    {
        // The stored password is "Secret" in each case; the column holds a near miss that must be
        // refused, against a hash as well as against plain text.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("hashed");

        QTest::newRow("letter case") << "secret" << true;
        QTest::newRow("trailing blank") << "Secret " << true;
        QTest::newRow("leading blank") << " Secret" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("legacy letter case") << "secret" << false;
        QTest::newRow("legacy trailing blank") << "Secret " << false;
    }

    // The wrong password brings an error message, then a second dialog from inside the first,
    // which is cancelled with Escape.
    void wrongPasswordOffersAFreshDialogAndChangesNothing()
    {
        QFETCH(QString, typed);
        QFETCH(bool, hashed);
        const QString stored = QStringLiteral("Secret");
        install_->addUser(QStringLiteral("Иванов"),
                          hashed ? security::hashPassword(stored) : stored,
                          QStringLiteral("ivanov"));
        install_->addEntry(QDate(2024, 1, 5), QString(), QString(), QStringLiteral("petrov"));
        // Somebody else is logged in beforehand, so the final comparison shows that a failed
        // attempt keeps that session instead of clearing it.
        pretendLoggedIn(QStringLiteral("petrov"));
        const QString before = session();

        // QPointer turns null when its object is destroyed, so the later check proves that both
        // dialogs still exist at the end and are two different objects.
        QPointer<TPasswordDlg> first, second;
        // The question marks stand for "never read": the boxes are expected to be empty, and an
        // empty start value would hide a handler that did not run.
        QString retryLogin = QStringLiteral("?"), retryPassword = QStringLiteral("?");
        ScriptedAnswers::push(MessageResult::Ok);
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            first = dialog;
            // Registered before the credentials are entered, because pressing Return shows the
            // message and the second dialog before enterCredentials() returns.
            whenModal<TPasswordDlg>([&](TPasswordDlg* retry) {
                second = retry;
                retryLogin = edit(retry, "Login")->text();
                retryPassword = edit(retry, "Password")->text();
                QTest::keyClick(retry->focusWidget(), Qt::Key_Escape);
            });
            enterCredentials(dialog, QStringLiteral("ivanov"), typed);
        });
        startLogin();

        QCOMPARE(shownTexts(), QStringList{kWrongPassword});
        QCOMPARE(ScriptedAnswers::shown().front().kind, MessageKind::Error);
        QCOMPARE(ScriptedAnswers::shown().front().buttons, MessageButtons(MessageButton::Ok));
        QVERIFY(first && second && first != second);
        QCOMPARE(retryLogin, QString());
        QCOMPARE(retryPassword, QString());
        // The global reference has moved on to the newer dialog, so code that uses PasswordDlg
        // after a retry reaches the second one.
        QCOMPARE(PasswordDlg.get(), second.data());
        QVERIFY(!first->isVisible() && !second->isVisible());
        QCOMPARE(session(), before);
    }

    // Three dialogs deep: a wrong password opens the second, an unknown login the third, and the
    // right password there ends the whole chain. Each outer dialog stays up until the one it
    // opened has finished, hence the order third, second, first.
    void retriesNestAndCloseInnermostFirst()
    {
        install_->addUser(QStringLiteral("Иванов"), security::hashPassword(QStringLiteral("pw")),
                          QStringLiteral("ivanov"));
        install_->addEntry(QDate(2024, 1, 5), QString(), QString(), QStringLiteral("ivanov"));

        // Records the order in which the dialogs of the chain are hidden.
        QStringList hidden;
        // An event filter that notes its dialog's name at each hide event.
        struct HideWatch : QObject
        {
            QStringList* log;
            QString name;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Hide)
                    *log << name;
                // Returning false lets the event go on to the dialog, so watching does not alter
                // how it closes.
                return false;
            }
        };
        // Owns the filters until the end of the test, since they must outlive the handlers that
        // install them. It is declared after the list they write to, so the filters are destroyed
        // before that list.
        std::vector<std::unique_ptr<HideWatch>> watches;
        auto watch = [&](TPasswordDlg* dialog, const char* name) {
            watches.push_back(std::make_unique<HideWatch>());
            watches.back()->log = &hidden;
            watches.back()->name = QLatin1String(name);
            dialog->installEventFilter(watches.back().get());
        };

        // Answers are used in the order they are pushed, so this one meets the first dialog's
        // message and the next one the second dialog's.
        ScriptedAnswers::push(MessageResult::Ok);     // wrong password
        ScriptedAnswers::push(MessageResult::Cancel); // unknown login: try again
        whenModal<TPasswordDlg>([&](TPasswordDlg* first) {
            watch(first, "first");
            whenModal<TPasswordDlg>([&](TPasswordDlg* second) {
                watch(second, "second");
                whenModal<TPasswordDlg>([&](TPasswordDlg* third) {
                    watch(third, "third");
                    enterCredentials(third, QStringLiteral("ivanov"), QStringLiteral("pw"));
                });
                enterCredentials(second, QStringLiteral("nobody"), QStringLiteral("pw"));
            });
            enterCredentials(first, QStringLiteral("ivanov"), QStringLiteral("wrong"));
        });
        startLogin();

        QCOMPARE(hidden, (QStringList{"third", "second", "first"}));
        QCOMPARE(shownTexts(), (QStringList{kWrongPassword, kUnknownLogin}));
        QCOMPARE(session(), loggedInSession(QStringLiteral("ivanov")));
    }

    // Follows a new user through four windows: login, question, registration form and the closing
    // message. Afterwards the new user is logged in without typing the credentials again.
    void unknownLoginLeadsToRegistrationAndLogsTheNewUserIn()
    {
        // An entry under the new login exists before the user does, so the journal opened after
        // registration has a row to show.
        install_->addEntry(QDate(2024, 1, 5), QString(), QString(), QStringLiteral("newbie"));

        // The question itself is the real dialog here, answered with Enter.
        QString questionTitle, questionText;
        QString registrationLogin;
        // Starts as true because false is expected: the users table must be closed while the
        // registration form is up.
        bool usersOpenDuringRegistration = true;
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            whenModal<app::MessageDialog>([&](app::MessageDialog* question) {
                questionTitle = question->windowTitle();
                // A message dialog may have labels without text, so empty ones are passed over and
                // the last label with text is kept.
                for (const QLabel* label : question->findChildren<QLabel*>())
                    if (!label->text().isEmpty())
                        questionText = label->text();
                // Has to be in place before Return is pressed on the question, because that key
                // press leads straight to the registration form.
                whenModal<TRegForm>([&](TRegForm* form) {
                    usersOpenDuringRegistration = DataModul->TableUsers->isActive();
                    registrationLogin = edit(form, "LogEdit")->text();
                    // Replaces instead of typing on, because the box does not come up empty: it
                    // holds "petrov_p_p", as compared below.
                    replaceText(edit(form, "LogEdit"), QStringLiteral("newbie"));
                    typeInto(edit(form, "PassEdit"), QStringLiteral("pw"));
                    typeInto(edit(form, "PassEdit2"), QStringLiteral("pw"));
                    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("ButtonOk")),
                                      Qt::LeftButton);
                });
                // Pushed only once the question is on screen. Queued any earlier, it would have
                // answered the question itself, and no real dialog would have appeared to be read.
                ScriptedAnswers::push(MessageResult::Ok); // "registered", later on
                QTest::keyClick(question, Qt::Key_Return);
            });
            enterCredentials(dialog, QStringLiteral("newbie"), QStringLiteral("pw"));
        });
        startLogin();
        // Objects given up with deleteLater() wait for this event. Sending it here frees the
        // closed form, so that the check for a null RegForm does not depend on when an event loop
        // runs next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(questionTitle, QStringLiteral("Ошибка"));
        QCOMPARE(questionText, kUnknownLogin);
        QVERIFY(!usersOpenDuringRegistration);
        QCOMPARE(registrationLogin, QStringLiteral("petrov_p_p"));
        QCOMPARE(shownTexts(), QStringList{kRegistered});
        QCOMPARE(session(), loggedInSession(QStringLiteral("newbie")));
        QVERIFY(!PasswordDlg->isVisible());
        // The registration form freed itself on closing: its reference names nothing.
        QVERIFY(RegForm.get() == nullptr);

        const auto users = install_->users();
        QCOMPARE(users.size(), 1);
        QCOMPARE(users.front().login, QStringLiteral("newbie"));
        // The stored value must differ from what was typed and still verify against it, which
        // shows that registration stores a hash.
        QVERIFY(users.front().pass != QStringLiteral("pw"));
        QVERIFY(security::verifyPassword(QStringLiteral("pw"), users.front().pass));
    }

    void unknownLoginDeclinedChangesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("try again, then cancel") << "retry";
        QTest::newRow("registration cancelled") << "Отмена";
        QTest::newRow("registration closed") << "close box";
    }

    // Three ways of saying no after an unknown login. Each must leave the earlier session
    // untouched and add no user.
    void unknownLoginDeclinedChangesNothing()
    {
        QFETCH(QString, how);
        install_->addEntry(QDate(2024, 1, 5), QString(), QString(), QStringLiteral("petrov"));
        pretendLoggedIn(QStringLiteral("petrov"));
        const QString before = session();

        const bool retry = how == QLatin1String("retry");
        // Cancel to the question means "try again" and opens another login dialog; Ok opens the
        // registration form, which the other two rows then abandon.
        ScriptedAnswers::push(retry ? MessageResult::Cancel : MessageResult::Ok);
        // Becomes null once the form is deleted. In the retry row no form is shown, so it is null
        // from the start.
        QPointer<TRegForm> form;
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            if (retry) {
                whenModal<TPasswordDlg>([](TPasswordDlg* again) {
                    QTest::keyClick(again->focusWidget(), Qt::Key_Escape);
                });
            } else {
                whenModal<TRegForm>([&](TRegForm* shown) {
                    form = shown;
                    // Both passwords are filled in, so the form is abandoned with data in it and
                    // not merely empty.
                    typeInto(edit(shown, "PassEdit"), QStringLiteral("pw"));
                    typeInto(edit(shown, "PassEdit2"), QStringLiteral("pw"));
                    if (how == QLatin1String("Отмена"))
                        QTest::mouseClick(
                            shown->findChild<QPushButton*>(QStringLiteral("ButtonCansel")),
                            Qt::LeftButton);
                    else
                        shown->close();
                });
            }
            enterCredentials(dialog, QStringLiteral("nobody"), QStringLiteral("pw"));
        });
        startLogin();
        // Lets a form that was closed with deleteLater() really go before the pointer to it is
        // tested.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(shownTexts(), QStringList{kUnknownLogin});
        QCOMPARE(ScriptedAnswers::shown().front().kind, MessageKind::Error);
        QCOMPARE(ScriptedAnswers::shown().front().buttons,
                 MessageButton::Ok | MessageButton::Cancel);
        QCOMPARE(session(), before);
        QCOMPARE(install_->count(QStringLiteral("users")), 0);
        QVERIFY(form.isNull()); // a closed registration form is gone
        QVERIFY(!PasswordDlg->isVisible());
    }

    void administratorCredentialsOpenAdministratorMode_data()
    {
        QTest::addColumn<bool>("hashedSetting");
        // With this set, the users table holds a row that the same login and password would open;
        // administrator mode must win over it.
        QTest::addColumn<bool>("userWithTheSameCredentials");
        QTest::newRow("plain setting") << false << false;
        QTest::newRow("hashed setting") << true << false;
        QTest::newRow("a user with the same credentials") << false << true;
    }

    // The administrator's form opens from inside the login dialog, so its handler is nested and
    // closes it at once to let both return.
    void administratorCredentialsOpenAdministratorMode()
    {
        QFETCH(bool, hashedSetting);
        QFETCH(bool, userWithTheSameCredentials);
        const QString admin = QStringLiteral("kovra");
        // The other rows keep the plain settings that init() has written.
        if (hashedSetting)
            install_->writeSettings(QStringLiteral("wexa-()"), admin,
                                    security::hashPassword(admin));
        if (userWithTheSameCredentials)
            install_->addUser(QStringLiteral("Ковра"), security::hashPassword(admin), admin);

        QString adminTitle;
        bool adminModal = false;
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            whenModal<TAdminForm>([&](TAdminForm* form) {
                adminTitle = form->windowTitle();
                adminModal = form->isShownModally();
                form->close();
            });
            enterCredentials(dialog, admin, admin);
        });
        startLogin();

        QCOMPARE(adminTitle, QStringLiteral(" Режим администратора"));
        QVERIFY(adminModal);
        // The administrator becomes the current login, but the main window keeps its caption,
        // unlike after an ordinary login.
        QCOMPARE(CurrentLogin, admin);
        QCOMPARE(MainForm->windowTitle(), QStringLiteral("Form"));
        QVERIFY(ScriptedAnswers::shown().empty());
        QVERIFY(!PasswordDlg->isVisible());
    }

    // Shows the dialog twice: once to enter administrator mode and leave it, then again to read
    // the boxes and press Enter as they stand.
    void afterAnAdministratorSessionTheDialogHoldsNoPassword()
    {
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            whenModal<TAdminForm>([](TAdminForm* form) { form->close(); });
            enterCredentials(dialog, QStringLiteral("kovra"), QStringLiteral("kovra"));
        });
        startLogin();
        // Only the password needs a start value that is not empty, since empty is what is expected
        // of it.
        QString login, password = QStringLiteral("?");
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            login = edit(dialog, "Login")->text();
            password = edit(dialog, "Password")->text();
            // Enter now is an ordinary lookup of "kovra" with no password, not the administrator.
            ScriptedAnswers::push(MessageResult::Cancel); // not found: try again
            // Answers the retry dialog that follows the "not found" message. It is registered
            // before the Enter below, which opens that dialog.
            whenModal<TPasswordDlg>(
                [](TPasswordDlg* again) { QTest::keyClick(again->focusWidget(), Qt::Key_Escape); });
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
        });
        PasswordDlg->showModal();
        QCOMPARE(login, QStringLiteral("kovra"));
        QCOMPARE(password, QString());
        QCOMPARE(shownTexts(), QStringList{kUnknownLogin});
    }

    // Every answer to a login nobody has takes one password-hash check, whether the
    // login is the administrator's or nobody's, so the answer's time tells nothing.
    void everyUnknownLoginCostsOneHashCheck_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("hashedSetting");
        QTest::newRow("a login nobody has") << "nobody"
                                            << "pw" << true;
        QTest::newRow("administrator's login, wrong password") << "kovra"
                                                               << "wrong" << true;
        // A plain setting could be compared without hashing, yet this row too must cost one check,
        // so the count does not give away how the setting is stored.
        QTest::newRow("administrator's login, wrong password, plain setting") << "kovra"
                                                                              << "wrong" << false;
        QTest::newRow("empty boxes") << ""
                                     << "" << true;
    }

    // Measures the work of one answer as the difference between two readings of the derivation
    // counter, not as elapsed time, which would vary from run to run.
    void everyUnknownLoginCostsOneHashCheck()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(bool, hashedSetting);
        const QString admin = QStringLiteral("kovra");
        install_->writeSettings(QStringLiteral("wexa-()"), admin,
                                hashedSetting ? security::hashPassword(admin) : admin);
        ScriptedAnswers::push(MessageResult::Cancel); // not found: try again
        // An impossible count, so a handler that never ran cannot be taken for a result.
        long long checks = -1;
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            whenModal<TPasswordDlg>(
                [](TPasswordDlg* again) { QTest::keyClick(again->focusWidget(), Qt::Key_Escape); });
            // Read inside the handler, after the settings were written, so that hashing the
            // administrator's password for the setup is not counted as part of the login.
            const long long before = security::derivationCount();
            typeInto(edit(dialog, "Login"), login);
            typeInto(edit(dialog, "Password"), password);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("OKBtn")),
                              Qt::LeftButton);
            // The click returns only after the message and the retry dialog are done. The retry is
            // left with Escape, so the difference covers one submitted login.
            checks = security::derivationCount() - before;
        });
        startLogin();
        QCOMPARE(shownTexts(), QStringList{kUnknownLogin});
        QCOMPARE(checks, 1LL);
    }

    // Each row comes close to the administrator's credentials or to empty ones, and must be
    // treated like any other login.
    void administratorLookalikesGoTheOrdinaryWay_data()
    {
        QTest::addColumn<bool>("hashedSetting");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("userExists");      // with exactly these credentials
        QTest::addColumn<bool>("noAdministrator"); // settings without AdminLogin/AdminPassword

        QTest::newRow("password case") << false << "kovra"
                                       << "Kovra" << false << false;
        QTest::newRow("login case") << false << "Kovra"
                                    << "kovra" << false << false;
        QTest::newRow("trailing blank") << false << "kovra"
                                        << "kovra " << false << false;
        QTest::newRow("hashed: password case") << true << "kovra"
                                               << "KOVRA" << false << false;
        // A marker instead of a value, because the hash is made when the test runs; the test body
        // puts the real one in its place.
        QTest::newRow("hashed: the hash itself") << true << "kovra"
                                                 << "<hash>" << false << false;
        QTest::newRow("both empty") << false << ""
                                    << "" << false << false;
        QTest::newRow("the user kovra, own password") << false << "kovra"
                                                      << "other" << true << false;
        // A settings file without an administrator must not make empty boxes one.
        QTest::newRow("no administrator set, both empty") << false << ""
                                                          << "" << false << true;
        // A login without a password in the settings is no administrator either.
        QTest::newRow("no administrator password, empty box") << false << "kovra"
                                                              << "" << false << true;
    }

    // Without a matching user, each row ends in the "not found" question and an unchanged session.
    // With one, it ends in an ordinary login under the administrator's name.
    void administratorLookalikesGoTheOrdinaryWay()
    {
        QFETCH(bool, hashedSetting);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(bool, userExists);
        QFETCH(bool, noAdministrator);
        // Computed once, so the row that types the hash enters the very string that is stored in
        // the settings.
        const QString adminHash = security::hashPassword(QStringLiteral("kovra"));
        // The settings get the row's own login with an empty password. For the row with two empty
        // boxes both values match what is typed, and for "kovra" with an empty box likewise, yet
        // neither may open administrator mode.
        if (noAdministrator)
            install_->writeSettings(QStringLiteral("wexa-()"), login, QString());
        else
            install_->writeSettings(QStringLiteral("wexa-()"), QStringLiteral("kovra"),
                                    hashedSetting ? adminHash : QStringLiteral("kovra"));
        if (password == QLatin1String("<hash>"))
            password = adminHash;
        if (userExists) {
            install_->addUser(QString(), security::hashPassword(password), login);
            install_->addEntry(QDate(2024, 1, 5), QString(), QString(), login);
        }

        // Queued only where a message is expected. A user who exists is logged in without any, and
        // the empty list of shown texts confirms that.
        if (!userExists)
            ScriptedAnswers::push(MessageResult::Cancel); // not found: try again
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            if (!userExists)
                whenModal<TPasswordDlg>([](TPasswordDlg* again) {
                    QTest::keyClick(again->focusWidget(), Qt::Key_Escape);
                });
            enterCredentials(dialog, login, password);
        });
        startLogin();

        // init() has set this to null, so it can only still be null if no administrator form was
        // created in this test.
        QVERIFY(AdminForm == nullptr);
        if (userExists) {
            QCOMPARE(shownTexts(), QStringList());
            QCOMPARE(session(), loggedInSession(login));
        } else {
            QCOMPARE(shownTexts(), QStringList{kUnknownLogin});
            QCOMPARE(session(),
                     QStringLiteral("login=[] caption=[Form] journal=closed users=closed"));
        }
    }

    // A query that fails during login must not leave the dialog waiting: it closes, the error is
    // shown once, and nobody is logged in.
    void databaseFailureEndsTheDialogThroughTheFailureDisplay()
    {
        install_->addUser(QStringLiteral("Иванов"), security::hashPassword(QStringLiteral("pw")),
                          QStringLiteral("ivanov"));
        // Without the table, looking up the user fails in the database itself. cleanup() gives the
        // table its name back.
        install_->exec(QStringLiteral("ALTER TABLE users RENAME TO users_away"));

        int resultAfterEnter = -1;
        ScriptedAnswers::push(MessageResult::Ok); // the failure display
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            enterCredentials(dialog, QStringLiteral("ivanov"), QStringLiteral("pw"));
            // Read right after Enter, while the dialog still exists in the handler: mrOk means it
            // was already told to end although the lookup failed.
            resultAfterEnter = dialog->modalResult();
            if (resultAfterEnter == widgets::mrNone)
                dialog->close(); // keeps a faulty dialog from hanging the run
        });
        startLogin();

        QCOMPARE(resultAfterEnter, int(widgets::mrOk));
        QCOMPARE(ScriptedAnswers::shown().size(), size_t(1));
        // The caption is the application's title, which marks the general failure display and not
        // one of the login's own messages.
        QCOMPARE(ScriptedAnswers::shown().front().caption, app::Application::instance()->title());
        QCOMPARE(ScriptedAnswers::shown().front().kind, MessageKind::Error);
        QVERIFY(!PasswordDlg->isVisible());
        QCOMPARE(CurrentLogin, QString());
        QCOMPARE(MainForm->windowTitle(), QStringLiteral("Form"));
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the generated moc source has to be
// included after it for the test slots to be found and linked.
LOVENTAR_TEST_MAIN(TestLogin)
#include "test_login.moc"
