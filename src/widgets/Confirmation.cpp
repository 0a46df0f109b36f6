/*
 * Routes a yes/no question to one handler shared by the whole program, or to a plain message box
 * while that handler is empty.
 */
#include "widgets/Confirmation.h"

#include <QApplication>
#include <QMessageBox>

namespace widgets {
namespace {

Confirmation::Handler& installed()
{
    static Confirmation::Handler handler;
    return handler;
}

bool askWithPlainBox(const QString& question)
{
    // Cancel is the default button, so pressing Enter by habit does not confirm.
    return QMessageBox::question(QApplication::activeWindow(), QString(), question,
                                 QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

} // namespace

void Confirmation::setHandler(Handler handler)
{
    installed() = std::move(handler);
}

bool Confirmation::ask(const QString& question)
{
    const Handler& handler = installed();
    return handler ? handler(question) : askWithPlainBox(question);
}

} // namespace widgets
