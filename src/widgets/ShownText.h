#pragma once

#include "db/Field.h"

#include <QString>

namespace widgets {

// How much of a value the controls lay out. Files edited with another tool can hold
// values far longer than their fields (a million characters in an event), and laying
// out such a text on the GUI thread takes minutes; a field of this program never
// holds more than a few hundred. The value itself is never cut by showing it.
inline constexpr int ShownTextLimit = 4096;

// The text a control shows for a value: at most ShownTextLimit units, whole
// characters only.
inline QString shownText(const QString& value)
{
    return value.size() <= ShownTextLimit ? value : db::truncateText(value, ShownTextLimit);
}

} // namespace widgets
