#pragma once

#include "db/Dataset.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

namespace db {

// Links data-aware controls to one dataset. Controls observe only the data source:
// it hands each change of its dataset to every observer once, in the order the
// dataset makes them (see Dataset), and tells them when the dataset itself is
// replaced. With auto-edit, a control that is typed into may put the dataset into
// edit mode through edit().
class DataSource : public QObject
{
    Q_OBJECT

public:
    // What an observer hears: the dataset's changes, and the source's own.
    enum class Event
    {
        DatasetChanged,       // the source's dataset was replaced, destroyed, enabled or disabled
        Reset,                // the dataset was opened, closed or re-read
        StateChanged,         // browse, edit, insert or inactive
        CurrentRowChanged,    // row: the new current row
        RowAboutToBeInserted, // row: where a row is about to enter
        RowInserted,          // row: where
        RowAboutToBeRemoved,  // row: the row about to leave
        RowRemoved,           // row: where it was
        FieldChanged,         // field: the field whose value changed
        RowsFetched,          // row: the first of the rows read in the background, added at the end
        SourceDestroyed,      // the data source itself is going: forget it
    };
    // row is -1 and field null where the event has none.
    using Observer = std::function<void(Event event, int row, Field* field)>;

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

    // The observers (bound controls), one per key, hear of changes in the order they
    // were added; a disabled source passes on none of its dataset's. An observer may
    // add or remove observers, itself included, while it hears of a change: one
    // added then hears only later changes, one removed hears nothing more.
    void addObserver(const void* key, Observer observer);
    void removeObserver(const void* key);

    // Controls that may hold typed text not yet handed to their field (a grid's open
    // cell editor) register how they hand it over. The dataset's post asks them
    // first, and so does any operation started elsewhere on this source (handOver(),
    // before a navigator button moves, posts or refreshes). A control refuses by
    // throwing, and the operation does not happen. One per control.
    void addHandOver(const void* control, std::function<void()> handOver);
    void removeHandOver(const void* control);
    void handOver() const;

private:
    // A change of the dataset, passed on while enabled.
    void relay(Event event, int row = -1, Field* field = nullptr);
    void notify(Event event, int row = -1, Field* field = nullptr);
    void dropRemovedObservers();

    QPointer<Dataset> dataset_;
    QList<QMetaObject::Connection> links_;
    std::vector<std::pair<const void*, Observer>> observers_; // a null key: removed while notifying
    int notifying_ = 0;
    std::vector<std::pair<const void*, std::function<void()>>> handOvers_;
    bool autoEdit_ = true;
    bool enabled_ = true;
};

} // namespace db
