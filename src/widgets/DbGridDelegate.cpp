#include "widgets/DbGridDelegate.h"

#include "widgets/DbGrid.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace widgets {

DbGridDelegate::DbGridDelegate(DbGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* DbGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    Q_UNUSED(option);
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setAlignment(Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()) &
                         Qt::AlignHorizontal_Mask);
    grid_->prepareEditor(editor, index);
    return editor;
}

void DbGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line)
        return;
    // The field changed under an open editor (a stamp, a hand-over): the editor shows
    // the field's value, unless it already shows that very text.
    const QString text = grid_->editText(index);
    if (line->text() != text)
        line->setText(text);
}

void DbGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                  const QModelIndex& index) const
{
    Q_UNUSED(model);
    Q_UNUSED(index);
    grid_->commitFromEditor(editor);
}

bool DbGridDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (editor) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            grid_->notePress(key);
            if (grid_->isGridKey(key)) {
                grid_->handleGridKey(key);
                return true;
            }
            // Before the item delegate takes Ctrl+Tab for a plain Tab to the next cell.
            if (grid_->leaveByControlTab(key))
                return true;
        } else if (event->type() == QEvent::KeyRelease) {
            // The line edit keeps its key releases to itself: the grid reports them.
            grid_->reportKeyUp(static_cast<QKeyEvent*>(event));
        } else if (event->type() == QEvent::FocusOut) {
            // Another window coming up (a message, a menu) does not end the editing.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                return false;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

} // namespace widgets
