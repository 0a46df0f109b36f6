#include "widgets/DataLink.h"

#include "db/Dataset.h"

namespace widgets {

DataLink::DataLink(Handler handler) : handler_(std::move(handler)) {}

DataLink::~DataLink()
{
    // Before the rest of the control goes: a report must not reach a half-destroyed one.
    unbind();
}

bool DataLink::setDataSource(db::DataSource* source)
{
    if (source == source_)
        return false;
    unbind();
    source_ = source;
    if (source)
        source->addObserver(this, [this](Event event, int row, db::Field* field) {
            if (event == Event::SourceDestroyed)
                source_ = nullptr; // the control finds itself unbound when it hears of it
            handler_(event, row, field);
        });
    return true;
}

db::Dataset* DataLink::activeDataset() const
{
    if (!source_ || !source_->isEnabled())
        return nullptr;
    db::Dataset* dataset = source_->dataset();
    return dataset && dataset->isActive() ? dataset : nullptr;
}

void DataLink::unbind()
{
    if (source_)
        source_->removeObserver(this);
    source_ = nullptr;
}

} // namespace widgets
