#include "db/BackgroundReader.h"

#include "db/Connection.h"
#include "db/RowStore.h"
#include "db/engine/Session.h"

namespace db {

BackgroundReader::BackgroundReader(std::shared_ptr<Connection> source, std::vector<int> columnOf,
                                   std::vector<FieldKind> kinds, int rowidColumn)
    : source_(std::move(source)), columnOf_(std::move(columnOf)), kinds_(std::move(kinds)),
      rowidColumn_(rowidColumn)
{
}

BackgroundReader::~BackgroundReader()
{
    walk_.reset();
    scan_.reset();
    reverse_.reset();
    // The statements go first: the snapshot may end with source_.
}

void BackgroundReader::setWalk(std::unique_ptr<Cursor> walk, const RowStore& rows)
{
    walk_ = std::move(walk);
    phase_ = Phase::Walking;
    if (rows.count() > 0)
        lastInOrder_ = rows.rowid(rows.count() - 1);
}

void BackgroundReader::setScan(std::unique_ptr<Cursor> scan, std::unique_ptr<RowStore> side,
                               int sortField, int shown)
{
    scan_ = std::move(scan);
    side_ = std::move(side);
    sortField_ = sortField;
    shown_ = shown;
    phase_ = Phase::Scanning;
}

namespace {

// Where one reading reaches a row the other has read: the added rows from there on
// go, and the two are one.
bool meets(RowStore& rows, int old, qint64 rowid)
{
    for (int r = old; r < rows.count(); ++r) {
        if (rows.rowid(r) == rowid) {
            rows.dropAdded(r);
            return true;
        }
    }
    return false;
}

} // namespace

bool BackgroundReader::placeInOrder(RowStore& rows, int old)
{
    const bool met = endRead_ && meets(rows, old, firstOfEnd_);
    if (rows.count() > old)
        lastInOrder_ = rows.rowid(rows.count() - 1);
    rows.moveAddedBeforeTail(old);
    if (met)
        rows.joinTail();
    return !met;
}

bool BackgroundReader::readOn(RowStore& rows, int batch)
{
    const int old = rows.count();
    try {
        return readOnFrom(rows, old, batch);
    } catch (...) {
        rows.dropAdded(old); // rows not yet in their place are no rows
        throw;
    }
}

bool BackgroundReader::readOnFrom(RowStore& rows, int old, int batch)
{
    switch (phase_) {
    case Phase::Walking: {
        const bool more = walk_->readInto(rows, columnOf_, kinds_, rowidColumn_, -1, batch) ==
                          Cursor::ReadEnd::Limit;
        if (placeInOrder(rows, old) && more)
            return true;
        rows.joinTail();
        return false;
    }
    case Phase::Scanning:
        switch (scan_->readInto(*side_, columnOf_, kinds_, rowidColumn_,
                                columnOf_[static_cast<size_t>(sortField_)], batch)) {
        case Cursor::ReadEnd::Limit:
            break;
        case Cursor::ReadEnd::Done:
            // Sorted the way the walk gives them: its first rows are those already
            // shown, the rest follow.
            scan_.reset();
            side_->sortByColumn(sortField_);
            handedOver_ = static_cast<size_t>(shown_);
            phase_ = Phase::HandingOver;
            // Usually the rows shown are untouched and no end was read ahead: the
            // sorted rows become the dataset's as they are, without a copy of every row.
            // With the end read ahead, the sorted rows between become the dataset's,
            // the rows shown on either side (changes and all) copied around them.
            if (!endRead_ && rows.count() == shown_ && rows.sameRows(*side_, shown_)) {
                rows.swap(*side_);
                handedOver_ = static_cast<size_t>(side_->count());
                if (rows.count() > 0)
                    lastInOrder_ = rows.rowid(rows.count() - 1);
            } else if (endRead_) {
                const int endFrom = side_->findRowid(firstOfEnd_);
                if (endFrom >= shown_) {
                    side_->spliceEnds(rows, shown_, endFrom);
                    rows.swap(*side_);
                    handedOver_ = static_cast<size_t>(side_->count());
                }
            }
            break;
        case Cursor::ReadEnd::NotText:
            // The engine's order cannot be rebuilt here: the walk goes on.
            scan_.reset();
            side_.reset();
            phase_ = Phase::Walking;
            break;
        }
        return true;
    case Phase::HandingOver: {
        bool more = true;
        for (int n = 0; n < batch && more; ++n) {
            if (handedOver_ >= static_cast<size_t>(side_->count()))
                more = false;
            else
                rows.appendRowFrom(*side_, static_cast<int>(handedOver_++));
        }
        if (placeInOrder(rows, old) && more)
            return true;
        rows.joinTail();
        return false;
    }
    }
    return false;
}

bool BackgroundReader::readEnd(RowStore& rows, int count)
{
    // A server session reads one cursor at a time: the batch in order under way
    // comes in first, where it belongs.
    if (walk_ && phase_ == Phase::Walking) {
        const int before = rows.count();
        try {
            walk_->finishBatch(rows, columnOf_, kinds_, rowidColumn_);
        } catch (...) {
            rows.dropAdded(before);
            throw;
        }
        if (!placeInOrder(rows, before)) {
            rows.joinTail();
            return false;
        }
    }
    endRead_ = true;
    const int old = rows.count();
    bool more = false;
    try {
        more = reverse_->readInto(rows, columnOf_, kinds_, rowidColumn_, -1, count) ==
               Cursor::ReadEnd::Limit;
        reverse_->finishBatch(rows, columnOf_, kinds_, rowidColumn_);
    } catch (...) {
        rows.dropAdded(old);
        throw;
    }
    // Backwards, the reading meets the rows read in order at the last of them.
    const bool met = meets(rows, old, lastInOrder_);
    if (rows.count() > old)
        firstOfEnd_ = rows.rowid(rows.count() - 1);
    rows.moveAddedToTailTop(old);
    if (met || !more) {
        rows.joinTail();
        return false;
    }
    return true;
}

} // namespace db
