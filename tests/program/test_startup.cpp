#include "Control.h"
#include "ModalHelper.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "UserInput.h"
#include "app/Application.h"
#include "app/MessageDialog.h"
#include "data/DatMd.h"
#include "forms/About.h"
#include "forms/Adminfrm.h"
#include "forms/Main.h"
#include "forms/PasDlg.h"
#include "forms/Regfrm.h"
#include "program/Startup.h"
#include "security/PasswordHash.h"
#include "widgets/DbGrid.h"
#include "widgets/DbNavigator.h"

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using app::MessageResult;
using app::ScriptedAnswers;
using testsupport::control;
using testsupport::pressKey;
using testsupport::replaceText;
using testsupport::shownTexts;
using testsupport::TempInstall;
using testsupport::typeText;
using testsupport::whenActive;
using testsupport::whenModal;

namespace {

// Logs in through whichever login dialog is up.
void logIn(TPasswordDlg* dialog, const QString& login, const QString& password)
{
    replaceText(control<QLineEdit>(dialog, "Login"), login);
    replaceText(control<QLineEdit>(dialog, "Password"), password);
    pressKey(Qt::Key_Return);
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { ScriptedAnswers::clear(); }

    // No database: the warning comes first, then the login dialog; cancelling it shows
    // the main window with no journal. Closing the main window while modeless windows
    // are open ends the program without a question and takes them along.
    void withoutADatabaseTheWarningPrecedesTheLoginAndCancelLeavesNoJournal()
    {
        TempInstall install(TempInstall::Content::SettingsOnly);
        ScriptedAnswers::push(MessageResult::Ok); // "Похоже база не найдена"

        bool warnedBeforeLogin = false;
        QString captionAfterCancel;
        int rowsAfterCancel = -1;
        QPointer<TRegForm> registration;
        QPointer<TAboutBox> about;
        QPointer<TPasswordDlg> dialog;
        whenModal<TPasswordDlg>([&](TPasswordDlg* d) {
            dialog = d;
            warnedBeforeLogin = ScriptedAnswers::shown().size() == 1;
            QVERIFY(!MainForm->isVisible()); // never shown before the login ends
            QTest::keyClick(d->focusWidget(), Qt::Key_Escape);
            // Back in the event loop: the main window is up with no journal.
            QTimer::singleShot(0, [&] {
                captionAfterCancel = MainForm->windowTitle();
                rowsAfterCancel =
                    MainForm->DBGrid1->model() ? MainForm->DBGrid1->model()->rowCount() : 0;
                MainForm->N6->trigger(); // a registration form, modeless
                registration = RegForm.get();
                registration->findChild<QLineEdit*>(QStringLiteral("LogEdit"))
                    ->setText(QStringLiteral("typed-but-not-stored"));
                MainForm->N5->trigger(); // an About box, modeless
                about = AboutBox.get();
                MainForm->close(); // the close box: no question, the program ends
            });
        });

        const int code = app::runProgram(*app::Application::instance());

        QCOMPARE(code, 0);
        QVERIFY(warnedBeforeLogin);
        QCOMPARE(ScriptedAnswers::shown().front().text, QStringLiteral("Похоже база не найдена"));
        QCOMPARE(ScriptedAnswers::shown().front().caption, QStringLiteral("Внимание"));
        QCOMPARE(captionAfterCancel, QStringLiteral("Form"));
        QCOMPARE(rowsAfterCancel, 0);
        QVERIFY(CurrentLogin.isEmpty());
        // Everything the application owned is gone, the login dialog included.
        QVERIFY(dialog.isNull());
        QVERIFY(registration.isNull());
        QVERIFY(about.isNull());
        QVERIFY(app::Application::instance()->ownedObjects().empty());
        QVERIFY(!QFile::exists(install.databasePath())); // nothing was created
    }

    // The main window has its place on the screen before the login runs, so the
    // windows the start-up login opens come up centred where the main window will be.
    void windowsOfTheStartUpLoginCentreOverThePlacedMainWindow_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("registration") << "registration";
        QTest::newRow("administrator mode") << "administrator";
    }

    void windowsOfTheStartUpLoginCentreOverThePlacedMainWindow()
    {
        QFETCH(QString, window);
        TempInstall install;
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QPoint mainCentre, formCentre;
        const bool registration = window == QLatin1String("registration");
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            auto measure = [&](QWidget* form) {
                mainCentre = MainForm->frameGeometry().center();
                formCentre = form->frameGeometry().center();
                form->close();
            };
            if (registration) {
                ScriptedAnswers::push(MessageResult::Ok); // not found: register
                whenModal<TRegForm>(measure);
            } else {
                whenModal<TAdminForm>(measure);
            }
            whenActive(MainForm, [] { MainForm->close(); });
            logIn(dialog, registration ? QStringLiteral("nobody") : QStringLiteral("kovra"),
                  QStringLiteral("kovra"));
        });
        QCOMPARE(app::runProgram(*app::Application::instance()), 0);
        // Within a window frame's few pixels, which platforms add on showing.
        auto near = [&](const QPoint& p) {
            return qAbs(p.x() - screenCentre.x()) <= 4 && qAbs(p.y() - screenCentre.y()) <= 4;
        };
        const QString where = QStringLiteral("main window centred at %1,%2, the form at %3,%4, "
                                             "the screen's centre is %5,%6")
                                  .arg(mainCentre.x())
                                  .arg(mainCentre.y())
                                  .arg(formCentre.x())
                                  .arg(formCentre.y())
                                  .arg(screenCentre.x())
                                  .arg(screenCentre.y());
        QVERIFY2(near(mainCentre) && near(formCentre), qPrintable(where));
    }

    // An entry still being typed when the main window is closed is stored; when the
    // database refuses it, the error is shown and the program goes on with the row
    // as typed, so nothing is lost.
    void aTypedEntryIsStoredWhenTheProgramEnds_data()
    {
        QTest::addColumn<bool>("refusedFirst");
        QTest::newRow("stored") << false;
        QTest::newRow("refused, then stored") << true;
    }

    void aTypedEntryIsStoredWhenTheProgramEnds()
    {
        QFETCH(bool, refusedFirst);
        TempInstall install;
        install.addUser(QStringLiteral("Иванов"), security::hashPassword(QStringLiteral("pw")),
                        QStringLiteral("ivanov"));
        bool stayedOpen = false;
        db::DatasetState stateAfterRefusal = db::DatasetState::Inactive;
        whenModal<TPasswordDlg>([&](TPasswordDlg* dialog) {
            whenActive(MainForm, [&] {
                QTest::mouseClick(MainForm->DBNavigator1->button(widgets::DbNavigator::Insert),
                                  Qt::LeftButton);
                MainForm->DBGrid1->setFocus();
                pressKey(Qt::Key_Right);
                typeText(QStringLiteral("8-20"));
                if (refusedFirst) {
                    install.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON zurnal "
                                                "BEGIN SELECT RAISE(ABORT, 'no room'); END"));
                    ScriptedAnswers::push(MessageResult::Ok); // the failure display
                    MainForm->close();
                    QCoreApplication::processEvents();
                    stayedOpen =
                        MainForm->isVisible() && !app::Application::instance()->isTerminating();
                    stateAfterRefusal = DataModul->QueryZur->state();
                    install.exec(QStringLiteral("DROP TRIGGER refuse"));
                }
                MainForm->close();
            });
            logIn(dialog, QStringLiteral("ivanov"), QStringLiteral("pw"));
        });
        QCOMPARE(app::runProgram(*app::Application::instance()), 0);

        if (refusedFirst) {
            QCOMPARE(shownTexts(), QStringList{QStringLiteral("QueryZur: no room.")});
            QVERIFY(stayedOpen);
            QCOMPARE(stateAfterRefusal, db::DatasetState::Insert);
        } else {
            QVERIFY(shownTexts().isEmpty());
        }
        const auto entries = install.entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.front().vremdezur, QStringLiteral("8-20"));
        QCOMPARE(entries.front().usersLogin, QStringLiteral("ivanov"));
    }
};

LOVENTAR_TEST_MAIN(TestStartup)
#include "test_startup.moc"
