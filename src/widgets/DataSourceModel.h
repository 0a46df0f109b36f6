#pragma once

#include "db/DataSource.h"
#include "widgets/DataLink.h"

#include <QAbstractTableModel>
#include <QString>
#include <vector>

namespace db {
class Dataset;
class Field;
} // namespace db

namespace widgets {

// A table model over the dataset of a data source. It holds no copy of the rows:
// every cell is read from the dataset when a view asks for it, so a view over a
// million rows costs only the rows on screen. Columns name their fields; a column
// whose field the dataset lacks shows nothing.
//
// The row count is kept here and changed only between the begin/end calls of
// inserts and removals, as views expect.
class DataSourceModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Column
    {
        QString fieldName;
        QString title;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        Qt::Alignment titleAlignment = Qt::AlignCenter;
    };

    explicit DataSourceModel(QObject* parent = nullptr);
    ~DataSourceModel() override;

    void setDataSource(db::DataSource* source);
    db::DataSource* dataSource() const { return link_.dataSource(); }
    // The bound dataset while it is open and its source enabled, else null.
    db::Dataset* activeDataset() const;

    void setColumns(std::vector<Column> columns);
    void addColumn(Column column);
    const Column& column(int index) const { return columns_.at(static_cast<size_t>(index)); }
    // The field a column shows; null without a data source or when the dataset has
    // no field of that name. Fields exist while their dataset is closed.
    db::Field* fieldAt(int column) const;
    // The columns that show a field, in model order.
    std::vector<int> columnsOf(const db::Field* field) const;

    // True while the model is following a change the dataset made (views must not
    // move the dataset's cursor from inside that).
    bool isFollowingDataset() const { return following_ > 0; }

    // Row indicator texts for the current row, by state.
    static QString indicatorFor(db::DatasetState state);

    // Writes a value to a cell's field: the cell's row becomes current first, the
    // dataset is put into edit mode through the data source (auto-edit), and text is
    // cut to the field's size by the field. A date column takes a QDate or QDateTime,
    // or an invalid value for no date. Throws what the dataset throws.
    void writeCell(const QModelIndex& index, const QVariant& value);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

Q_SIGNALS:
    // After the model has followed a change of the dataset's rows or cursor: views
    // put their current cell on the dataset's current row now.
    void cursorChanged();
    // The dataset's state changed (browse, edit, insert, closed).
    void stateChanged();

private:
    void onSourceEvent(DataLink::Event event, int row, db::Field* field);
    void resetRows();
    void onRowAboutToBeInserted(int row);
    void onRowInserted(int row);
    void onRowAboutToBeRemoved(int row);
    void onRowRemoved(int row);
    void onCurrentRowChanged(int row);
    void onRowsFetched(int first);
    void onStateChanged();
    void onFieldChanged(db::Field* field);
    void updateIndicator(int row);

    std::vector<Column> columns_;
    int rows_ = 0;
    int indicatorRow_ = -1;
    int pendingRow_ = -1; // the row being inserted, already in the dataset
    int following_ = 0;
    enum class Pending
    {
        None,
        Insert,
        Remove
    } pending_ = Pending::None;
    // Last, so it is let go first: no report reaches the model while it is going.
    DataLink link_;
};

} // namespace widgets
