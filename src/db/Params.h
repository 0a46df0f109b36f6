#pragma once

#include <QString>
#include <QVariant>
#include <vector>

namespace db {

struct Param
{
    QString name;
    QVariant value; // invalid QVariant: no value set (binds as NULL)
};

// The named parameters of a query, in the order of their first placeholder.
class Params
{
public:
    int count() const { return static_cast<int>(items_.size()); }
    bool isEmpty() const { return items_.empty(); }
    const Param& at(int i) const { return items_.at(static_cast<size_t>(i)); }
    Param* findParam(const QString& name);
    // Throws db::Error "Parameter '<name>' not found" when absent.
    Param& paramByName(const QString& name);
    void clear() { items_.clear(); }
    void add(const QString& name);

    // Placeholders ":name" in an SQL text, skipping string literals, quoted
    // identifiers and comments; "::" is not a placeholder. Each name once.
    static std::vector<QString> parsePlaceholders(const QString& sql);

private:
    std::vector<Param> items_;
};

} // namespace db
