#pragma once

#include <functional>

class QObject;

namespace db {
class DataSource;
}

namespace widgets {

// Controls that may hold typed text not yet handed to their field (a grid's open cell
// editor). An operation started elsewhere on the same data source, such as a
// navigator button that moves, posts or refreshes, first asks them to hand it over,
// as a post itself does through aboutToPost. A control refuses by throwing, and the
// operation does not happen.
class PendingEdits
{
public:
    // Registers a control until it is destroyed. boundSource tells which data source
    // the control shows at the moment of asking.
    static void add(QObject* control, std::function<db::DataSource*()> boundSource,
                    std::function<void()> handOver);
    static void remove(QObject* control);
    // Asks every control bound to the source to hand over its text.
    static void handOver(const db::DataSource* source);
};

} // namespace widgets
