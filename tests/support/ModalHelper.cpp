#include "ModalHelper.h"

#include "app/MessageDialog.h"

#include <QCoreApplication>

namespace testsupport {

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
