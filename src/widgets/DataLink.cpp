/*
 * Turns the separate signals of a data source into calls of one handler with an event, a row and a
 * field. Binding first drops the old connections, then stores the new source and connects it.
 * Where a signal carries no row the handler gets -1, and where it carries no field, null.
 */
#include "widgets/DataLink.h"

#include "db/DataSource.h"
#include "db/Dataset.h"

namespace widgets {

DataLink::DataLink(QObject* owner, Handler handler) : owner_(owner), handler_(std::move(handler)) {}

DataLink::~DataLink()
{
    // Before the rest of the control goes: a report must not reach a half-destroyed one.
    unbind();
}

bool DataLink::setDataSource(db::DataSource* source)
{
    if (source == source_)
        return false;
    // The handler is not called for the rebinding itself; a true result tells the caller to
    // refresh what it shows.
    unbind();
    source_ = source;
    if (!source)
        return true;
    // These lambdas capture the link, not its owner, so the connections must be cut when the link
    // goes, even if the owner lives on.
    auto report = [this](Event event) { return [this, event] { handler_(event, -1, nullptr); }; };
    auto reportRow = [this](Event event) {
        return [this, event](int row) { handler_(event, row, nullptr); };
    };
    links_ << QObject::connect(source, &db::DataSource::datasetChanged, owner_,
                               report(Event::DatasetChanged))
           << QObject::connect(source, &db::DataSource::reset, owner_, report(Event::Reset))
           << QObject::connect(source, &db::DataSource::stateChanged, owner_,
                               report(Event::StateChanged))
           << QObject::connect(source, &db::DataSource::currentRowChanged, owner_,
                               reportRow(Event::CurrentRowChanged))
           << QObject::connect(source, &db::DataSource::rowAboutToBeInserted, owner_,
                               reportRow(Event::RowAboutToBeInserted))
           << QObject::connect(source, &db::DataSource::rowInserted, owner_,
                               reportRow(Event::RowInserted))
           << QObject::connect(source, &db::DataSource::rowAboutToBeRemoved, owner_,
                               reportRow(Event::RowAboutToBeRemoved))
           << QObject::connect(source, &db::DataSource::rowRemoved, owner_,
                               reportRow(Event::RowRemoved))
           << QObject::connect(
                  source, &db::DataSource::fieldChanged, owner_,
                  [this](db::Field* field) { handler_(Event::FieldChanged, -1, field); })
           << QObject::connect(source, &db::DataSource::rowsFetched, owner_,
                               [this](int first, int) { handler_(Event::RowsFetched, first, nullptr); })
           << QObject::connect(source, &QObject::destroyed, owner_, [this] {
                  // The connections end with the source, so their handles are just dropped.
                  // QPointer is cleared before destroyed is emitted, so the handler already finds
                  // no source bound.
                  links_.clear();
                  handler_(Event::SourceDestroyed, -1, nullptr);
              });
    return true;
}

db::Dataset* DataLink::activeDataset() const
{
    // Looked up afresh on each call, so callers need to test for null every time.
    if (!source_ || !source_->isEnabled())
        return nullptr;
    db::Dataset* dataset = source_->dataset();
    return dataset && dataset->isActive() ? dataset : nullptr;
}

void DataLink::unbind()
{
    for (const auto& link : links_)
        QObject::disconnect(link);
    links_.clear();
}

} // namespace widgets
