#include "ModalHelper.h"

#include "app/MessageDialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace testsupport {
namespace {

void requestActivation(QWidget* window)
{
    // The offscreen platform keeps a hidden window as its focus window, so a window
    // shown again there is never told it is active: it is made the active one directly.
    if (QGuiApplication::focusWindow() == window->windowHandle())
        QApplication::setActiveWindow(window);
    else
        window->activateWindow();
}

// Watches the application's window events until the window it looks for is up and
// active, then acts on it. Each event of interest schedules one look, from the event
// loop, so the action never runs inside the platform's own handling of the activation.
class WindowWatch : public QObject
{
public:
    WindowWatch(std::function<QWidget*()> find, std::function<void(QWidget*)> action,
                const char* what, int timeoutMs)
        : find_(std::move(find)), action_(std::move(action)), what_(what)
    {
        qApp->installEventFilter(this);
        // Not a wait: it only turns a window that never comes up into a failure.
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] { giveUp(); });
        deadline_.start(timeoutMs);
        scheduleLook();
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        Q_UNUSED(object);
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowUnblocked:
        case QEvent::FocusIn:
            scheduleLook();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void scheduleLook()
    {
        if (lookPending_ || finished_)
            return;
        lookPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                lookPending_ = false;
                look();
            },
            Qt::QueuedConnection);
    }

    void look()
    {
        if (finished_)
            return;
        QWidget* window = find_();
        if (!window || !window->isVisible() || QApplication::activePopupWidget())
            return;
        if (QApplication::activeWindow() != window) {
            // Up but without the keyboard: the user clicks on it. Its activation comes
            // back here as an event.
            requestActivation(window);
            return;
        }
        finish();
        action_(window);
        // A check inside the action failed: the flow stops here, not just the action.
        if (QTest::currentTestFailed())
            closeModalWindows();
        deleteLater();
    }

    void giveUp()
    {
        if (finished_)
            return;
        finish();
        QTest::qFail(qPrintable(QStringLiteral("no %1 came up").arg(QLatin1String(what_))),
                     __FILE__, __LINE__);
        closeModalWindows();
        deleteLater();
    }

    void finish()
    {
        finished_ = true;
        qApp->removeEventFilter(this);
        deadline_.stop();
    }

    std::function<QWidget*()> find_;
    std::function<void(QWidget*)> action_;
    const char* what_;
    QTimer deadline_;
    bool lookPending_ = false;
    bool finished_ = false;
};

} // namespace

namespace detail {

void actWhenUp(std::function<QWidget*()> find, std::function<void(QWidget*)> action,
               const char* what, int timeoutMs)
{
    new WindowWatch(std::move(find), std::move(action), what, timeoutMs);
}

} // namespace detail

bool activate(QWidget* window)
{
    if (!window || !window->isVisible())
        return false;
    requestActivation(window);
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; },
                           kWindowDeadlineMs);
}

void whenActive(QWidget* window, std::function<void()> action, int timeoutMs)
{
    const QPointer<QWidget> target(window);
    detail::actWhenUp(
        [target]() -> QWidget* {
            // A modal window blocks it: the user deals with that one first.
            QWidget* modal = QApplication::activeModalWidget();
            return modal && modal != target ? nullptr : target.data();
        },
        [action](QWidget*) { action(); }, window ? window->metaObject()->className() : "window",
        timeoutMs);
}

void closeModalWindows()
{
    // Every modal loop ends once control comes back to it; closing gives each its
    // Cancel.
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QWidget* w = *it;
        if (w->isVisible() && w->isModal())
            w->close();
    }
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QStringList shownTexts()
{
    QStringList texts;
    for (const app::ShownMessage& m : app::ScriptedAnswers::shown())
        texts << m.text;
    return texts;
}

} // namespace testsupport
