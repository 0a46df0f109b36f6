#pragma once

#include <QString>
#include <Qt>

class QHeaderView;
class QLineEdit;
class QWidget;

// Keyboard and mouse input the way a user gives it, for tests that drive real widgets.
namespace testsupport {

// Presses and releases a key at the keyboard. Each goes to whatever has the focus at
// that moment: a press may move the focus (into a cell editor, say) and then its
// release goes there. When the press closed the window that had the focus, the release
// goes to the active window, or nowhere if none is left.
void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              const QString& text = QString());

// Types text at the focus, one key per character (Cyrillic included). Digits and
// Latin letters come with their own key codes, as from a real keyboard.
void typeText(const QString& text);

// Types text straight into one widget, whether it has the focus or not (a box in a
// window that is not the active one, say).
void typeInto(QWidget* widget, const QString& text);

// Replaces what a line edit holds, as a user does: clicks into it, selects all, deletes
// it, then types the new text.
void replaceText(QLineEdit* edit, const QString& text);

// Drags a header section with the mouse from one visual position to another.
void dragSection(QHeaderView* header, int fromVisual, int toVisual);

} // namespace testsupport
