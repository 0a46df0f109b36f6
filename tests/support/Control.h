#pragma once

#include <QWidget>
#include <QtGlobal>

namespace testsupport {

// A form's control by its name, as the form's layout gives it. A missing one stops the
// test at once, naming it, rather than failing later on a null pointer.
template <class T> T* control(const QWidget* form, const char* name)
{
    T* found = form->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

} // namespace testsupport
