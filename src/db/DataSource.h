#pragma once

#include "db/Dataset.h"

#include <QObject>
#include <QPointer>

namespace db {

// Links data-aware controls to one dataset. Controls observe only the data source:
// it forwards every change of its dataset and tells them when the dataset itself is
// replaced. With auto-edit, a control that is typed into may put the dataset into
// edit mode through edit().
class DataSource : public QObject
{
    Q_OBJECT

public:
    explicit DataSource(QObject* parent = nullptr) : QObject(parent) {}

    Dataset* dataset() const { return dataset_; }
    void setDataset(Dataset* dataset);
    bool autoEdit() const { return autoEdit_; }
    void setAutoEdit(bool on) { autoEdit_ = on; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool on);
    DatasetState state() const;
    // Called by a control about to change a value: edits when auto-edit is on and
    // the dataset is browsing. Returns whether the dataset is now editing.
    bool edit();

Q_SIGNALS:
    void datasetChanged();                // the dataset was replaced, destroyed, enabled or disabled
    void reset();                         // opened, closed, re-read
    void stateChanged(db::DatasetState state);
    void currentRowChanged(int row);
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void fieldChanged(db::Field* field);
    void aboutToPost();
    void rowsFetched(int first, int last);

private:
    QPointer<Dataset> dataset_;
    QList<QMetaObject::Connection> links_;
    bool autoEdit_ = true;
    bool enabled_ = true;
};

} // namespace db
