#pragma once

#include <QString>
#include <functional>

namespace widgets {

// The question the data-aware controls ask before they delete a row. The controls
// know no message dialog of their own: the application installs the one it shows,
// and until it does a plain OK/Cancel box asks.
class Confirmation
{
public:
    // True means "go ahead". An empty handler restores the plain box.
    using Handler = std::function<bool(const QString& question)>;

    static void setHandler(Handler handler);
    static bool ask(const QString& question);
};

} // namespace widgets
