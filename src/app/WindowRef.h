#pragma once

#include <QPointer>
#include <cstddef>

namespace app {

// An application-wide window reference (MainForm, RegForm, ...): it names the most
// recently created instance of its class. The application object points it at the
// instance before the instance's construction runs, so a creation handler can reach
// its own window through it; once constructed, the instance is followed by a guarded
// pointer, so a window that freed itself on closing leaves a null reference, never a
// dangling one.
template <class T> class WindowRef
{
public:
    WindowRef() = default;
    WindowRef(const WindowRef&) = delete;
    WindowRef& operator=(const WindowRef&) = delete;

    T* get() const { return constructing_ ? constructing_ : alive_.data(); }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

    // A window built elsewhere (a benchmark's own) or nullptr.
    WindowRef& operator=(T* constructed)
    {
        constructing_ = nullptr;
        alive_ = constructed;
        return *this;
    }
    WindowRef& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

    // For the application object: the instance's memory, before its construction.
    void pointAt(T* memory)
    {
        constructing_ = memory;
        alive_.clear();
    }
    // Its construction is done. A newer instance created meanwhile (a login dialog's
    // retry) keeps the reference.
    void constructed(T* instance)
    {
        if (constructing_ == instance)
            *this = instance;
    }

private:
    T* constructing_ = nullptr;
    QPointer<T> alive_;
};

} // namespace app
