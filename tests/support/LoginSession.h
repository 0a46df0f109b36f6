#pragma once

// For the tests of the program's own units: it reads the data module and the main
// window, so only test programs that link them may include it.

#include "data/DatMd.h"
#include "db/Query.h"
#include "db/Table.h"
#include "forms/Main.h"

#include <QString>
#include <QStringList>

namespace testsupport {

// The journal query: "closed", or "open[login|login|...]" with each row's user.
inline QString journalState()
{
    db::Dataset& query = *DataModul->QueryZur;
    if (!query.isActive())
        return QStringLiteral("closed");
    QStringList logins;
    const int column = query.fieldByName(QStringLiteral("users_login")).index();
    for (int row = 0; row < query.recordCount(); ++row)
        logins << query.valueAt(row, column).toString();
    return QStringLiteral("open[") + logins.join(QLatin1Char('|')) + QLatin1Char(']');
}

// Everything a login may change, in one line, so a failure shows the whole picture.
inline QString session()
{
    return QStringLiteral("login=[%1] caption=[%2] journal=%3 users=%4")
        .arg(CurrentLogin, MainForm->windowTitle(), journalState(),
             DataModul->TableUsers->isActive() ? QStringLiteral("open") : QStringLiteral("closed"));
}

// The session once the user is logged in with a journal holding only their own rows.
inline QString loggedInSession(const QString& login)
{
    return QStringLiteral("login=[%1] caption=[Журнал %1] journal=open[%1] users=closed")
        .arg(login);
}

} // namespace testsupport
