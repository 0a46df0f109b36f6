#include "db/DataSource.h"

namespace db {

void DataSource::setDataset(Dataset* dataset)
{
    if (dataset_ == dataset)
        return;
    for (const auto& link : links_)
        disconnect(link);
    links_.clear();
    dataset_ = dataset;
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
        forward(&Dataset::aboutToPost, &DataSource::aboutToPost);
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

bool DataSource::edit()
{
    if (!enabled_ || !dataset_)
        return false;
    if (autoEdit_ && dataset_->state() == DatasetState::Browse)
        dataset_->edit();
    return dataset_->isEditing();
}

} // namespace db
