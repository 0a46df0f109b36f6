/*
 * Keeps a query's parameters in a vector and finds them by name without regard to case, so adding
 * a known name again changes nothing.
 */
#include "db/Params.h"

#include "db/Error.h"
#include "db/SqlText.h"

namespace db {

Param* Params::findParam(const QString& name)
{
    // The returned pointer goes stale once add() grows the vector.
    for (Param& p : items_)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

Param& Params::paramByName(const QString& name)
{
    if (Param* p = findParam(name))
        return *p;
    throw Error(QStringLiteral("Parameter '%1' not found").arg(name).toStdString());
}

void Params::add(const QString& name)
{
    if (!findParam(name))
        items_.push_back(Param{name, QVariant()});
}

std::vector<QString> Params::parsePlaceholders(const QString& sql)
{
    return sqltext::placeholders(sql);
}

} // namespace db
