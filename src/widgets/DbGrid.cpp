#include "widgets/DbGrid.h"

#include "db/DataSource.h"
#include "db/Dataset.h"
#include "db/Field.h"
#include "widgets/Confirmation.h"
#include "widgets/DataSourceModel.h"
#include "widgets/DateMask.h"
#include "widgets/DbGridDelegate.h"
#include "widgets/DbMemo.h"
#include "widgets/DbNavigator.h"
#include "widgets/FailureReport.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QScrollBar>

namespace widgets {

// Every move of the cell cursor, by key, mouse or code, passes here first, so the
// dataset's cursor moves before the view's and a refused move leaves both alone.
class GridSelectionModel : public QItemSelectionModel
{
public:
    GridSelectionModel(QAbstractItemModel* model, DbGrid* grid)
        : QItemSelectionModel(model, grid), grid_(grid)
    {
    }

    void setCurrentIndex(const QModelIndex& index, SelectionFlags command) override
    {
        QModelIndex target = index;
        if (!grid_->approveCurrentChange(target))
            return;
        QItemSelectionModel::setCurrentIndex(target, command);
    }

private:
    DbGrid* grid_;
};

namespace {

const QString kDeleteQuestion = QStringLiteral("Delete record?");
constexpr int kIndicatorWidth = 11;

Qt::KeyboardModifiers plain(Qt::KeyboardModifiers modifiers)
{
    return modifiers & ~Qt::KeypadModifier;
}

} // namespace

DbGrid::DbGrid(QWidget* parent)
    : QTableView(parent), model_(new DataSourceModel(this)), delegate_(new DbGridDelegate(this)),
      columns_(*this)
{
    setModel(model_);
    QItemSelectionModel* initial = selectionModel();
    setSelectionModel(new GridSelectionModel(model_, this));
    delete initial;
    setItemDelegate(delegate_);

    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);

    QHeaderView* titles = horizontalHeader();
    titles->setSectionsMovable(true);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setHighlightSections(false);
    titles->setStretchLastSection(false);
    // A column may be made as narrow as one pixel.
    titles->setMinimumSectionSize(1);
    connect(titles, &QHeaderView::sectionResized, this,
            [this](int logical, int, int size) { columns_.userResized(logical, size); });

    // The indicator column: one narrow section per row, all of one height, so that a
    // million rows cost nothing to lay out.
    QHeaderView* indicator = verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(fontMetrics().height() + 4);
    indicator->setMinimumSectionSize(1);
    indicator->setFixedWidth(kIndicatorWidth);
    indicator->setHighlightSections(false);
    indicator->setSectionsClickable(false);

    connect(model_, &DataSourceModel::cursorChanged, this, [this] { followDataset(); });
    keepPlaceAcrossFetches();
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                          [this](QWidget* old, QWidget* now) { onFocusChanged(old, now); });
}

DbGrid::~DbGrid()
{
    // QWidget's destructor gives the focus away, which would call back into the part of
    // the grid already destroyed.
    disconnect(focusWatch_);
    if (db::DataSource* source = dataSource())
        source->removeHandOver(this);
}

void DbGrid::setDataSource(db::DataSource* source)
{
    if (source == model_->dataSource())
        return;
    if (db::DataSource* old = model_->dataSource())
        old->removeHandOver(this);
    closeCellEditor();
    model_->setDataSource(source);
    // A post, or another control's operation on the source, asks for the typed text
    // first; a refusal stops it.
    if (source)
        source->addHandOver(this, [this] { updateData(); });
}

db::DataSource* DbGrid::dataSource() const
{
    return model_->dataSource();
}

db::Dataset* DbGrid::activeDataset() const
{
    return model_->activeDataset();
}

db::Field* DbGrid::selectedField() const
{
    return model_->fieldAt(currentColumn_);
}

bool DbGrid::isEditorModified() const
{
    return editor_ && editor_->isModified();
}

// --- the two cursors -------------------------------------------------------------

bool DbGrid::approveCurrentChange(QModelIndex& target)
{
    if (syncing_ || model_->isFollowingDataset() || !target.isValid())
        return true;
    db::Dataset* dataset = activeDataset();
    if (!dataset || target == currentIndex())
        return true;
    try {
        // What was typed into the cell goes to its field before the cursor leaves it;
        // a refusal keeps the cursor where it is.
        updateData();
        if (target.row() != dataset->currentRow()) {
            currentColumn_ = target.column();
            dataset->moveTo(target.row());
            // Leaving an unchanged inserted row removes it: the row the dataset now
            // stands on decides, not the index the view asked for.
            const int row = dataset->currentRow();
            target = row >= 0 && row < model_->rowCount() ? model_->index(row, target.column())
                                                          : QModelIndex();
        }
    } catch (...) {
        FailureReport::report(this, std::current_exception());
        return false;
    }
    if (target.isValid())
        currentColumn_ = target.column();
    return true;
}

void DbGrid::keepPlaceAcrossFetches()
{
    // Rows read in the background that go in above the first row on screen (before
    // the last rows, read ahead) would push what the user looks at down: the view
    // moves on with it.
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int) {
                const int top = rowAt(0);
                topBeforeInsert_ = top >= 0 && first <= top;
            });
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                if (!topBeforeInsert_)
                    return;
                topBeforeInsert_ = false;
                QScrollBar* bar = verticalScrollBar();
                const int rows = last - first + 1;
                const int step = verticalScrollMode() == ScrollPerItem
                                     ? rows
                                     : rows * verticalHeader()->defaultSectionSize();
                const int value = bar->value();
                updateGeometries();
                bar->setValue(value + step);
            });
    // The scroll bar dragged to its end while the rest is still to come: the last
    // rows are read ahead of the rows between, and shown.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int) {
        QScrollBar* bar = verticalScrollBar();
        db::Dataset* dataset = activeDataset();
        if (!dataset || !dataset->isFetching() || bar->sliderPosition() < bar->maximum())
            return;
        FailureReport::guard(this, [dataset] { dataset->fetchLastRows(); });
        updateGeometries();
        bar->setSliderPosition(bar->maximum());
    });
}

void DbGrid::followDataset()
{
    QScopedValueRollback guard(syncing_, true);
    const db::Dataset* dataset = activeDataset();
    const int row = dataset ? dataset->currentRow() : -1;
    if (currentColumn_ < 0 || currentColumn_ >= model_->columnCount())
        currentColumn_ = model_->columnCount() > 0 ? horizontalHeader()->logicalIndex(0) : 0;
    if (row < 0 || row >= model_->rowCount()) {
        if (currentIndex().isValid())
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
        return;
    }
    const QModelIndex cell = model_->index(row, currentColumn_);
    if (cell != currentIndex())
        selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
}

QModelIndex DbGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        // The view looks for a first cell (on focus, say): it is the dataset's row.
        const db::Dataset* dataset = activeDataset();
        const int row = dataset ? dataset->currentRow() : -1;
        if (row < 0 || row >= model_->rowCount())
            return QModelIndex();
        return model_->index(row, currentColumn_);
    }
    if (cursorAction != MoveNext && cursorAction != MovePrevious)
        return QTableView::moveCursor(cursorAction, modifiers);

    // Tab walks the cells as they stand on screen, row after row, and stops at the
    // ends instead of wrapping around.
    const QHeaderView* header = horizontalHeader();
    const int step = cursorAction == MoveNext ? 1 : -1;
    const int columns = model_->columnCount();
    int row = current.row();
    int visual = header->visualIndex(current.column());
    for (int tries = 0; tries <= columns * 2; ++tries) {
        visual += step;
        if (visual < 0 || visual >= columns) {
            row += step;
            if (row < 0 || row >= model_->rowCount())
                return QModelIndex();
            visual = step > 0 ? 0 : columns - 1;
        }
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            return model_->index(row, logical);
    }
    return QModelIndex();
}

// --- cell editing ----------------------------------------------------------------

void DbGrid::prepareEditor(QLineEdit* editor, const QModelIndex& index)
{
    editor_ = editor;
    editorIndex_ = index;
    if (const db::Field* field = model_->fieldAt(index.column())) {
        if (field->kind() == db::FieldKind::DateTime) {
            const DateMask mask(field->editMask().isEmpty() ? QStringLiteral("!99/99/0000;1;_")
                                                            : field->editMask());
            editor->setInputMask(mask.inputMask());
        } else if (field->size() > 0) {
            editor->setMaxLength(field->size());
        }
    }
    connect(editor, &QLineEdit::textEdited, this, [this] {
        // Typing happens within a key's press: that key edited the cell.
        if (KeyStroke* stroke = strokeOf(lastPressed_))
            stroke->editedCell = true;
        editorTextEdited();
    });
}

QString DbGrid::editText(const QModelIndex& index) const
{
    const db::Dataset* dataset = activeDataset();
    const db::Field* field = model_->fieldAt(index.column());
    if (!dataset || !field || index.row() >= dataset->loadedCount())
        return QString();
    const QVariant value = dataset->valueAt(index.row(), field->index());
    if (field->kind() != db::FieldKind::DateTime)
        return value.toString();
    const DateMask mask(field->editMask().isEmpty() ? QStringLiteral("!99/99/0000;1;_")
                                                    : field->editMask());
    return mask.text(value.toDateTime().date());
}

QVariant DbGrid::valueFromEditor(const QLineEdit* editor, const QModelIndex& index) const
{
    const db::Field* field = model_->fieldAt(index.column());
    if (!field || field->kind() != db::FieldKind::DateTime)
        return editor->text();
    const DateMask mask(field->editMask().isEmpty() ? QStringLiteral("!99/99/0000;1;_")
                                                    : field->editMask());
    const QDate date = mask.parse(editor->displayText());
    return date.isValid() ? QVariant(date) : QVariant();
}

void DbGrid::updateData()
{
    QLineEdit* editor = editor_;
    if (!editor || !editor->isModified())
        return;
    db::Dataset* dataset = activeDataset();
    const QModelIndex index = editorIndex_;
    // Typed text belongs to the row it was typed in; once the dataset stands on
    // another row there is nowhere to put it.
    if (!dataset || !index.isValid() || index.row() != dataset->currentRow())
        return;
    const QVariant value = valueFromEditor(editor, index);
    model_->writeCell(index, value);
    if (editor_ == editor)
        editor->setModified(false);
}

void DbGrid::commitFromEditor(QWidget* editor)
{
    if (editor != editor_ || syncing_ || model_->isFollowingDataset())
        return;
    try {
        updateData();
    } catch (...) {
        // The editor stays open with what was typed (closeEditor keeps it).
        refusedEditor_ = editor;
        FailureReport::report(this, std::current_exception());
    }
}

void DbGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editor && editor == refusedEditor_) {
        refusedEditor_ = nullptr;
        if (!editor->hasFocus()) {
            QPointer<QWidget> keep(editor);
            QMetaObject::invokeMethod(
                this,
                [keep] {
                    if (keep)
                        keep->setFocus();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    if (editor == editor_) {
        editor_ = nullptr;
        editorIndex_ = QPersistentModelIndex();
    }
    QTableView::closeEditor(editor, hint);
}

void DbGrid::closeCellEditor()
{
    if (QLineEdit* editor = editor_) {
        refusedEditor_ = nullptr;
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

namespace {

// The editor's length limit counts UTF-16 units, so a character typed or pasted at
// the limit may keep only its first half: such a half goes, with the cursor kept
// where it was. Returns whether anything went.
bool dropSplitCharacters(QLineEdit* editor)
{
    const QString text = editor->text();
    const int cursor = editor->cursorPosition();
    QString kept;
    kept.reserve(text.size());
    int droppedBeforeCursor = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool lone =
            (c.isHighSurrogate() && (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate())) ||
            (c.isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate()));
        if (!lone) {
            kept.append(c);
        } else if (i < cursor) {
            ++droppedBeforeCursor;
        }
    }
    if (kept.size() == text.size())
        return false;
    editor->setText(kept);
    editor->setCursorPosition(cursor - droppedBeforeCursor);
    editor->setModified(true);
    return true;
}

} // namespace

void DbGrid::editorTextEdited()
{
    if (editor_ && editor_->inputMask().isEmpty())
        dropSplitCharacters(editor_);
    FailureReport::guard(this, [this] {
        db::Dataset* dataset = activeDataset();
        if (!dataset || dataset->isEditing())
            return;
        // Typing starts an edit of the row (the data source's auto-edit).
        if (!dataSource()->edit() && editor_) {
            // Not editable now: the cell goes back to its field's value.
            editor_->setText(editText(editorIndex_));
        }
    });
}

// --- keys ------------------------------------------------------------------------

bool DbGrid::isGridKey(const QKeyEvent* event) const
{
    const Qt::KeyboardModifiers modifiers = plain(event->modifiers());
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return !(modifiers & Qt::AltModifier);
    case Qt::Key_Insert:
    case Qt::Key_F5:
        return modifiers == Qt::NoModifier;
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_S:
        return modifiers == Qt::ControlModifier;
    default:
        return false;
    }
}

void DbGrid::handleGridKey(QKeyEvent* event)
{
    event->accept();
    if (!activeDataset())
        return;
    FailureReport::guard(this, [this, event] {
        db::Dataset* dataset = activeDataset();
        switch (event->key()) {
        case Qt::Key_Escape:
            cancelPending();
            break;
        case Qt::Key_Up:
            moveUp();
            break;
        case Qt::Key_Down:
            moveDown();
            break;
        case Qt::Key_PageUp:
            moveBy(-qMax(1, viewport()->height() / verticalHeader()->defaultSectionSize()));
            break;
        case Qt::Key_PageDown:
            moveBy(qMax(1, viewport()->height() / verticalHeader()->defaultSectionSize()));
            break;
        case Qt::Key_Insert:
            insertRow();
            break;
        case Qt::Key_Delete:
            deleteRow();
            break;
        case Qt::Key_Home:
            updateData();
            dataset->first();
            break;
        case Qt::Key_End:
            updateData();
            dataset->last();
            break;
        // The navigator's post and refresh, as its buttons do them.
        case Qt::Key_S:
            dataSource()->handOver();
            if (dataset->isEditing())
                dataset->post();
            break;
        case Qt::Key_F5:
            dataSource()->handOver();
            dataset->refresh();
            break;
        default:
            break;
        }
    });
}

void DbGrid::notePress(const QKeyEvent* event)
{
    const int key = event->key();
    KeyStroke* stroke = strokeOf(key);
    // A held key repeats its press: whatever any of them did counts.
    if (!stroke || !event->isAutoRepeat()) {
        if (!stroke) {
            pressed_.push_back(KeyStroke{key, true});
            stroke = &pressed_.back();
        } else {
            *stroke = KeyStroke{key, true};
        }
    }
    stroke->typedText |= !event->text().isEmpty() && event->text().front().isPrint();
    lastPressed_ = key;
}

DbGrid::KeyStroke* DbGrid::strokeOf(int key)
{
    for (KeyStroke& stroke : pressed_)
        if (stroke.key == key)
            return &stroke;
    return nullptr;
}

void DbGrid::keyPressEvent(QKeyEvent* event)
{
    notePress(event);
    const bool hadEditor = editor_ != nullptr;
    const int key = event->key();
    const QPointer<DbGrid> self(this);
    handlePress(event);
    if (self && !hadEditor && editor_)
        if (KeyStroke* stroke = strokeOf(key))
            stroke->openedEditor = true;
}

void DbGrid::handlePress(QKeyEvent* event)
{
    if (isGridKey(event) && activeDataset()) {
        handleGridKey(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!(plain(event->modifiers()) & (Qt::ControlModifier | Qt::AltModifier))) {
            moveToCell(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier)
                           ? MoveNext
                           : MovePrevious,
                       event);
            return;
        }
        if (leaveByControlTab(event))
            return;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!editor_ && currentIndex().isValid()) {
            edit(currentIndex(), EditKeyPressed, nullptr);
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QTableView::keyPressEvent(event);
}

bool DbGrid::leaveByControlTab(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = plain(event->modifiers());
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (!tab || !(modifiers & Qt::ControlModifier) || (modifiers & Qt::AltModifier))
        return false;
    event->accept();
    const bool forward = event->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier);
    // The next control in the window's Tab order that is not part of this grid (its
    // cell editor comes last in that order, wherever the grid stands).
    for (QWidget* w = forward ? nextInFocusChain() : previousInFocusChain(); w && w != this;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (isAncestorOf(w) || w->window() != window() || w->focusProxy() ||
            !(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(window()))
            continue;
        w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        break;
    }
    return true;
}

void DbGrid::moveToCell(CursorAction action, QKeyEvent* event)
{
    const QModelIndex next = moveCursor(action, event->modifiers());
    if (!next.isValid()) {
        // Past the last cell the focus moves on to the next control.
        event->ignore();
        return;
    }
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect);
    event->accept();
}

void DbGrid::keyReleaseEvent(QKeyEvent* event)
{
    QTableView::keyReleaseEvent(event);
    event->accept();
    // Releases at the open cell editor are reported from its event filter.
    if (!editor_ || QApplication::focusWidget() != editor_)
        reportKeyUp(event);
}

void DbGrid::reportKeyUp(const QKeyEvent* event)
{
    // A held key repeats its press, not its release.
    if (event->isAutoRepeat())
        return;
    const int key = event->key();
    released_ = KeyStroke{key};
    for (auto s = pressed_.begin(); s != pressed_.end(); ++s) {
        if (s->key == key) {
            released_ = *s;
            pressed_.erase(s);
            break;
        }
    }
    // Whoever handles it stops its own failures at its edge.
    Q_EMIT keyUp(key, event->modifiers());
}

void DbGrid::insertRow()
{
    updateData();
    closeCellEditor();
    activeDataset()->insert();
}

void DbGrid::deleteRow()
{
    db::Dataset* dataset = activeDataset();
    if (dataset->isEmpty())
        return;
    if (!Confirmation::ask(kDeleteQuestion))
        return;
    dataset = activeDataset();
    if (!dataset)
        return;
    closeCellEditor();
    if (dataset->state() == db::DatasetState::Insert)
        dataset->cancel();
    else
        dataset->remove();
}

void DbGrid::cancelPending()
{
    if (QLineEdit* editor = editor_) {
        const bool typed = editor->isModified();
        closeCellEditor();
        // The first Esc only takes back what was typed into the cell.
        if (typed)
            return;
    }
    db::Dataset* dataset = activeDataset();
    if (dataset && dataset->isEditing())
        dataset->cancel();
}

void DbGrid::moveDown()
{
    db::Dataset* dataset = activeDataset();
    updateData();
    if (dataset->state() == db::DatasetState::Insert && !dataset->isModified()) {
        // An untouched new row: at the end it stays, elsewhere it goes.
        if (dataset->currentRow() < dataset->loadedCount() - 1)
            dataset->cancel();
        return;
    }
    dataset->next();
    if (dataset->eof() && !dataset->isReadOnly())
        dataset->append();
}

void DbGrid::moveUp()
{
    db::Dataset* dataset = activeDataset();
    updateData();
    if (dataset->state() == db::DatasetState::Insert && !dataset->isModified() &&
        dataset->currentRow() == dataset->loadedCount() - 1) {
        dataset->cancel();
        return;
    }
    dataset->prior();
}

void DbGrid::moveBy(int rows)
{
    db::Dataset* dataset = activeDataset();
    updateData();
    const int last = dataset->loadedCount() - 1;
    const int target = qBound(0, dataset->currentRow() + rows, qMax(0, last));
    if (target != dataset->currentRow())
        dataset->moveTo(target);
}

void DbGrid::onFocusChanged(QWidget* old, QWidget* now)
{
    auto inside = [this](QWidget* w) { return w && (w == this || isAncestorOf(w)); };
    // Only a move to another control of this window counts as leaving the grid; a
    // message box or menu coming up does not, nor a move to a control that shows the
    // same rows (the memo beside the grid): what is typed there belongs to the new row.
    if (!inside(old) || inside(now) || !now || now->window() != window() || showsSameRows(now))
        return;
    db::Dataset* dataset = activeDataset();
    if (dataset && dataset->state() == db::DatasetState::Insert && !dataset->isModified() &&
        !isEditorModified())
        FailureReport::guard(this, [dataset] { dataset->cancel(); });
}

bool DbGrid::showsSameRows(const QWidget* control) const
{
    const db::DataSource* source = dataSource();
    for (const QWidget* w = control; w && source; w = w->parentWidget()) {
        if (const auto* memo = qobject_cast<const DbMemo*>(w))
            return memo->dataSource() == source;
        if (const auto* navigator = qobject_cast<const DbNavigator*>(w))
            return navigator->dataSource() == source;
        if (const auto* grid = qobject_cast<const DbGrid*>(w))
            return grid->dataSource() == source;
    }
    return false;
}

} // namespace widgets
