/*
 * Turns text and drags into Qt key and mouse events that are delivered to the widgets before each
 * function returns. pressKey() and typeText() follow the keyboard focus from event to event, while
 * typeInto() and replaceText() stay with the widget they were given; both ways take key codes from
 * keyFor(). dragSection() builds its own move events, because a header follows the mouse only
 * while a button is held.
 */
#include "UserInput.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

namespace testsupport {
namespace {

// The key a character comes from: digits and Latin letters have their own codes,
// everything else is told by its text alone.
int keyFor(QChar c)
{
    // Qt's digit and letter codes are consecutive: '7' gives Key_0 + 7, and 'c' gives Key_A + 2,
    // which is Key_C.
    if (c.isDigit())
        return Qt::Key_0 + c.digitValue();
    // The limit of 128 keeps out Cyrillic and accented letters, whose distance from 'A' would land
    // on unrelated key codes.
    if (c.isLetter() && c.unicode() < 128)
        return Qt::Key_A + (c.toUpper().unicode() - 'A');
    return Qt::Key_unknown;
}

} // namespace

void pressKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QTest::sendKeyEvent(QTest::Press, QApplication::focusWidget(), Qt::Key(key), text, modifiers);
    // The focus is looked up afresh because the press may have destroyed the widget that took it,
    // and a kept pointer would then dangle.
    if (QWidget* receiver = QApplication::focusWidget() ? QApplication::focusWidget()
                                                        : QApplication::activeWindow())
        QTest::sendKeyEvent(QTest::Release, receiver, Qt::Key(key), text, modifiers);
}

void typeText(const QString& text)
{
    // The first character may open an editor that takes the focus; the following ones then go into
    // it.
    for (const QChar c : text)
        pressKey(keyFor(c), Qt::NoModifier, QString(c));
}

void typeInto(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(keyFor(c)), QString(c), Qt::NoModifier);
}

void replaceText(QLineEdit* edit, const QString& text)
{
    // Real keys make the edit emit textEdited and apply its validator or mask, which setText()
    // would not do in the same way. An empty text leaves the edit empty.
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    typeInto(edit, text);
}

void dragSection(QHeaderView* header, int fromVisual, int toVisual)
{
    QWidget* area = header->viewport();
    // A move names no button of its own; the held left button goes into the buttons state, by
    // which the header knows that a drag is on.
    auto move = [area](const QPoint& at) {
        QMouseEvent event(QEvent::MouseMove, at, area->mapToGlobal(at), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &event);
    };
    const int y = header->height() / 2;
    // Ten pixels into the section, clear of its edge, where a press would resize it instead.
    // Positions and sizes are asked by logical index, hence the conversion from the visual one.
    const QPoint from(header->sectionViewportPosition(header->logicalIndex(fromVisual)) + 10, y);
    const int target = header->logicalIndex(toVisual);
    // Past the middle of the target section, on the side the section moves to.
    const int into = toVisual > fromVisual ? header->sectionSize(target) * 3 / 4
                                           : header->sectionSize(target) / 4;
    // For a target 100 pixels wide at x = 200, a drag to the right ends at 275 and one to the left
    // at 225.
    const QPoint to(header->sectionViewportPosition(target) + into, y);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, from);
    // The first move exceeds Qt's default drag distance of 10 pixels and so starts the drag; the
    // second carries the section to its target, and the release drops it there.
    move(from + QPoint(toVisual > fromVisual ? 20 : -20, 0));
    move(to);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, to);
}

} // namespace testsupport
