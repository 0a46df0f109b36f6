#include "ModalHelper.h"
#include "TempInstall.h"
#include "TestMain.h"
#include "app/Application.h"
#include "app/MessageDialog.h"
#include "app/Startup.h"
#include "data/DatMd.h"
#include "forms/About.h"
#include "forms/Main.h"
#include "forms/PasDlg.h"
#include "forms/Regfrm.h"
#include "widgets/DbGrid.h"

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

using app::MessageResult;
using app::ScriptedAnswers;
using testsupport::TempInstall;
using testsupport::whenModal;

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
                rowsAfterCancel = MainForm->DBGrid1->model()
                                      ? MainForm->DBGrid1->model()->rowCount()
                                      : 0;
                MainForm->N6->trigger(); // a registration form, modeless
                registration = RegForm;
                registration->findChild<QLineEdit*>(QStringLiteral("LogEdit"))
                    ->setText(QStringLiteral("typed-but-not-stored"));
                MainForm->N5->trigger(); // an About box, modeless
                about = AboutBox;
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
};

LOVENTAR_TEST_MAIN(TestStartup)
#include "test_startup.moc"
