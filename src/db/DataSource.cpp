/*
 * Stands between one dataset and the controls bound to it. Changes come down from the dataset's
 * signals through relay() to notify(), which calls the observers in turn; edits and text still
 * held by controls go up through edit() and handOver(). The source registers its own handOver()
 * with the dataset, so the dataset's post reaches the controls too. Notices about the source
 * itself skip relay() and are heard even while it is disabled.
 */
#include "db/DataSource.h"

namespace db {

DataSource::~DataSource()
{
    // The links go first, so no dataset signal reaches a source that is being taken apart.
    for (const auto& link : links_)
        disconnect(link);
    if (dataset_)
        dataset_->removeHandOver(this);
    notify(Event::SourceDestroyed);
}

void DataSource::setDataset(Dataset* dataset)
{
    // After the dataset was destroyed dataset_ is already null, so setting null then sends no
    // second notice.
    if (dataset_ == dataset)
        return;
    for (const auto& link : links_)
        disconnect(link);
    links_.clear();
    if (dataset_)
        dataset_->removeHandOver(this);
    dataset_ = dataset;
    if (dataset) {
        dataset->addHandOver(this, [this] { handOver(); });
        // The one place the dataset's changes are listened to: every observer hears
        // them from here, straight from the dataset's own signal.
        links_ << connect(dataset, &Dataset::reset, this, [this] { relay(Event::Reset); })
               << connect(dataset, &Dataset::stateChanged, this,
                          [this] { relay(Event::StateChanged); })
               << connect(dataset, &Dataset::currentRowChanged, this,
                          [this](int row) { relay(Event::CurrentRowChanged, row); })
               << connect(dataset, &Dataset::rowAboutToBeInserted, this,
                          [this](int row) { relay(Event::RowAboutToBeInserted, row); })
               << connect(dataset, &Dataset::rowInserted, this,
                          [this](int row) { relay(Event::RowInserted, row); })
               << connect(dataset, &Dataset::rowAboutToBeRemoved, this,
                          [this](int row) { relay(Event::RowAboutToBeRemoved, row); })
               << connect(dataset, &Dataset::rowRemoved, this,
                          [this](int row) { relay(Event::RowRemoved, row); })
               << connect(dataset, &Dataset::fieldChanged, this,
                          [this](Field* field) { relay(Event::FieldChanged, -1, field); })
               << connect(dataset, &Dataset::rowsFetched, this,
                          [this](int first, int) { relay(Event::RowsFetched, first); })
               << connect(dataset, &QObject::destroyed, this, [this] {
                      // Qt has cleared dataset_ by the time destroyed is emitted, so observers
                      // asking for the dataset now get null.
                      links_.clear();
                      notify(Event::DatasetChanged);
                  });
    }
    notify(Event::DatasetChanged);
}

void DataSource::setEnabled(bool on)
{
    if (enabled_ == on)
        return;
    enabled_ = on;
    // Sent past relay(), which would swallow the notice just when the source is switched off.
    notify(Event::DatasetChanged);
}

DatasetState DataSource::state() const
{
    if (!enabled_ || !dataset_)
        return DatasetState::Inactive;
    return dataset_->state();
}

void DataSource::addObserver(const void* key, Observer observer)
{
    // A key added again replaces its observer and moves to the end of the order.
    removeObserver(key);
    observers_.emplace_back(key, std::move(observer));
}

void DataSource::removeObserver(const void* key)
{
    // Only marked here: erasing would shift the entries under a notify() loop that is still
    // running by index.
    for (auto& entry : observers_)
        if (entry.first == key)
            entry.first = nullptr;
    if (notifying_ == 0)
        dropRemovedObservers();
}

void DataSource::dropRemovedObservers()
{
    std::erase_if(observers_, [](const auto& entry) { return entry.first == nullptr; });
}

void DataSource::relay(Event event, int row, Field* field)
{
    // A disabled source looks closed to its controls.
    if (enabled_)
        notify(event, row, field);
}

void DataSource::notify(Event event, int row, Field* field)
{
    // By index over the observers there when the change came, each called through a
    // copy: an observer may add some (the list may move) or remove some (left as gaps
    // until the outermost notice is done), or even destroy this source.
    const QPointer<DataSource> alive(this);
    struct Depth
    {
        DataSource* source;
        const QPointer<DataSource>& alive;
        ~Depth()
        {
            // Runs on a throw as well. If an observer destroyed the source, alive is null and its
            // members must not be touched.
            if (alive && --source->notifying_ == 0)
                source->dropRemovedObservers();
        }
    } depth{this, alive};
    ++notifying_;
    // With 3 observers, one added during the notice lands at index 3 and is not called by this
    // loop.
    const size_t count = observers_.size();
    for (size_t i = 0; i < count && alive; ++i) {
        if (!observers_[i].first)
            continue;
        const Observer observer = observers_[i].second;
        observer(event, row, field);
    }
}

void DataSource::addHandOver(const void* control, std::function<void()> handOver)
{
    removeHandOver(control);
    handOvers_.emplace_back(control, std::move(handOver));
}

void DataSource::removeHandOver(const void* control)
{
    std::erase_if(handOvers_, [control](const auto& entry) { return entry.first == control; });
}

void DataSource::handOver() const
{
    if (!enabled_)
        return;
    // A copy: a hand-over may end up adding or removing others.
    const auto handOvers = handOvers_;
    // A throw ends the loop and reaches the caller; controls asked earlier have already handed
    // over their text.
    for (const auto& entry : handOvers)
        entry.second();
}

bool DataSource::edit()
{
    if (!enabled_ || !dataset_)
        return false;
    // On an empty dataset this starts an insertion; on a read-only one it throws.
    if (autoEdit_ && dataset_->state() == DatasetState::Browse)
        dataset_->edit();
    return dataset_->isEditing();
}

} // namespace db
