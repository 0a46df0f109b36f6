#pragma once

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <functional>

// Acting on windows as a user would: only once the window is up and has the keyboard.
//
// whenModal<T>(action) acts on the modal window of type T that is up next (a nested
// flow's window is up, modal, once the action that opens it runs its loop);
// whenActive(window, action) on a given window.
// Both wait for events, not for time: the action runs from the event loop (a nested
// modal one, for a modal window) right after the window has been shown and become the
// active window, so keys typed in the action go where a user's would. Nested flows (a
// dialog that opens a message that opens a form) are walked one step at a time by
// calling whenModal again inside an action.
//
// Failing loudly: when the window does not come up before the deadline, the test fails
// and every modal window is closed so the test ends instead of hanging; the action never
// runs on a window that is not up. When a check inside the action fails, the modal
// windows are closed too, so the whole flow stops, not just the action.
namespace testsupport {

namespace detail {
void actWhenUp(std::function<QWidget*()> find, std::function<void(QWidget*)> action,
               const char* what, int timeoutMs);
} // namespace detail

constexpr int kWindowDeadlineMs = 60000;

template <class T> void whenModal(std::function<void(T*)> action, int timeoutMs = kWindowDeadlineMs)
{
    detail::actWhenUp(
        []() -> QWidget* { return qobject_cast<T*>(QApplication::activeModalWidget()); },
        [action](QWidget* w) { action(static_cast<T*>(w)); }, T::staticMetaObject.className(),
        timeoutMs);
}

// Runs the action once the window is up, active, and no other modal window blocks it.
void whenActive(QWidget* window, std::function<void()> action, int timeoutMs = kWindowDeadlineMs);

// The user turns to a window that is up: makes it the active one and returns whether it
// became so (the wait is for that event, bounded by the deadline).
bool activate(QWidget* window);

// Closes every modal window still up, innermost first: a flow that went wrong ends.
void closeModalWindows();

// Lets queued reports run and windows closed with deferred deletion go, so a test
// sees what a user would see once the program is idle again.
void settle();

// The texts of the messages shown through the scripted answers so far, in order.
QStringList shownTexts();

} // namespace testsupport
