/*
 * Runs a top-level window's showing and closing. showModal pumps events itself until a handler or
 * closeEvent stores a modal result; endModalIfResult then lets formClose keep, hide or free the
 * window. A modeless close is settled in closeEvent, which asks formClose and then the hooks for
 * the main window. modalDepth_ tells the two paths apart.
 */
#include "widgets/Form.h"

#include "widgets/Accessibility.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <stdexcept>

namespace widgets {
namespace {
// Shared by all forms. Both are empty until setApplicationHooks runs, so closeEvent tests each
// before calling it.
struct Hooks
{
    std::function<bool(const Form*)> isMainWindow;
    std::function<void()> terminate;
};

Hooks& hooks()
{
    static Hooks h;
    return h;
}

} // namespace

Form::Form(QWidget* parent) : QWidget(parent, Qt::Window)
{
    installAccessibility();
}

Form::~Form() = default;

void Form::setApplicationHooks(std::function<bool(const Form*)> isMainWindow,
                               std::function<void()> terminate)
{
    hooks().isMainWindow = std::move(isMainWindow);
    hooks().terminate = std::move(terminate);
}

void Form::setDesignSize(int outerWidth, int outerHeight, int clientWidth, int clientHeight)
{
    // Only the difference is kept: a design of 408 outer and 400 client gives 8, and outerWidth()
    // then says 508 once the client is 500 wide.
    frameWidth_ = outerWidth - clientWidth;
    frameHeight_ = outerHeight - clientHeight;
    resize(clientWidth, clientHeight);
}

int Form::outerWidth() const
{
    return width() + frameWidth_;
}

void Form::useDesignFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(11);
    setFont(font);
}

void Form::centreOnScreen()
{
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void Form::centreOver(const QWidget* other)
{
    if (!other) {
        centreOnScreen();
        return;
    }
    const QRect area = other->frameGeometry();
    move(area.center() - rect().center());
}

void Form::showModeless()
{
    show();
    raise();
    activateWindow();
}

int Form::showModal()
{
    if (isVisible())
        throw std::runtime_error("Cannot make a visible window modal");
    // A result left from an earlier showing would end this one after its first event.
    modalResult_ = mrNone;
    // Set before show(), because Qt applies a change of modality only when the window is next
    // shown.
    setWindowModality(Qt::ApplicationModal);
    ++modalDepth_;
    show();
    raise();
    activateWindow();

    // A hand-run loop rather than QEventLoop::exec(): the result is looked at only
    // between two events of this loop, so a handler that set it and then runs
    // nested windows of its own finishes before this window closes.
    QPointer<Form> self(this);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // An event may have deleted this form; from here on no member may be touched, so the
        // answer is a constant.
        if (!self)
            return mrCancel;
        if (modalResult_ != mrNone && endModalIfResult())
            break;
    }
    const int result = modalResult_;
    if (closingModal_) {
        closingModal_ = false;
        deleteLater();
    }
    return result;
}

bool Form::endModalIfResult()
{
    CloseAction action = CloseAction::Hide;
    formClose(action);
    // Clearing the result sends showModal back to waiting; otherwise the close handler would be
    // asked again after every event.
    if (action == CloseAction::None) {
        modalResult_ = mrNone;
        return false;
    }
    --modalDepth_;
    hide();
    setWindowModality(Qt::NonModal);
    // Only Free is remembered, for showModal to delete the form after reading its result; Minimize
    // ends a modal showing as Hide does.
    closingModal_ = action == CloseAction::Free;
    return true;
}

void Form::setModalResult(int result)
{
    modalResult_ = result;
}

void Form::formClose(CloseAction&) {}

void Form::closeEvent(QCloseEvent* event)
{
    if (modalDepth_ > 0) {
        // Closing a modally shown window is a Cancel; the modal loop then runs the
        // close handler and ends the showing.
        modalResult_ = mrCancel;
        // Ignored so that the window stays visible until the loop has asked formClose.
        event->ignore();
        return;
    }
    CloseAction action = CloseAction::Hide;
    formClose(action);
    switch (action) {
    case CloseAction::None:
        event->ignore();
        return;
    case CloseAction::Hide:
    case CloseAction::Minimize:
    case CloseAction::Free:
        break;
    }
    // Asked after None has returned, so a main window can still refuse to close; any other action
    // ends the program and the window itself is left as it is.
    if (hooks().isMainWindow && hooks().isMainWindow(this)) {
        event->ignore();
        if (hooks().terminate)
            hooks().terminate();
        return;
    }
    switch (action) {
    case CloseAction::Hide:
        event->accept();
        break;
    case CloseAction::Minimize:
        event->ignore();
        showMinimized();
        break;
    case CloseAction::Free:
        event->accept();
        // Deferred, since Qt is still delivering the close event to this object.
        deleteLater();
        break;
    case CloseAction::None:
        break;
    }
}

} // namespace widgets
