#pragma once

#include <QStyledItemDelegate>

namespace widgets {

class DbGrid;

// The cell editor of a DbGrid: a line edit limited to the field's size, with the
// field's edit mask on date columns. What the editor holds goes to the field only
// through the grid, which checks it and may refuse it.
class DbGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit DbGridDelegate(DbGrid* grid);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    DbGrid* grid_;
};

} // namespace widgets
