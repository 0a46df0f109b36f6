#pragma once

#include "widgets/DbGridColumns.h"

#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <vector>

namespace db {
class DataSource;
class Dataset;
class Field;
} // namespace db

namespace widgets {

class DataSourceModel;
class DbGridDelegate;

// A data-aware grid: one row per row of a data source's dataset, one column per
// field named in columns(), and a row indicator showing the current row's state.
// The cell cursor and the dataset's cursor are one: moving either moves the other,
// and leaving a changed row posts it (the dataset's rule).
//
// Keys of its own: Insert inserts a row at the cursor, Down on the last row appends
// one, Ctrl+Delete deletes the current row after the question "Delete record?",
// Esc takes back what was typed into the open cell, or else cancels the row's
// pending change, F2 and Enter open the cell editor, Tab moves between cells,
// Ctrl+Tab and Ctrl+Shift+Tab leave the grid for the next or previous control,
// Ctrl+S posts the row's change and F5 reads the rows again (the navigator's post
// and refresh).
// An inserted row left unchanged is cancelled when the focus leaves the grid for a
// control that does not show the same rows (the memo beside it does).
//
// Errors of the dataset in any of this go to the failure report (FailureReport), so
// they reach the application's failure display after the event that caused them.
class DbGrid : public QTableView
{
    Q_OBJECT

public:
    explicit DbGrid(QWidget* parent = nullptr);
    ~DbGrid() override;

    // nullptr unbinds: the grid then shows its column titles and no rows.
    void setDataSource(db::DataSource* source);
    db::DataSource* dataSource() const;
    DataSourceModel* dataModel() const { return model_; }
    DbGridColumns& columns() { return columns_; }
    const DbGridColumns& columns() const { return columns_; }

    // The field of the column in which the cell cursor stands; null when no data
    // source is bound or that column names no field of its dataset.
    db::Field* selectedField() const;

    // The open cell editor, if any, and whether the user typed into it since it last
    // showed its field's value.
    QLineEdit* cellEditor() const { return editor_; }
    bool isEditorModified() const;
    // Hands the open editor's typed text to its field. A text that is not a date, in
    // a date column, is refused: throws, and the editor keeps it.
    void updateData();

    // What the key whose release keyUp reports did: whether its press reached this
    // grid or its cell editor at all (a key pressed in another window may well be
    // released here), whether it carried text, and whether it typed into or cleared
    // the open cell, or opened the cell editor.
    struct KeyStroke
    {
        int key = 0;
        bool pressedHere = false;
        bool typedText = false;
        bool editedCell = false;
        bool openedEditor = false;
    };
    // Valid while keyUp is being emitted.
    const KeyStroke& releasedKey() const { return released_; }

Q_SIGNALS:
    // A key was released while the grid or its open cell editor had the focus.
    void keyUp(int key, Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class DbGridDelegate;
    friend class GridSelectionModel;

    db::Dataset* activeDataset() const;
    // The selection model asks before the cell cursor moves; the target may be
    // adjusted to where the dataset really stands afterwards.
    bool approveCurrentChange(QModelIndex& target);
    void followDataset();
    void keepPlaceAcrossFetches();
    void onFocusChanged(QWidget* old, QWidget* now);
    // Whether the control is (or is inside) a data-aware control bound to this
    // grid's data source.
    bool showsSameRows(const QWidget* control) const;

    // Cell editing, for the delegate.
    void prepareEditor(QLineEdit* editor, const QModelIndex& index);
    QString editText(const QModelIndex& index) const;
    QVariant valueFromEditor(const QLineEdit* editor, const QModelIndex& index) const;
    void commitFromEditor(QWidget* editor);
    void editorTextEdited();
    void closeCellEditor();

    // The grid's own keys (also when they arrive at the open cell editor).
    bool isGridKey(const QKeyEvent* event) const;
    void reportKeyUp(const QKeyEvent* event);
    // A key press reached the grid or its cell editor.
    void notePress(const QKeyEvent* event);
    KeyStroke* strokeOf(int key);
    void handleGridKey(QKeyEvent* event);
    void handlePress(QKeyEvent* event);
    // Ctrl+Tab, Ctrl+Shift+Tab: the focus goes on past the grid. False for other keys.
    bool leaveByControlTab(QKeyEvent* event);
    void insertRow();
    void deleteRow();
    void cancelPending();
    void moveDown();
    void moveUp();
    void moveBy(int rows);
    void moveToCell(CursorAction action, QKeyEvent* event);

    DataSourceModel* model_;
    DbGridDelegate* delegate_;
    DbGridColumns columns_;
    QPointer<QLineEdit> editor_;
    QPersistentModelIndex editorIndex_;
    QPointer<QWidget> refusedEditor_;
    int currentColumn_ = 0;
    std::vector<KeyStroke> pressed_; // keys pressed here and not yet released
    int lastPressed_ = 0;
    KeyStroke released_;
    bool syncing_ = false;
    bool topBeforeInsert_ = false;       // rows about to go in at or above the first row on screen
    QMetaObject::Connection focusWatch_; // the application's focus changes
};

} // namespace widgets
