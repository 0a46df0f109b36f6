#pragma once

namespace widgets {

// What a screen reader hears of the program's windows and controls, where Qt's own
// accessibility interfaces fall short: a form (a plain QWidget to Qt, "filler" on
// the accessibility bus) reports itself as a dialog or a frame, as QDialog and
// QMainWindow do; a combo box given an accessible name is called by it (on Linux Qt
// calls every combo box by its current text, which says nothing of what it is for).
// Installs the interfaces once; any later call does nothing.
void installAccessibility();

} // namespace widgets
