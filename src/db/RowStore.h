#pragma once

#include "db/Field.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace db {

// A growable block of bytes on realloc (huge pages were tried: they make closing
// a million rows quicker but filling them slower, see the benchmark's notes).
class GrowableBlock
{
public:
    GrowableBlock() = default;
    ~GrowableBlock();
    GrowableBlock(const GrowableBlock&) = delete;
    GrowableBlock& operator=(const GrowableBlock&) = delete;

    char* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    // Makes room for at least `needed` bytes, keeping the first `used`.
    void reserve(size_t needed, size_t used);
    // Gives back what lies well beyond the first `used` bytes (a block taken over
    // from a bigger store has it in memory already). Never fails: a block that
    // cannot shrink stays as it is.
    void shrink(size_t used) noexcept;
    void swap(GrowableBlock& other) noexcept;
    void release();

private:
    char* data_ = nullptr;
    size_t capacity_ = 0;
};

// The rows of an open dataset, compact: one growing arena of encoded records and,
// per row, its rowid and the offset of its record. A record is one cell after the
// other, each led by a varint V:
//   V = 0        NULL
//   text cell:   V >= 2: V - 2 bytes of UTF-8 follow;
//                V = 1: a varint X follows: X even, a long text left out (see
//                leaveOut) of X / 2 bytes; X odd, the store's word (X - 1) / 2
//   date cell:   V = 1: an int64 follows (Julian day * 86400000 + msecs of the day);
//                V >= 2: the stored text was not in the canonical form
//                "YYYY-MM-DD HH:MM:SS"; its V - 2 bytes follow, kept as read so that
//                the optimistic check of a later update compares what is really there.
// No QString or QVariant lives per cell; values are decoded when a view asks.
// A changed row gets a new record at the arena's end (the old bytes stay unused
// until the dataset is closed; edits are few against what was read).
// A cell as the file holds it: NULL, or the bytes of its text exactly as they were
// read (not necessarily valid UTF-8: another program may have written them).
struct StoredCell
{
    bool null = true;
    QByteArray bytes;

    static StoredCell text(QByteArray utf8) { return {false, std::move(utf8)}; }
    bool operator==(const StoredCell& other) const
    {
        return null == other.null && (null || bytes == other.bytes);
    }
};

class RowStore;

// Where a store's long texts are read again when asked for: byte for byte as they
// were read, from the same moment as the rest of the row. Throws db::Error when it
// cannot.
class CellSource
{
public:
    virtual ~CellSource() = default;
    virtual QByteArray text(const RowStore& rows, int row, int column) = 0;
};

class RowStore
{
public:
    static constexpr qint64 NoRowid = INT64_MIN; // a row not yet in the file

    explicit RowStore(std::vector<FieldKind> kinds);
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    int count() const { return static_cast<int>(rowCount_); }
    int columnCount() const { return static_cast<int>(kinds_.size()); }
    qint64 rowid(int row) const { return rows()[row].rowid; }
    int findRowid(qint64 rowid) const; // -1 when absent

    bool isNull(int row, int column) const;
    // QString for text, QDateTime for a date (a zone-less one, see naiveDateTime;
    // QString for a date text that does not parse), invalid QVariant for NULL.
    QVariant value(int row, int column) const;
    // The cell as the file holds it, byte for byte: what an optimistic check binds.
    StoredCell storedCell(int row, int column) const;
    // Whole-value, byte-wise comparison with UTF-8 text (the engine's own BINARY).
    bool textEquals(int row, int column, const QByteArray& utf8) const;

    // --- reading a result: one row after the other, straight into the arena -------
    void beginRow(qint64 rowid);
    void addNull();
    void addText(const char* utf8, int length);
    void addDateText(const char* text, int length); // parses the canonical form itself
    void endRow();
    // Row `row` of another store with the same columns, copied to the end of this one.
    void appendRowFrom(const RowStore& other, int row);

    // Orders the rows by one column as the engine orders text values (NULL first, then
    // the stored bytes compared as BINARY), equal values by rowid: the order a walk
    // of an index on that column gives. Dates kept as numbers compare as their
    // canonical text does.
    void sortByColumn(int column);

    // --- changes -------------------------------------------------------------------
    // A record of stored cells, in column order, put at the arena's end and not yet
    // any row's: its offset for insertRow or replaceRow. May throw std::bad_alloc; no
    // row changes then.
    uint64_t addRecord(const std::vector<StoredCell>& cells);
    // Room for one more row in the index, so that insertRow cannot fail.
    void reserveRow();
    // These three never fail: a row changes only once everything it needs is in place.
    void insertRow(int row, qint64 rowid, uint64_t record) noexcept;
    void replaceRow(int row, qint64 rowid, uint64_t record) noexcept;
    void removeRow(int row) noexcept;
    void clear();

    // --- long texts left out ---------------------------------------------------------
    // From now on, a text of at least `fromLength` bytes read into one of the
    // `columns` (per column: non-zero) keeps only its length here; `source` gives it
    // when asked. A shorter one that recurs (a name, a shift) is kept once, as one of
    // the store's words, shared with `sharing` (a store whose records are copied to
    // or from this one). Records added as changes (addRecord) keep every byte.
    // Without a source (dropSource) a text left out reads as NULL and storedCell
    // throws; the words stay.
    void leaveOut(std::shared_ptr<CellSource> source, int fromLength, std::vector<char> columns,
                  const RowStore* sharing = nullptr);
    void dropSource() noexcept;
    bool hasSource() const { return source_ != nullptr; }

    // Bytes held: the arena plus the per-row index.
    size_t memoryBytes() const;

    // --- memory across re-opens -------------------------------------------------------
    // Memory the allocator hands out fresh costs a page fault per page touched, and a
    // big store gives it all back when it goes. A store about to be filled takes the
    // blocks of one that has gone (`spare`) where they are bigger than its own,
    // keeping its rows; `spare` is left with no rows and whatever blocks were not
    // taken. The blocks' old contents do not matter.
    void takeMemoryOf(RowStore& spare) noexcept;
    // Once every row is in: gives back capacity far beyond what the rows use.
    void releaseSlack() noexcept;
    // The first `count` rows of both stores are the same rows, byte for byte.
    bool sameRows(const RowStore& other, int count) const;
    // Exchanges the rows (and the memory) of two stores with the same columns.
    void swap(RowStore& other) noexcept;

    // --- the last rows ahead of those between --------------------------------------
    // A store may hold the result's last rows (its tail) before the rows that come
    // between: the rows read in order then go in before the tail. A row inserted at
    // or after the tail's first row, or removed from the tail, changes the tail.
    int tailCount() const { return static_cast<int>(tailRows_); }
    int headCount() const { return count() - tailCount(); }
    // The rows added since `oldCount` (read in order) go in before the tail.
    void moveAddedBeforeTail(int oldCount) noexcept;
    // The rows added since `oldCount`, read from the end backwards, become the
    // tail's first rows, in the result's order.
    void moveAddedToTailTop(int oldCount) noexcept;
    // Of the rows just added (not yet moved), those from `row` on go: rows read
    // twice where two readings meet.
    void dropAdded(int row) noexcept;
    // This store holds every row of a result (sorted), `ends` the first and last of
    // them as a dataset holds them (its head and tail, changes and all). The ends'
    // rows take the place of this store's rows before `middleFrom` and from
    // `middleTo` on: only their records are copied, not the rows between. May throw
    // std::bad_alloc; no row changes then.
    void spliceEnds(const RowStore& ends, int middleFrom, int middleTo);
    // The rows between are all in: head and tail are one.
    void joinTail() noexcept
    {
        tailRows_ = 0;
        tailOpen_ = false;
    }

    // Date cells' number form: the Julian day times the milliseconds of a day plus the
    // milliseconds since midnight, of the wall-clock date and time as written (the
    // file holds dates without a zone).
    static QDateTime decodeDate(qint64 value);
    static bool parseCanonicalDate(const char* text, int length, qint64& encoded);

private:
    struct Row
    {
        qint64 rowid;
        uint64_t offset;
    };
    const unsigned char* cell(int row, int column) const;
    // One past the last byte of a row's record.
    const unsigned char* recordEnd(int row) const;
    // One cell read once, for both ways of looking at it.
    struct Decoded
    {
        bool null = true;
        bool encodedDate = false; // a date kept as a number
        qint64 date = 0;
        QString text; // text, or a date column's text kept as it was read
    };
    Decoded decode(int row, int column) const;
    Row* rows() const { return reinterpret_cast<Row*>(index_.data()); }
    void reserveRows(size_t count);
    static const unsigned char* readVarint(const unsigned char* p, uint64_t& v);
    // A cell's bytes as the file holds them (dates kept as numbers written out into
    // `scratch`); false for NULL.
    bool storedBytes(const Row& row, int column, char* scratch, const char*& bytes,
                     size_t& length) const;
    // Past a cell's bytes; `p` points just after its leading varint `v`.
    static const unsigned char* skipCell(const unsigned char* p, uint64_t v, FieldKind kind);
    // A left-out text's bytes from the source.
    QByteArray leftOutText(int row, int column) const;
    // A text cell led by V = 1 (`p` just after it): a word, or a text left out.
    QByteArray awayText(int row, int column, const unsigned char* p) const;
    // The cell as a word, when it is one.
    bool putWord(const char* utf8, int length);
    void putText(const char* utf8, int length);
    void reserve(size_t more);
    void putVarint(uint64_t v);
    void putBytes(const void* data, size_t length);

    std::vector<FieldKind> kinds_;
    GrowableBlock index_; // Row[rowCount_]
    size_t rowCount_ = 0;
    GrowableBlock arena_; // the records
    size_t size_ = 0;
    std::shared_ptr<CellSource> source_;
    struct Words
    {
        std::vector<QByteArray> list;
        QHash<QByteArray, uint32_t> index;
    };
    static constexpr size_t MaxWords = 4096; // past that, a column's texts stay in place
    std::shared_ptr<Words> words_;
    std::vector<char> leaveColumns_; // per column: long texts may be left out
    int leaveFrom_ = 0;              // 0: every text is kept
    int column_ = 0;                 // the next cell's column while reading a row
    size_t tailRows_ = 0;            // the last rows, read ahead of the rows between
    bool tailOpen_ = false;          // rows between are still to come (the tail may be empty)
};

} // namespace db
