#pragma once

#include "db/DataSource.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

namespace widgets {

// The binding of a data-aware control to its data source. It holds the source, follows
// the source's reports while bound and hands each to the control's handler, and lets go
// of the old source when another (or none) is bound, or when the link itself goes.
class DataLink
{
public:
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
        SourceDestroyed,      // the data source itself is gone; the link is unbound
    };
    using Handler = std::function<void(Event event, int row, db::Field* field)>;

    // A report that comes before the change itself: the store still holds the old rows.
    static bool isAnnouncement(Event event)
    {
        return event == Event::RowAboutToBeInserted || event == Event::RowAboutToBeRemoved;
    }

    // The owner is the control: the reports reach the handler in its thread, and never
    // after it is gone.
    DataLink(QObject* owner, Handler handler);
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

    QObject* owner_;
    Handler handler_;
    QPointer<db::DataSource> source_;
    QList<QMetaObject::Connection> links_;
};

} // namespace widgets
