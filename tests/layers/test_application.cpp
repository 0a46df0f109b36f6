/*
 * Checks how the application object creates, owns and destroys its objects, how Form closes and
 * runs modally, and how failures reach the message display. Message boxes are answered from
 * ScriptedAnswers, so an answer is pushed before the step that shows one, and the texts shown are
 * read back afterwards. The objects made by create() are reached through global pointers, and the
 * Logged ones write their names to a shared log as they die. The tests share one application
 * object, so what a test leaves owned is seen by the next.
 */
#include "ModalHelper.h"
#include "TestMain.h"
#include "app/Application.h"
#include "app/MessageDialog.h"
#include "widgets/FailureReport.h"
#include "widgets/Form.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

using widgets::CloseAction;
using widgets::Form;

namespace {

std::vector<QString>& destructionLog()
{
    static std::vector<QString> log;
    return log;
}

// Records its own destruction, so the shutdown order can be read back.
template <class Base> class Logged : public Base
{
public:
    explicit Logged(QString name) : name_(std::move(name)) {}
    // Runs after the derived class's destructor and before Base's, so each derived class is logged
    // without code of its own.
    ~Logged() override { destructionLog().push_back(name_); }

private:
    QString name_;
};

class ModuleA : public Logged<QObject>
{
public:
    ModuleA() : Logged(QStringLiteral("module")) {}
};
ModuleA* ModuleRef = nullptr;

class FirstWindow : public Logged<Form>
{
public:
    FirstWindow() : Logged(QStringLiteral("first")) {}
};
FirstWindow* FirstRef = nullptr;

class SecondWindow : public Logged<Form>
{
public:
    SecondWindow() : Logged(QStringLiteral("second")) {}
};
SecondWindow* SecondRef = nullptr;

// Sees its own reference during construction and in its creation handler.
class SelfAware : public Form
{
public:
    SelfAware();
    void onCreate();
    bool referenceSetInConstructor = false;
    bool handlerRan = false;
};
SelfAware* SelfAwareRef = nullptr;
SelfAware::SelfAware()
{
    // True only if create() stored the pointer before the constructor body ran.
    referenceSetInConstructor = SelfAwareRef == this;
}
void SelfAware::onCreate()
{
    handlerRan = true;
    // Thrown after handlerRan is set, so the test can tell a handler that failed from one that was
    // not called.
    throw std::runtime_error("handler failed");
}

// Creates another instance while it is itself being constructed, like a login
// dialog whose creation runs a retry.
class Nested : public Logged<QObject>
{
public:
    Nested() : Logged(QStringLiteral("nested")) {}
};
Nested* NestedRef = nullptr;

class Outer : public Logged<QObject>
{
public:
    // Nested is complete before Outer is, although Outer's creation began earlier.
    Outer() : Logged(QStringLiteral("outer")) { app::Application::instance()->create(NestedRef); }
};
Outer* OuterRef = nullptr;

class Refuses : public Form
{
public:
    Refuses() { throw std::runtime_error("cannot build"); }
};
Refuses* RefusesRef = nullptr;

class Closing : public Form
{
    Q_OBJECT

public:
    CloseAction action = CloseAction::Hide;

protected:
    // Replaces the in-out default with the action the test chose, on the modal and the modeless
    // path alike.
    void formClose(CloseAction& a) override { a = action; }
};

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private:
    app::Application* application() { return app::Application::instance(); }

private Q_SLOTS:
    // Qt Test calls this after each test and each data row, so the log compared in one test holds
    // no names from another.
    void cleanup()
    {
        app::ScriptedAnswers::clear();
        destructionLog().clear();
    }

    void titleComesFromTheExecutableName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/opt/duty/loventar"
                               << "loventar";
        // With the next rows this fixes the rule: the name is cut at its first dot, the first
        // letter stays as it is and the rest goes to lower case. LOVENTAR.EXE gives Loventar,
        // while dUTY gives duty.
        QTest::newRow("capitals") << "/opt/duty/LOVENTAR.EXE"
                                  << "Loventar";
        QTest::newRow("several dots") << "/opt/duty/Duty.Journal.bin"
                                      << "Duty";
        QTest::newRow("mixed case") << "/opt/duty/dUTY"
                                    << "duty";
        QTest::newRow("one letter") << "/opt/X.exe"
                                    << "X";
    }

    void titleComesFromTheExecutableName()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(app::Application::titleFromExecutable(path), title);
    }

    void failureTextGetsAFullStopOnlyAfterHigherCodes_data()
    {
        // The last character's code decides, not whether it ends a sentence. The 4 of "code 14" is
        // 52, the colon 58 and the question mark 63, all above the full stop's 46, so a stop is
        // added. The exclamation mark (33), the parenthesis (41) and the blank (32) lie below it
        // and get none.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Table not found"
                                << "Table not found.";
        QTest::newRow("cyrillic letter") << "Ошибка открытия таблицы"
                                         << "Ошибка открытия таблицы.";
        QTest::newRow("digit") << "code 14"
                               << "code 14.";
        QTest::newRow("question mark") << "why?"
                                       << "why?.";
        QTest::newRow("colon") << "reason:"
                               << "reason:.";
        QTest::newRow("exclamation") << "Stop!"
                                     << "Stop!";
        QTest::newRow("parenthesis") << "(busy)"
                                     << "(busy)";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("blank") << "trailing "
                               << "trailing ";
        // There is no last character to look at, and the text must stay empty.
        QTest::newRow("empty") << ""
                               << "";
    }

    void failureTextGetsAFullStopOnlyAfterHigherCodes()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(app::Application::failureText(message), shown);
    }

    void creationSetsTheReferenceFirstAndKeepsAnInstanceWhoseHandlerFailed()
    {
        // Meant for the message that the failing onCreate brings up inside create().
        app::ScriptedAnswers::push(app::MessageResult::Ok);
        SelfAware* made = application()->create(SelfAwareRef);
        QCOMPARE(SelfAwareRef, made);
        QVERIFY(made->referenceSetInConstructor);
        QVERIFY(made->handlerRan);
        const auto& shown = app::ScriptedAnswers::shown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].text, QStringLiteral("handler failed."));
        QCOMPARE(shown[0].caption, application()->title());
        // The failure came after construction, so the object must stay owned and the reference
        // must stay set.
        const auto owned = application()->ownedObjects();
        QVERIFY(std::find(owned.begin(), owned.end(), made) != owned.end());
        // Deleted by hand so that it is no longer the main window when a later test creates its
        // own first window.
        delete made;
    }

    void failedConstructionEmptiesTheReferenceAndPassesTheErrorOn()
    {
        // A non-null value that is never dereferenced: finding nullptr afterwards proves that
        // create() emptied the reference, not that it was empty from the start.
        RefusesRef = reinterpret_cast<Refuses*>(this);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, application()->create(RefusesRef));
        QCOMPARE(RefusesRef, nullptr);
    }

    void firstWindowIsMainAndShutdownDestroysNewestFirst()
    {
        // Runs after the tests above, whose windows were deleted: the first window of
        // this process is SelfAware's, so use a fresh look at the main window rule.
        application()->create(ModuleRef);
        // The module created before it is no window, so this one becomes the main window although
        // it is the second object made.
        application()->create(FirstRef);
        application()->create(SecondRef);
        QCOMPARE(application()->mainWindow(), FirstRef);
        FirstRef->close(); // closing the main window ends the program
        QVERIFY(application()->isTerminating());
        application()->destroyOwned();
        // Exactly the reverse of creation: module, first, second.
        QCOMPARE(destructionLog(), (std::vector<QString>{"second", "first", "module"}));
        QVERIFY(application()->ownedObjects().empty());
    }

    void instanceCreatedDuringAnothersConstructionIsDestroyedFirst()
    {
        application()->create(OuterRef);
        application()->destroyOwned();
        // Construction ended in the order nested, outer, so destroying by reversed completion
        // would give outer first. The expected order follows the start of creation instead: Outer
        // began first and goes last.
        QCOMPARE(destructionLog(), (std::vector<QString>{"nested", "outer"}));
    }

    void visibleWindowCannotBeShownModally()
    {
        Form form;
        form.show();
        try {
            form.showModal();
            QFAIL("a visible window was shown modally");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Cannot make a visible window modal"));
        }
    }

    void modelessCloseActions_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("alive");
        // The columns are the action, then whether the window is still visible, then whether the
        // object still exists.
        QTest::newRow("none keeps it open") << int(CloseAction::None) << true << true;
        QTest::newRow("hide") << int(CloseAction::Hide) << false << true;
        QTest::newRow("free releases it") << int(CloseAction::Free) << false << false;
    }

    void modelessCloseActions()
    {
        QFETCH(int, action);
        QFETCH(bool, visible);
        QFETCH(bool, alive);
        // Turns null when the form is deleted, which is how the Free row is recognised without
        // touching a dead object.
        QPointer<Closing> form = new Closing;
        form->action = CloseAction(action);
        form->showModeless();
        form->close();
        // No event loop runs here, so the deletion that deleteLater() posted has to be delivered
        // by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(bool(form), alive);
        // Hide and None leave the object alive, and the test must then delete it; visibility can
        // be checked only in these cases.
        if (form) {
            QCOMPARE(form->isVisible(), visible);
            delete form.data();
        }
    }

    void resultSetByAHandlerEndsTheShowingOnlyAfterItsNestedWindowsClosed()
    {
        Form outer;
        auto* button = new QPushButton(&outer);
        bool innerClosedFirst = false;
        QObject::connect(button, &QPushButton::clicked, &outer, [&] {
            // Set before the nested showing on purpose: if the result were acted on at once, outer
            // would vanish while inner is open.
            outer.setModalResult(widgets::mrOk);
            Form inner;
            testsupport::whenModal<Form>([&](Form* w) {
                QCOMPARE(w, &inner);
                QVERIFY(outer.isVisible());
                w->close();
            });
            // Runs its own loop inside this click handler. The loop of outer is still waiting for
            // the same click to finish, so it cannot look at its result yet.
            inner.showModal();
            // Read after inner has closed and before the handler returns; outer must still be
            // visible at this point.
            innerClosedFirst = outer.isVisible();
        });
        // Arranged beforehand, because showModal() does not return until the click has been
        // handled.
        testsupport::whenModal<Form>(
            [button](Form*) { QTest::mouseClick(button, Qt::LeftButton); });
        QCOMPARE(outer.showModal(), int(widgets::mrOk));
        QVERIFY(innerClosedFirst);
        QVERIFY(!outer.isVisible());
    }

    // The first close stores mrCancel, formClose answers None and the result goes back to mrNone,
    // so the loop goes on. The second close comes with Hide and ends the showing with mrCancel.
    void closeHandlerReturningNoneKeepsAModalWindowOpen()
    {
        Closing form;
        form.action = CloseAction::None;
        int closes = 0;
        // Declared apart from its value because the function passes itself on for the second
        // close.
        std::function<void(Closing*)> closeIt;
        closeIt = [&](Closing* w) {
            ++closes;
            if (closes == 2)
                w->action = CloseAction::Hide;
            w->close();
            // Arranged again only after the first close; after the second the window is about to
            // go.
            if (closes < 2)
                testsupport::whenModal<Closing>(closeIt);
        };
        testsupport::whenModal<Closing>(closeIt);
        QCOMPARE(form.showModal(), int(widgets::mrCancel));
        QCOMPARE(closes, 2);
    }

    void aHandlerFailingInANestedModalLoopReachesTheFailureDisplayAndTheProgramGoesOn()
    {
        Form outer;
        auto* thrower = new QPushButton(&outer);
        // The handler's edge stops its failure: nothing unwinds through Qt's frames.
        QObject::connect(thrower, &QPushButton::clicked, &outer, [this] {
            application()->guarded(
                [] { throw std::runtime_error("Cannot perform this operation"); });
        });
        // The error message opens while outer is shown modally and needs its answer ready by then.
        app::ScriptedAnswers::push(app::MessageResult::Ok);
        testsupport::whenModal<Form>([thrower](Form* w) {
            QTest::mouseClick(thrower, Qt::LeftButton);
            QVERIFY(w->isVisible()); // the window survived the error
            // Closing without a result set gives the mrCancel expected below.
            w->close();
        });
        QCOMPARE(outer.showModal(), int(widgets::mrCancel));
        const auto& shown = app::ScriptedAnswers::shown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].text, QStringLiteral("Cannot perform this operation."));
        QCOMPARE(shown[0].kind, app::MessageKind::Error);
    }

    void aControlsFailureReachesTheDisplayAfterItsEventOnce()
    {
        // A control reports what failed in its handler; the display comes once the
        // event is over, and a second failure of the same control meanwhile is not
        // shown twice.
        QPushButton control;
        bool displayedDuringTheEvent = false;
        QObject::connect(&control, &QPushButton::clicked, &control, [&] {
            widgets::FailureReport::guard(
                &control, [] { throw std::runtime_error("Row cannot be located"); });
            // The first report is still queued when this one arrives for the same control, so it
            // is dropped and "again" must not appear.
            widgets::FailureReport::guard(&control, [] { throw std::runtime_error("again"); });
            displayedDuringTheEvent = !app::ScriptedAnswers::shown().empty();
        });
        app::ScriptedAnswers::push(app::MessageResult::Ok);
        // click() runs the handler before it returns, so the flag is already settled on the next
        // line.
        control.click();
        QVERIFY(!displayedDuringTheEvent);
        // Keeps processing events while it waits, which lets the queued report run.
        QTRY_COMPARE(app::ScriptedAnswers::shown().size(), size_t(1));
        QCOMPARE(app::ScriptedAnswers::shown()[0].text, QStringLiteral("Row cannot be located."));
        QCOMPARE(app::ScriptedAnswers::shown()[0].caption, application()->title());
        // Reported once more after that, it is shown again.
        app::ScriptedAnswers::push(app::MessageResult::Ok);
        // An int is no std::exception, so there is no message to take and the general text is
        // expected. That it shows at all proves the control's earlier entry was cleared.
        widgets::FailureReport::guard(&control, [] { throw 42; });
        QTRY_COMPARE(app::ScriptedAnswers::shown().size(), size_t(2));
        QCOMPARE(app::ScriptedAnswers::shown()[1].text, QStringLiteral("Unknown error."));
    }
};

LOVENTAR_TEST_MAIN(TestApplication)
#include "test_application.moc"
