#include "db/DataSource.h"

namespace db {

DataSource::~DataSource()
{
    if (dataset_)
        dataset_->removeHandOver(this);
}

void DataSource::setDataset(Dataset* dataset)
{
    if (dataset_ == dataset)
        return;
    for (const auto& link : links_)
        disconnect(link);
    links_.clear();
    if (dataset_)
        dataset_->removeHandOver(this);
    dataset_ = dataset;
    if (dataset)
        dataset->addHandOver(this, [this] { handOver(); });
    if (dataset) {
        // Forwarded only while enabled: a disabled source looks closed to controls.
        auto forward = [this](auto signal, auto relay) {
            links_.append(connect(dataset_.data(), signal, this, [this, relay](auto... args) {
                if (enabled_)
                    (this->*relay)(args...);
            }));
        };
        forward(&Dataset::reset, &DataSource::reset);
        forward(&Dataset::stateChanged, &DataSource::stateChanged);
        forward(&Dataset::currentRowChanged, &DataSource::currentRowChanged);
        forward(&Dataset::rowAboutToBeInserted, &DataSource::rowAboutToBeInserted);
        forward(&Dataset::rowInserted, &DataSource::rowInserted);
        forward(&Dataset::rowAboutToBeRemoved, &DataSource::rowAboutToBeRemoved);
        forward(&Dataset::rowRemoved, &DataSource::rowRemoved);
        forward(&Dataset::fieldChanged, &DataSource::fieldChanged);
        forward(&Dataset::rowsFetched, &DataSource::rowsFetched);
        links_.append(connect(dataset, &QObject::destroyed, this, [this] {
            links_.clear();
            Q_EMIT datasetChanged();
        }));
    }
    Q_EMIT datasetChanged();
}

void DataSource::setEnabled(bool on)
{
    if (enabled_ == on)
        return;
    enabled_ = on;
    Q_EMIT datasetChanged();
}

DatasetState DataSource::state() const
{
    if (!enabled_ || !dataset_)
        return DatasetState::Inactive;
    return dataset_->state();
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
    for (const auto& entry : handOvers)
        entry.second();
}

bool DataSource::edit()
{
    if (!enabled_ || !dataset_)
        return false;
    if (autoEdit_ && dataset_->state() == DatasetState::Browse)
        dataset_->edit();
    return dataset_->isEditing();
}

} // namespace db
