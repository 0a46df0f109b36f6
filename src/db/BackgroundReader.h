#pragma once

#include "db/Field.h"

#include <QtGlobal>
#include <memory>
#include <vector>

namespace db {

class Connection;
class Cursor;
class RowStore;

// The part of an open's reading still to come, on the reader's snapshot (its read
// transaction ends with the last holder of the reader: this object, or the rows'
// long texts still to be read from it): the SELECT paused after the first rows, or the
// table read in file order to be sorted in memory; and, once someone asks for the
// end, the same SELECT ordered backwards, which puts the result's last rows into the
// store (its tail) ahead of the rows between. The reading in order then goes in
// before the tail, and the two meet at a row both have read: every row once, all of
// one moment.
class BackgroundReader
{
public:
    BackgroundReader(std::shared_ptr<Connection> source, std::vector<int> columnOf,
                     std::vector<FieldKind> kinds, int rowidColumn);
    ~BackgroundReader();
    BackgroundReader(const BackgroundReader&) = delete;
    BackgroundReader& operator=(const BackgroundReader&) = delete;

    Connection& source() const { return *source_; }

    // The SELECT as given, paused after the rows already in `rows`.
    void setWalk(std::unique_ptr<Cursor> walk, const RowStore& rows);
    // The table in file order, into `side`, sorted by `sortField` once read; the
    // first `shown` rows of the sorted result are those the walk gave.
    void setScan(std::unique_ptr<Cursor> scan, std::unique_ptr<RowStore> side, int sortField,
                 int shown);
    // Where a scan goes: a re-open gives it the memory of the rows it replaces.
    RowStore* side() const { return side_.get(); }

    // Reads on in order, at most `batch` rows (or a step of the sorting), into `rows`
    // before its tail. False once every row is in.
    bool readOn(RowStore& rows, int batch);

    // The SELECT ordered backwards on the same snapshot (a cursor of the reader's
    // session), for the last rows; none: the end comes only in order.
    void setReverse(std::unique_ptr<Cursor> reverse) { reverse_ = std::move(reverse); }
    bool hasReverse() const { return reverse_ != nullptr; }
    // Whether some of the last rows are in the store ahead of the rows between.
    bool hasEnd() const { return endRead_; }
    // Reads at most `count` more rows backwards, into the top of the store's tail.
    // False once every row is in (the two readings met).
    bool readEnd(RowStore& rows, int count);

private:
    enum class Phase
    {
        Walking,
        Scanning,
        HandingOver
    };
    // The rows just added in order (from `old` on) go before the tail; the reading
    // stops where it reaches the tail's first row.
    bool placeInOrder(RowStore& rows, int old);
    bool readOnFrom(RowStore& rows, int old, int batch);

    std::shared_ptr<Connection> source_;
    std::vector<int> columnOf_;
    std::vector<FieldKind> kinds_;
    int rowidColumn_ = -1;
    std::unique_ptr<Cursor> walk_;    // the SELECT as given: rows in their order
    std::unique_ptr<Cursor> scan_;    // the table in file order (sorted at the end)
    std::unique_ptr<RowStore> side_;  // what the scan read
    std::unique_ptr<Cursor> reverse_; // the SELECT backwards
    int sortField_ = -1;
    int shown_ = 0;         // rows the walk gave before the scan took over
    size_t handedOver_ = 0; // sorted rows moved to the dataset's store
    Phase phase_ = Phase::Walking;
    bool endRead_ = false;
    qint64 lastInOrder_ = 0; // identity of the last row read in order
    qint64 firstOfEnd_ = 0;  // identity of the first row of the end read so far
};

} // namespace db
