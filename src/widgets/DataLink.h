#pragma once

#include "db/DataSource.h"

namespace widgets {

// The binding of a data-aware control to its data source. While bound it is one of the
// source's observers and hands each of its reports to the control's handler; it lets go
// of the old source when another (or none) is bound, when the source goes, or when the
// link itself goes.
class DataLink
{
public:
    using Event = db::DataSource::Event;
    using Handler = db::DataSource::Observer;

    // A report that comes before the change itself: the store still holds the old rows.
    static bool isAnnouncement(Event event)
    {
        return event == Event::RowAboutToBeInserted || event == Event::RowAboutToBeRemoved;
    }

    explicit DataLink(Handler handler);
    ~DataLink();
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;

    // Binds another source, or none. False, with nothing done, when it is bound already.
    bool setDataSource(db::DataSource* source);
    db::DataSource* dataSource() const { return source_; }
    // The bound dataset while it is open and its source enabled, else null.
    db::Dataset* activeDataset() const;

private:
    void unbind();

    Handler handler_;
    db::DataSource* source_ = nullptr; // cleared when the source tells it is going
};

} // namespace widgets
