#pragma once

#include "db/DataSource.h"
#include "widgets/DataLink.h"

#include <QPlainTextEdit>

namespace db {
class Dataset;
class Field;
} // namespace db

namespace widgets {

// A plain-text editor bound to one field of a data source's current row. Typing puts
// the row into edit mode (the data source's auto-edit) and every change goes to the
// field at once, which cuts it to its size. While the dataset is closed the memo is
// empty and read-only. A value longer than any field of this program (written by
// another tool) shows its beginning only (see ShownText.h); it stays whole in the
// row unless it is typed into.
class DbMemo : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(QString dataField READ dataField WRITE setDataField)

public:
    explicit DbMemo(QWidget* parent = nullptr);

    void setDataSource(db::DataSource* source);
    db::DataSource* dataSource() const { return link_.dataSource(); }
    void setDataField(const QString& name);
    QString dataField() const { return fieldName_; }
    // The bound field, or null (no source, or its dataset has no such field).
    db::Field* field() const;

private:
    void load();
    void onTextChanged();

    QString fieldName_;
    bool loading_ = false;
    // Last, so it is let go first: no report reaches the memo while it is going.
    DataLink link_;
};

} // namespace widgets
