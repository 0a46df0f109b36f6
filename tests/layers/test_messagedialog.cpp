/*
 * Drives app::MessageDialog both as a user would and as a bare widget. The key and close-box cases
 * call app::ShowMessageDialog, which runs the real dialog, while a callback arranged beforehand
 * answers it and the returned result is compared. The title, button and wrapping cases construct
 * the dialog directly, lay it out and inspect its children. The last case queues results in
 * app::ScriptedAnswers, and app::ShowMessageDialog then hands those back and logs what it was
 * asked. That queue and log are static, so they are cleared after each test.
 */
#include "ModalHelper.h"
#include "TestMain.h"
#include "app/MessageDialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

using app::MessageButton;
using app::MessageButtons;
using app::MessageKind;
using app::MessageResult;

// Test data columns are stored by meta type, so addColumn and QFETCH need both types declared.
// MessageKind is not declared here, which is why its column further down holds an int.
Q_DECLARE_METATYPE(app::MessageButtons)
Q_DECLARE_METATYPE(app::MessageResult)

class TestMessageDialog : public QObject
{
    Q_OBJECT

private:
    // Shows the real dialog and lets `act` answer it from inside its modal loop.
    static MessageResult answerWith(MessageButtons buttons,
                                    std::function<void(app::MessageDialog*)> act)
    {
        // Has to be arranged before the next call, because that call returns only once the dialog
        // has been answered.
        testsupport::whenModal<app::MessageDialog>(std::move(act));
        return app::ShowMessageDialog(QStringLiteral("Текст"), MessageKind::Warning, buttons);
    }

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, even a failed one, so leftover
    // answers or log entries cannot reach the next test.
    void cleanup() { app::ScriptedAnswers::clear(); }

    // Enter gives the first button's result, and Esc gives Cancel or No where there is one,
    // otherwise Ok. The close box gives Cancel for all three button sets, even for Yes+No, which
    // has no Cancel button.
    void keysAndCloseBoxGiveTheRuleResults_data()
    {
        QTest::addColumn<MessageButtons>("buttons");
        QTest::addColumn<QString>("how");
        QTest::addColumn<MessageResult>("expected");
        const MessageButtons ok = MessageButton::Ok;
        const MessageButtons okCancel = MessageButton::Ok | MessageButton::Cancel;
        const MessageButtons yesNo = MessageButton::Yes | MessageButton::No;
        QTest::newRow("OK, Enter") << ok << "enter" << MessageResult::Ok;
        QTest::newRow("OK, Esc") << ok << "esc" << MessageResult::Ok;
        QTest::newRow("OK, close box") << ok << "close" << MessageResult::Cancel;
        QTest::newRow("OK+Cancel, Enter") << okCancel << "enter" << MessageResult::Ok;
        QTest::newRow("OK+Cancel, Esc") << okCancel << "esc" << MessageResult::Cancel;
        QTest::newRow("OK+Cancel, close box") << okCancel << "close" << MessageResult::Cancel;
        QTest::newRow("Yes+No, Enter") << yesNo << "enter" << MessageResult::Yes;
        QTest::newRow("Yes+No, Esc") << yesNo << "esc" << MessageResult::No;
        QTest::newRow("Yes+No, close box") << yesNo << "close" << MessageResult::Cancel;
        QTest::newRow("Yes+No, Tab then Enter") << yesNo << "tab-enter" << MessageResult::No;
    }

    void keysAndCloseBoxGiveTheRuleResults()
    {
        QFETCH(MessageButtons, buttons);
        QFETCH(QString, how);
        QFETCH(MessageResult, expected);
        const MessageResult result = answerWith(buttons, [how](app::MessageDialog* dialog) {
            // Keys go to the widget that has the focus, so the Enter rows also depend on which
            // button the dialog focuses first.
            QWidget* focused = QApplication::focusWidget();
            if (how == QLatin1String("enter")) {
                QTest::keyClick(focused, Qt::Key_Return);
            } else if (how == QLatin1String("esc")) {
                QTest::keyClick(focused, Qt::Key_Escape);
            } else if (how == QLatin1String("tab-enter")) {
                QTest::keyClick(focused, Qt::Key_Tab);
                // The focus is read again because Tab has moved it. Sending Return to the old
                // widget would press Yes instead of the expected No.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            } else {
                dialog->close(); // what the close box, Alt+F4 and the window menu do
            }
        });
        QCOMPARE(result, expected);
    }

    void dialogShowsTheKindsTitleButtonsInOrderAndFocusOnTheFirst_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<MessageButtons>("buttons");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("warning") << int(MessageKind::Warning) << MessageButtons(MessageButton::Ok)
                                 << "Внимание" << QStringList{"ОК"};
        // The flags are written Cancel first, but OR keeps no order, so the dialog itself must put
        // "ОК" to the left of "Отмена". The confirmation row does the same with No and Yes.
        QTest::newRow("error") << int(MessageKind::Error)
                               << (MessageButton::Cancel | MessageButton::Ok) << "Ошибка"
                               << QStringList{"ОК", "Отмена"};
        QTest::newRow("information")
            << int(MessageKind::Information) << MessageButtons(MessageButton::Ok) << "Информация"
            << QStringList{"ОК"};
        QTest::newRow("confirmation")
            << int(MessageKind::Confirmation) << (MessageButton::No | MessageButton::Yes)
            << "Подтвердите" << QStringList{"&Да", "&Нет"};
    }

    void dialogShowsTheKindsTitleButtonsInOrderAndFocusOnTheFirst()
    {
        QFETCH(int, kind);
        QFETCH(MessageButtons, buttons);
        QFETCH(QString, title);
        QFETCH(QStringList, captions);
        const QString text = QStringLiteral("Вы действительно хотите удалить пользователя?");
        app::MessageDialog dialog(text, MessageKind(kind), buttons);
        // Lays the dialog out without showing it, so that the x() and width() values read below
        // are real positions and sizes.
        dialog.adjustSize();
        QCOMPARE(dialog.windowTitle(), title);
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("text"))->text(), text);
        QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("icon"))->pixmap().isNull());

        // findChildren does not promise left-to-right order, so the buttons are sorted by position
        // before their captions are compared.
        QList<QAbstractButton*> row = dialog.findChildren<QAbstractButton*>();
        std::sort(row.begin(), row.end(),
                  [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        QStringList shown;
        for (QAbstractButton* b : row) {
            shown << b->text();
            QCOMPARE(b->width(), row.front()->width());
        }
        QCOMPARE(shown, captions);

        dialog.show();
        // QApplication::focusWidget() reports a widget only while one of the application's windows
        // is active, so the focus check has to wait for activation.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), row.front());
        dialog.close();
    }

    void longTextWrapsWithinHalfTheScreen()
    {
        // Six characters repeated 200 times make 1200, far too many for one line in half a screen.
        const QString text = QString(QStringLiteral("слово ")).repeated(200);
        app::MessageDialog dialog(text, MessageKind::Information, MessageButton::Ok);
        dialog.adjustSize();
        const int halfScreen = QGuiApplication::primaryScreen()->availableGeometry().width() / 2;
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("text"))->width() <= halfScreen);
        // More than three text lines of height shows that the text was wrapped and not merely cut
        // off at the width limit.
        QVERIFY(dialog.height() > 3 * dialog.fontMetrics().height());
    }

    void scriptedAnswersAreTakenInOrderAndLogged()
    {
        // With answers queued, no modal callback is needed. They are taken first in, first out:
        // the "a" call gets Cancel, the "b" call gets Yes, and the queue is then empty.
        app::ScriptedAnswers::push(MessageResult::Cancel);
        app::ScriptedAnswers::push(MessageResult::Yes);
        QCOMPARE(app::ShowMessageDialog("a", MessageKind::Error,
                                        MessageButton::Ok | MessageButton::Cancel),
                 MessageResult::Cancel);
        QCOMPARE(app::ShowMessageDialog("b", MessageKind::Confirmation,
                                        MessageButton::Yes | MessageButton::No),
                 MessageResult::Yes);
        QVERIFY(app::ScriptedAnswers::isEmpty());
        const auto& shown = app::ScriptedAnswers::shown();
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[0].text, QStringLiteral("a"));
        // The log holds the caption derived from the kind, the same title the real dialog shows
        // for Error.
        QCOMPARE(shown[0].caption, QStringLiteral("Ошибка"));
        QCOMPARE(shown[1].kind, MessageKind::Confirmation);
    }
};

LOVENTAR_TEST_MAIN(TestMessageDialog)
#include "test_messagedialog.moc"
