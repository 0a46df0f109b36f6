#pragma once

#include "app/WindowRef.h"

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <new>
#include <vector>

namespace app {

// The application object. It owns every window and the data module created through
// it, knows the main window, and owns the program's one failure display. Failures
// never unwind through Qt's frames: a handler runs through guarded(), which shows
// what it throws, and the controls hand theirs over through widgets::FailureReport.
class Application : public QApplication
{
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;

    static Application* instance()
    {
        return static_cast<Application*>(QCoreApplication::instance());
    }

    // Creates an instance through the application object:
    //   1. allocate; 2. point the reference at it before any construction runs;
    //   3. construct (and run its creation handler, T::onCreate(), when it has one);
    //   4. on a failed construction empty the reference and rethrow;
    //   5. the first window created becomes the main window.
    // An exception escaping the creation handler is shown by the failure display and
    // the instance is kept.
    template <class T> T* create(T*& reference)
    {
        return createInstance<T>([&reference](T* p) { reference = p; }, [](T*) {});
    }
    template <class T> T* create(WindowRef<T>& reference)
    {
        return createInstance<T>([&reference](T* p) { reference.pointAt(p); },
                                 [&reference](T* p) { reference.constructed(p); });
    }

    // Runs a handler; an exception escaping it goes to the failure display. Every
    // handler that Qt calls and that can fail runs through here.
    void guarded(const std::function<void()>& handler);

    QWidget* mainWindow() const { return mainWindow_; }
    // Every instance that is still alive, oldest first.
    std::vector<QObject*> ownedObjects() const;

    // Shows an error in the failure display.
    void showFailure(const std::exception& error);
    void showFailure(const std::exception_ptr& error);
    void showFailure(const QString& message);

    // Closing the main window asks for this: the event loop ends.
    void terminate();
    bool isTerminating() const { return terminating_; }

    // Hides every owned window, switches hints off and destroys every owned
    // instance, newest first. Then CurrentLogin is emptied by the caller.
    void destroyOwned();

    bool notify(QObject* receiver, QEvent* event) override;

    // The title rule: the executable's file name without its folder, cut at its
    // first full stop, every character after the first in lower case.
    static QString titleFromExecutable(const QString& path);
    // The failure display's text rule: a full stop is appended when the message is
    // not empty and its last character's code is greater than that of ".".
    static QString failureText(const QString& message);

    QString title() const { return title_; }

private:
    template <class T, class PointAt, class Constructed>
    T* createInstance(PointAt pointAt, Constructed constructed)
    {
        void* memory = ::operator new(sizeof(T));
        pointAt(static_cast<T*>(memory));
        // The place in the ownership order is taken now: an instance whose
        // construction creates others (the login dialog's retries) is older than them.
        const std::size_t slot = reserveSlot();
        T* instance = nullptr;
        try {
            instance = ::new (memory) T();
        } catch (...) {
            pointAt(nullptr);
            releaseSlot(slot);
            ::operator delete(memory);
            throw;
        }
        constructed(instance);
        adopt(slot, instance);
        if constexpr (requires(T & t) { t.onCreate(); })
            guarded([instance] { instance->onCreate(); });
        return instance;
    }

    std::size_t reserveSlot();
    void releaseSlot(std::size_t slot);
    void adopt(std::size_t slot, QObject* instance);

    std::vector<QPointer<QObject>> owned_;
    QPointer<QWidget> mainWindow_;
    QString title_;
    bool terminating_ = false;
    bool hintsEnabled_ = true;
};

} // namespace app
