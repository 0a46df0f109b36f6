#pragma once

#include "db/Dataset.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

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
    ~DataSource() override;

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

    // Controls that may hold typed text not yet handed to their field (a grid's open
    // cell editor) register how they hand it over. The dataset's post asks them
    // first, and so does any operation started elsewhere on this source (handOver(),
    // before a navigator button moves, posts or refreshes). A control refuses by
    // throwing, and the operation does not happen. One per control.
    void addHandOver(const void* control, std::function<void()> handOver);
    void removeHandOver(const void* control);
    void handOver() const;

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
    void rowsFetched(int first, int last);

private:
    QPointer<Dataset> dataset_;
    QList<QMetaObject::Connection> links_;
    std::vector<std::pair<const void*, std::function<void()>>> handOvers_;
    bool autoEdit_ = true;
    bool enabled_ = true;
};

} // namespace db
