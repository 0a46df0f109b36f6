/*
 * Presents the loaded rows of a dataset as a Qt table model and writes edited cells back. Reports
 * arrive through the link at onSourceEvent(), which passes them to a method per kind of change.
 * The model keeps its own row count and indicator row, because views must see the old count until
 * the matching end call. A row insertion or removal comes as an announcement followed by a
 * completion, with pending_ remembering which is under way; a completion without its announcement
 * falls back to a full reset. following_ is above zero while the model repeats a change made in
 * the dataset.
 */
#include "widgets/DataSourceModel.h"

#include "db/DataSource.h"
#include "db/Dataset.h"
#include "db/Field.h"
#include "widgets/ShownText.h"

#include <QDateTime>
#include <QScopedValueRollback>

namespace widgets {

DataSourceModel::DataSourceModel(QObject* parent)
    : QAbstractTableModel(parent), link_([this](DataLink::Event event, int row, db::Field* field) {
          onSourceEvent(event, row, field);
      })
{
}

DataSourceModel::~DataSourceModel() = default;

db::Dataset* DataSourceModel::activeDataset() const
{
    return link_.activeDataset();
}

void DataSourceModel::setDataSource(db::DataSource* source)
{
    // Binding the same source again changes nothing, so the views are not reset and keep their
    // place.
    if (link_.setDataSource(source))
        resetRows();
}

void DataSourceModel::onSourceEvent(DataLink::Event event, int row, db::Field* field)
{
    switch (event) {
    case DataLink::Event::DatasetChanged:
    case DataLink::Event::Reset:
    case DataLink::Event::SourceDestroyed:
        resetRows();
        break;
    case DataLink::Event::RowAboutToBeInserted:
        onRowAboutToBeInserted(row);
        break;
    case DataLink::Event::RowInserted:
        onRowInserted(row);
        break;
    case DataLink::Event::RowAboutToBeRemoved:
        onRowAboutToBeRemoved(row);
        break;
    case DataLink::Event::RowRemoved:
        onRowRemoved(row);
        break;
    case DataLink::Event::CurrentRowChanged:
        onCurrentRowChanged(row);
        break;
    case DataLink::Event::StateChanged:
        onStateChanged();
        break;
    case DataLink::Event::FieldChanged:
        onFieldChanged(field);
        break;
    case DataLink::Event::RowsFetched:
        onRowsFetched(row);
        break;
    }
}

void DataSourceModel::resetRows()
{
    if (pending_ != Pending::None) {
        // An insert or removal that never completed.
        pending_ = Pending::None;
        pendingRow_ = -1;
        --following_;
    }
    // A counter and not a flag, since this method also runs inside onStateChanged(), which has
    // raised it already.
    QScopedValueRollback following(following_, following_ + 1);
    beginResetModel();
    // The cached count and indicator change between the begin and end calls; the signals follow
    // once the model is consistent again.
    const db::Dataset* dataset = activeDataset();
    rows_ = dataset ? dataset->loadedCount() : 0;
    indicatorRow_ = dataset ? dataset->currentRow() : -1;
    endResetModel();
    Q_EMIT stateChanged();
    Q_EMIT cursorChanged();
}

void DataSourceModel::onRowAboutToBeInserted(int row)
{
    // A row equal to rows_ is valid here, as it appends. A refused announcement leaves pending_ as
    // it was; if that was None, the completion causes a reset.
    if (row < 0 || row > rows_ || pending_ != Pending::None)
        return;
    // Stays raised after this method returns, until the completion or a reset lowers it, so no
    // scoped rollback is used here.
    ++following_;
    pending_ = Pending::Insert;
    // The dataset already holds the new row; until the insertion is complete the
    // model's rows are the ones around it.
    pendingRow_ = row;
    beginInsertRows(QModelIndex(), row, row);
}

void DataSourceModel::onRowInserted(int row)
{
    if (pending_ != Pending::Insert) {
        // Announced late or not at all: start over.
        resetRows();
        return;
    }
    pending_ = Pending::None;
    pendingRow_ = -1;
    // Count and indicator must be right before endInsertRows(), when views read the model again.
    // With the indicator on row 3, an insertion at row 1 moves it to 4.
    ++rows_;
    if (indicatorRow_ >= row)
        ++indicatorRow_;
    endInsertRows();
    --following_;
    Q_EMIT cursorChanged();
}

void DataSourceModel::onRowAboutToBeRemoved(int row)
{
    // Unlike an insertion, a removal needs an existing row, so row equal to rows_ is refused.
    if (row < 0 || row >= rows_ || pending_ != Pending::None)
        return;
    ++following_;
    pending_ = Pending::Remove;
    beginRemoveRows(QModelIndex(), row, row);
}

void DataSourceModel::onRowRemoved(int row)
{
    if (pending_ != Pending::Remove) {
        resetRows();
        return;
    }
    pending_ = Pending::None;
    // If the marked row itself goes, no row is marked until the dataset reports its new current
    // row; a mark further down moves up by one.
    --rows_;
    if (indicatorRow_ == row)
        indicatorRow_ = -1;
    else if (indicatorRow_ > row)
        --indicatorRow_;
    endRemoveRows();
    --following_;
    Q_EMIT cursorChanged();
}

void DataSourceModel::onRowsFetched(int first)
{
    // Rows read in the background join in one batch per slice: at the end, or before
    // the last rows when those were read ahead. The view keeps its current cell.
    const db::Dataset* dataset = activeDataset();
    const int loaded = dataset ? dataset->loadedCount() : 0;
    // A count that has not grown means the rows are already included, for example by a reset that
    // read the new count first.
    if (pending_ != Pending::None || loaded <= rows_)
        return;
    if (first < 0 || first > rows_) {
        resetRows();
        return;
    }
    // The size of the batch comes from the counts, as the link passes on just the first row. With
    // 100 rows known, 150 loaded and first at 100, rows 100 to 149 are added; with first at 90,
    // rows 90 to 139 are added and a mark on row 95 moves to 145.
    const int count = loaded - rows_;
    QScopedValueRollback following(following_, following_ + 1);
    beginInsertRows(QModelIndex(), first, first + count - 1);
    rows_ = loaded;
    if (indicatorRow_ >= first)
        indicatorRow_ += count;
    endInsertRows();
}

void DataSourceModel::onCurrentRowChanged(int row)
{
    QScopedValueRollback following(following_, following_ + 1);
    // A row may have been re-read in place: its cells change too.
    if (row >= 0 && row < rows_ && !columns_.empty())
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    updateIndicator(row);
    Q_EMIT cursorChanged();
}

void DataSourceModel::onStateChanged()
{
    QScopedValueRollback following(following_, following_ + 1);
    const db::Dataset* dataset = activeDataset();
    if ((dataset ? dataset->loadedCount() : 0) != rows_) {
        // Opened or closed without a reset of its own: start over.
        resetRows();
        return;
    }
    // The current row may be the same as before, but its mark depends on the state, so the header
    // has to be repainted.
    updateIndicator(dataset ? dataset->currentRow() : -1);
    Q_EMIT stateChanged();
}

void DataSourceModel::onFieldChanged(db::Field* field)
{
    QScopedValueRollback following(following_, following_ + 1);
    const db::Dataset* dataset = activeDataset();
    if (!dataset)
        return;
    const int row = dataset->currentRow();
    if (row < 0 || row >= rows_)
        return;
    // Several columns may show the same field; a null field matches none.
    for (int column : columnsOf(field)) {
        const QModelIndex cell = index(row, column);
        Q_EMIT dataChanged(cell, cell);
    }
}

void DataSourceModel::updateIndicator(int row)
{
    // A row the model does not count yet cannot be marked, and reporting a header section outside
    // the model would be invalid.
    if (row >= rows_)
        row = -1;
    const int old = indicatorRow_;
    indicatorRow_ = row;
    if (old >= 0 && old < rows_ && old != row)
        Q_EMIT headerDataChanged(Qt::Vertical, old, old);
    // Reported even when the row is unchanged, because going from browse to edit changes the mark
    // in the same place.
    if (row >= 0)
        Q_EMIT headerDataChanged(Qt::Vertical, row, row);
}

void DataSourceModel::setColumns(std::vector<Column> columns)
{
    // A reset makes views drop their current cell, so cursorChanged follows to let listeners set
    // it again. The row count is left alone.
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
    Q_EMIT cursorChanged();
}

void DataSourceModel::addColumn(Column column)
{
    // Taken before the column is stored: the new column's position equals the old count, and
    // beginInsertColumns() must come before the change. Unlike setColumns(), this leaves existing
    // cells and the selection valid.
    const int at = columnCount();
    beginInsertColumns(QModelIndex(), at, at);
    columns_.push_back(std::move(column));
    endInsertColumns();
}

db::Field* DataSourceModel::fieldAt(int column) const
{
    if (!dataSource() || column < 0 || column >= columnCount())
        return nullptr;
    // Asks the source's dataset directly, so a field may be found while the dataset is closed or
    // the source disabled. Callers that read or write values check activeDataset() as well.
    db::Dataset* dataset = dataSource()->dataset();
    return dataset ? dataset->findField(columns_[static_cast<size_t>(column)].fieldName) : nullptr;
}

std::vector<int> DataSourceModel::columnsOf(const db::Field* field) const
{
    std::vector<int> result;
    if (!field)
        return result;
    for (int c = 0; c < columnCount(); ++c)
        if (columns_[static_cast<size_t>(c)].fieldName == field->fieldName())
            result.push_back(c);
    return result;
}

QString DataSourceModel::indicatorFor(db::DatasetState state)
{
    switch (state) {
    case db::DatasetState::Browse:
        return QStringLiteral("\u25B6"); // the current row
    case db::DatasetState::Edit:
        return QStringLiteral("I");
    case db::DatasetState::Insert:
        return QStringLiteral("*");
    case db::DatasetState::Inactive:
        break;
    }
    return QString();
}

void DataSourceModel::writeCell(const QModelIndex& index, const QVariant& value)
{
    // Does not look at read-only state, and lets exceptions from the dataset through; setData()
    // takes care of both.
    db::Dataset* dataset = activeDataset();
    db::Field* field = fieldAt(index.column());
    if (!dataset || !field || !index.isValid())
        return;
    // Fields write to the dataset's current row, so the dataset must stand on the cell's row
    // before editing starts.
    if (index.row() != dataset->currentRow())
        dataset->moveTo(index.row());
    dataSource()->edit();
    // A date field takes a valid QDate or QDateTime; any other value, an empty one included,
    // clears it.
    if (field->kind() == db::FieldKind::DateTime) {
        // A date stays a date: it never becomes a local time, which a midnight skipped
        // by daylight saving would make invalid.
        if (value.metaType().id() == QMetaType::QDate && value.toDate().isValid())
            field->setValue(value.toDate());
        else if (value.metaType().id() == QMetaType::QDateTime && value.toDateTime().isValid())
            field->setValue(value.toDateTime());
        else
            field->clear();
    } else {
        field->setAsString(value.toString());
    }
}

int DataSourceModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets 0, as Qt expects of table models.
    return parent.isValid() ? 0 : rows_;
}

int DataSourceModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DataSourceModel::data(const QModelIndex& index, int role) const
{
    // Refuses indexes outside the present rows and columns, so column() below gets a valid
    // position.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const db::Dataset* dataset = activeDataset();
        const db::Field* field = fieldAt(index.column());
        // While an insertion is pending, the dataset is one row ahead of the model. With
        // pendingRow_ at 2, model row 1 still reads dataset row 1, but model row 2 reads dataset
        // row 3.
        const int row =
            pendingRow_ >= 0 && index.row() >= pendingRow_ ? index.row() + 1 : index.row();
        if (!dataset || !field || row >= dataset->loadedCount())
            return QVariant();
        // Editors get the raw value, while display gets the formatted text.
        if (role == Qt::EditRole)
            return dataset->valueAt(row, field->index());
        return shownText(dataset->displayTextAt(row, field->index()));
    }
    case Qt::TextAlignmentRole:
        return static_cast<int>(column(index.column()).alignment);
    default:
        return QVariant();
    }
}

QVariant DataSourceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount())
            return QVariant();
        if (role == Qt::DisplayRole)
            return column(section).title;
        if (role == Qt::TextAlignmentRole)
            return static_cast<int>(column(section).titleAlignment);
        return QVariant();
    }
    if (role == Qt::DisplayRole) {
        // Rows without the mark return an empty text, so the vertical header shows no row numbers.
        if (section != indicatorRow_)
            return QString();
        const db::Dataset* dataset = activeDataset();
        return dataset ? indicatorFor(dataset->state()) : QString();
    }
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>(Qt::AlignCenter);
    return QVariant();
}

Qt::ItemFlags DataSourceModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // A column whose field is not in the dataset can be selected but not edited.
    const db::Dataset* dataset = activeDataset();
    if (dataset && !dataset->isReadOnly() && fieldAt(index.column()))
        result |= Qt::ItemIsEditable;
    return result;
}

bool DataSourceModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Going through flags() applies the read-only, open-dataset and known-field checks in one
    // place.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    try {
        writeCell(index, value);
    } catch (const std::exception&) {
        // Views call this from Qt's event handling, where an exception must not escape; a failed
        // write is reported as false, and its message is dropped.
        return false;
    }
    return true;
}

} // namespace widgets
