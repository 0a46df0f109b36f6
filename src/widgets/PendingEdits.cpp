/*
 * Keeps one process-wide list of controls with their two callbacks. handOver walks it and calls
 * those whose boundSource gives the asked source at that moment.
 */
#include "widgets/PendingEdits.h"

#include <QObject>
#include <algorithm>
#include <vector>

namespace widgets {
namespace {

struct Entry
{
    QObject* control;
    std::function<db::DataSource*()> boundSource;
    std::function<void()> handOver;
};

std::vector<Entry>& entries()
{
    static std::vector<Entry> list;
    return list;
}

} // namespace

void PendingEdits::add(QObject* control, std::function<db::DataSource*()> boundSource,
                       std::function<void()> handOver)
{
    // Registering again replaces the earlier entry, so a control is not asked twice.
    remove(control);
    entries().push_back({control, std::move(boundSource), std::move(handOver)});
    // By the time destroyed is emitted the control is partly torn down; the pointer serves only as
    // a key to compare.
    QObject::connect(control, &QObject::destroyed, [control] { remove(control); });
}

void PendingEdits::remove(QObject* control)
{
    auto& list = entries();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [control](const Entry& e) { return e.control == control; }),
               list.end());
}

void PendingEdits::handOver(const db::DataSource* source)
{
    if (!source)
        return;
    // A copy: a control's hand-over may end up registering or removing controls.
    const std::vector<Entry> list = entries();
    // A hand-over that throws leaves the loop: controls later in the list are not asked, and the
    // caller gets the error.
    for (const Entry& e : list)
        if (e.boundSource() == source)
            e.handOver();
}

} // namespace widgets
