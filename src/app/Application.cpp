/*
 * Ties the program's life cycle to Qt: the constructor installs hooks through which forms,
 * confirmations and failing controls reach this object, and the destructor takes them out again.
 * An instance gets its slot in owned_ before construction, adopt() fills the slot, and
 * destroyOwned() empties the list from the back. Failures pass through the showFailure() overloads
 * down to the text version, which tries the scripted answers before it opens a box.
 */
#include "app/Application.h"

#include "app/MessageDialog.h"
#include "widgets/Confirmation.h"
#include "widgets/FailureReport.h"
#include "widgets/Form.h"

#include <QFileInfo>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QToolTip>
#include <QWidget>
#include <algorithm>

namespace app {
namespace {

// Hints come up after the mouse has rested for 500 ms.
class HintTimingStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

constexpr int kHintShowMs = 2500;

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    title_ = titleFromExecutable(QCoreApplication::applicationFilePath());
    setApplicationDisplayName(QString());
    setApplicationVersion(QStringLiteral(LOVENTAR_VERSION));
    setStyle(new HintTimingStyle);
    // The first hook reads mainWindow_ at each call, so it can be installed before there is a
    // window.
    widgets::Form::setApplicationHooks(
        [this](const widgets::Form* form) { return form == mainWindow_.data(); },
        [this] { terminate(); });
    // The grids' and navigators' own question goes through the program's dialog.
    widgets::Confirmation::setHandler([](const QString& question) {
        return ShowMessageDialog(question, MessageKind::Confirmation,
                                 MessageButton::Ok | MessageButton::Cancel) == MessageResult::Ok;
    });
    // The controls' failures come here, after the event that caused them.
    widgets::FailureReport::setDisplay(
        [this](const std::exception_ptr& error) { showFailure(error); });
}

Application::~Application()
{
    // The failure display and the form hooks capture this, so they must be gone before the object
    // is.
    widgets::FailureReport::setDisplay({});
    widgets::Confirmation::setHandler({});
    widgets::Form::setApplicationHooks({}, {});
}

// "/opt/LOVENTAR.bin" gives "LOVENTAR.bin", then "LOVENTAR", then "Loventar". The first character
// keeps its case.
QString Application::titleFromExecutable(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

// "Disk full" ends in "l" (108, above 46) and gets the full stop; "Stop!" ends in "!" (33) and
// stays as it is.
QString Application::failureText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

std::size_t Application::reserveSlot()
{
    owned_.emplace_back();
    return owned_.size() - 1;
}

// Later entries move down by one. They belong to instances created inside the failed constructor,
// whose own slot numbers are no longer needed.
void Application::releaseSlot(std::size_t slot)
{
    owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(slot));
}

void Application::adopt(std::size_t slot, QObject* instance)
{
    owned_[slot] = instance;
    // A data module is no widget and is passed over. As mainWindow_ is a QPointer, the next window
    // created takes the role once the old one is destroyed.
    if (!mainWindow_ && instance->isWidgetType()) {
        auto* window = static_cast<QWidget*>(instance);
        window->createWinId();
        mainWindow_ = window;
    }
}

std::vector<QObject*> Application::ownedObjects() const
{
    // An instance destroyed elsewhere leaves a null entry in owned_, which is skipped here.
    std::vector<QObject*> alive;
    for (const QPointer<QObject>& p : owned_)
        if (p)
            alive.push_back(p.data());
    return alive;
}

void Application::guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        showFailure(std::current_exception());
    }
}

void Application::showFailure(const std::exception_ptr& error)
{
    // Rethrowing recovers the exception's real type. The pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        showFailure(e);
    } catch (...) {
        showFailure(QStringLiteral("Unknown error"));
    }
}

void Application::showFailure(const std::exception& error)
{
    showFailure(QString::fromUtf8(error.what()));
}

void Application::showFailure(const QString& message)
{
    // A widget still holding the mouse would keep clicks from the box.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    const QString text = failureText(message);
    MessageResult scripted;
    // The answer itself is ignored, since OK is the one button; taking it still uses it up and
    // records the message.
    if (ScriptedAnswers::take({title_, text, MessageKind::Error, MessageButton::Ok}, scripted))
        return;
    MessageDialog box(title_, text);
    box.run();
}

void Application::terminate()
{
    terminating_ = true;
    quit();
}

void Application::destroyOwned()
{
    // All windows vanish first, so none stays on screen while the others are being destroyed.
    for (const QPointer<QObject>& p : owned_)
        if (p && p->isWidgetType())
            static_cast<QWidget*>(p.data())->hide();
    hintsEnabled_ = false;
    while (!owned_.empty()) {
        // The entry leaves the list before the delete, so a destructor that asks for
        // ownedObjects() does not find its own instance. Deleting a null pointer does nothing.
        QPointer<QObject> newest = owned_.back();
        owned_.pop_back();
        delete newest.data();
    }
    // The application object may run the program once more (tests do).
    terminating_ = false;
    hintsEnabled_ = true;
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // No exception reaches this point: handlers stop their failures at their own
    // edge (guarded, widgets::FailureReport), since Qt's frames cannot be unwound.
    if (event->type() == QEvent::ToolTip && receiver->isWidgetType()) {
        // Hints stay up for a fixed time, whatever the length of their text.
        auto* widget = static_cast<QWidget*>(receiver);
        // Returning true ends the event here, so no hint appears during destroyOwned().
        if (!hintsEnabled_)
            return true;
        if (!widget->toolTip().isEmpty()) {
            const auto* help = static_cast<QHelpEvent*>(event);
            QToolTip::showText(help->globalPos(), widget->toolTip(), widget, {}, kHintShowMs);
            return true;
        }
    }
    return QApplication::notify(receiver, event);
}

} // namespace app
