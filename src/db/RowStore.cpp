/*
 * Holds a result set's rows in two growable blocks: an arena of packed records and an index of
 * rowid and record offset in display order. Reading calls beginRow and then one add method per
 * column; sorting, inserting and removing move index entries and leave the records where they are.
 * A cell starts with a variable-length number: 0 is NULL, 2 or more is inline text of that number
 * minus 2 bytes, and 1 marks a date kept as a number or a text kept elsewhere. Such a text is
 * either a shared word or one left out and fetched again from the source. The last rows may form a
 * separate tail, whose count the row-moving methods keep in step.
 */
#include "db/RowStore.h"

#include "db/Error.h"
#include "db/Statement.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace db {

namespace {
// An encoded date is its Julian day number times this, plus the milliseconds since midnight.
constexpr qint64 MsPerDay = 86400000;
}

// --- blocks --------------------------------------------------------------------------

GrowableBlock::~GrowableBlock()
{
    release();
}

void GrowableBlock::release()
{
    // free accepts null, so a block can be released twice, and reserve can fill it again
    // afterwards.
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

void GrowableBlock::reserve(size_t needed, size_t used)
{
    (void)used; // realloc keeps the contents
    // Growing may move the block, so a pointer taken from it before this call must be fetched
    // again.
    if (needed <= capacity_)
        return;
    // Starts at 64 KiB and then grows by half, 65536 to 98304 for example, so that adding many
    // small records does not reallocate each time.
    size_t wanted = capacity_ < 65536 ? 65536 : capacity_ + capacity_ / 2;
    if (wanted < needed)
        wanted = needed;
    // For big blocks glibc's realloc moves the pages (mremap) instead of copying.
    void* grown = std::realloc(data_, wanted);
    // A failed realloc leaves the old block intact and still owned by data_, so the rows survive
    // the exception.
    if (!grown)
        throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
}

void GrowableBlock::shrink(size_t used) noexcept
{
    // A little slack is left for the edits to come; only a block mostly unused gives
    // its pages back.
    const size_t keep = std::max<size_t>(used + used / 8, 65536);
    // Less than 1 MiB of gain is not worth a reallocation. With 8 MiB used, keep is 9 MiB: a 9.5
    // MiB block stays as it is, while a 12 MiB one shrinks.
    if (!data_ || capacity_ <= keep || capacity_ - keep < (size_t(1) << 20))
        return;
    // For big blocks glibc shrinks the mapping in place (mremap), freeing the tail.
    if (void* smaller = std::realloc(data_, keep)) {
        data_ = static_cast<char*>(smaller);
        capacity_ = keep;
    }
}

void GrowableBlock::swap(GrowableBlock& other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
}

// --- the store -------------------------------------------------------------------------

RowStore::RowStore(std::vector<FieldKind> kinds) : kinds_(std::move(kinds)) {}

RowStore::~RowStore() = default;

void RowStore::clear()
{
    // Column kinds, source and word list stay, so the store can be filled again with the same
    // settings.
    index_.release();
    arena_.release();
    rowCount_ = 0;
    size_ = 0;
    joinTail();
}

size_t RowStore::memoryBytes() const
{
    // Counts reserved bytes, used or not, and leaves out the shared word list.
    return arena_.capacity() + index_.capacity();
}

void RowStore::takeMemoryOf(RowStore& spare) noexcept
{
    if (&spare == this)
        return;
    // The spare's rows are given up first, even if neither of its blocks turns out to be of use.
    spare.rowCount_ = 0;
    spare.size_ = 0;
    spare.joinTail();
    const size_t indexUsed = rowCount_ * sizeof(Row);
    // Each block is judged by itself and taken if it is bigger than the store's own. The used
    // bytes are copied over and the blocks trade places, so nothing is allocated and nothing can
    // throw.
    if (spare.index_.capacity() > index_.capacity() && spare.index_.capacity() >= indexUsed) {
        if (indexUsed)
            std::memcpy(spare.index_.data(), index_.data(), indexUsed);
        index_.swap(spare.index_);
    }
    if (spare.arena_.capacity() > arena_.capacity() && spare.arena_.capacity() >= size_) {
        if (size_)
            std::memcpy(spare.arena_.data(), arena_.data(), size_);
        // Records keep their distance from the arena's start, so the offsets in the index remain
        // right.
        arena_.swap(spare.arena_);
    }
}

void RowStore::releaseSlack() noexcept
{
    index_.shrink(rowCount_ * sizeof(Row));
    arena_.shrink(size_);
}

bool RowStore::sameRows(const RowStore& other, int count) const
{
    // Records are compared as raw bytes, which have meaning only under the same column kinds.
    if (count > this->count() || count > other.count() || kinds_ != other.kinds_)
        return false;
    for (int r = 0; r < count; ++r) {
        if (rows()[r].rowid != other.rows()[r].rowid)
            return false;
        // Offsets may differ between the stores, so the records themselves are compared. A word
        // counts by its number, which stands for the same text only when both stores share one
        // word list.
        const auto* a = reinterpret_cast<const unsigned char*>(arena_.data() + rows()[r].offset);
        const auto* b =
            reinterpret_cast<const unsigned char*>(other.arena_.data() + other.rows()[r].offset);
        const auto length = recordEnd(r) - a;
        if (other.recordEnd(r) - b != length || std::memcmp(a, b, static_cast<size_t>(length)) != 0)
            return false;
    }
    return true;
}

void RowStore::swap(RowStore& other) noexcept
{
    // column_ is not exchanged, so swap between rows, not between beginRow and the last add call.
    kinds_.swap(other.kinds_);
    index_.swap(other.index_);
    std::swap(rowCount_, other.rowCount_);
    arena_.swap(other.arena_);
    std::swap(size_, other.size_);
    std::swap(tailRows_, other.tailRows_);
    std::swap(tailOpen_, other.tailOpen_);
    source_.swap(other.source_);
    leaveColumns_.swap(other.leaveColumns_);
    std::swap(leaveFrom_, other.leaveFrom_);
    words_.swap(other.words_);
}

void RowStore::leaveOut(std::shared_ptr<CellSource> source, int fromLength,
                        std::vector<char> columns, const RowStore* sharing)
{
    // Word numbers already in the records refer to the old list, so call this before rows are
    // added. Stores that copy records from each other must share one list, which is what sharing
    // is for.
    words_ = sharing && sharing->words_ ? sharing->words_ : std::make_shared<Words>();
    source_ = std::move(source);
    leaveColumns_ = std::move(columns);
    // Columns beyond the given flags get 0 and keep their texts inline.
    leaveColumns_.resize(kinds_.size(), 0);
    // Without a source the limit is 0, which makes addText store every text inline.
    leaveFrom_ = source_ ? fromLength : 0;
}

void RowStore::dropSource() noexcept
{
    // Texts already left out can no longer be read after this, but words still can, as their list
    // is kept. New texts are stored inline.
    source_.reset();
    leaveFrom_ = 0;
}

const unsigned char* RowStore::skipCell(const unsigned char* p, uint64_t v, FieldKind kind)
{
    // Here p is just past the cell's first number v, and the result is where the next cell starts.
    if (v == 0)
        return p;
    if (v >= 2)
        return p + (v - 2);
    if (kind == FieldKind::DateTime)
        return p + 8;
    // A text kept elsewhere has one more number after the marker and no bytes of its own.
    uint64_t length;
    return readVarint(p, length);
}

QByteArray RowStore::awayText(int row, int column, const unsigned char* p) const
{
    uint64_t x;
    readVarint(p, x);
    // The lowest bit tells the two kinds apart: 7 is word number 3, while 8000 is a left-out text
    // of 4000 bytes.
    if (x & 1)
        return words_->list[static_cast<size_t>((x - 1) / 2)];
    return leftOutText(row, column);
}

QByteArray RowStore::leftOutText(int row, int column) const
{
    if (!source_)
        throw Error("The rows' long texts can no longer be read");
    return source_->text(*this, row, column);
}

void RowStore::moveAddedBeforeTail(int oldCount) noexcept
{
    // With no tail the added rows already stand in their place at the end.
    if (tailRows_ == 0)
        return;
    Row* all = rows();
    const size_t old = static_cast<size_t>(oldCount);
    // The tail is small (a few screens): the added rows trade places with it.
    std::rotate(all + (old - tailRows_), all + old, all + rowCount_);
}

void RowStore::moveAddedToTailTop(int oldCount) noexcept
{
    Row* all = rows();
    const size_t old = static_cast<size_t>(oldCount);
    // The added rows arrive in the opposite order, so they are turned round before they go above
    // the tail. With a tail of T1 T2 and added N1 N2, the index ends in N2 N1 T1 T2 and the tail
    // counts 4 rows.
    std::reverse(all + old, all + rowCount_);
    std::rotate(all + (old - tailRows_), all + old, all + rowCount_);
    tailRows_ += rowCount_ - old;
    tailOpen_ = true;
}

void RowStore::spliceEnds(const RowStore& ends, int middleFrom, int middleTo)
{
    // The result is the head of ends, this store's rows from middleFrom up to but not including
    // middleTo, then the tail of ends. With 5 rows in ends, 2 of them tail, and a middle of 10 to
    // 14, that makes 3 + 4 + 2 = 9 rows.
    const size_t head = ends.rowCount_ - ends.tailRows_;
    const size_t middle = static_cast<size_t>(middleTo - middleFrom);
    const size_t total = head + middle + ends.tailRows_;
    // Everything that can fail first: the ends' records at the arena's end (bytes
    // no row points to yet) and room in the index.
    std::vector<Row> copied(ends.rowCount_);
    const size_t sizeBefore = size_;
    try {
        for (size_t r = 0; r < ends.rowCount_; ++r) {
            const Row& source = ends.rows()[r];
            const auto* start =
                reinterpret_cast<const unsigned char*>(ends.arena_.data() + source.offset);
            const unsigned char* end = ends.recordEnd(static_cast<int>(r));
            // The offset is taken before putBytes moves size_. The bytes are copied raw, so both
            // stores need the same column kinds and word list.
            copied[r] = Row{source.rowid, size_};
            putBytes(start, static_cast<size_t>(end - start));
        }
        reserveRows(std::max(total, rowCount_));
    } catch (...) {
        // The index has not been touched yet, so taking back the arena's end restores the store.
        size_ = sizeBefore;
        throw;
    }
    Row* all = rows();
    // The middle moves first, since writing the head could overwrite its entries; memmove is
    // needed because the two ranges may overlap.
    std::memmove(all + head, all + middleFrom, middle * sizeof(Row));
    std::copy(copied.begin(), copied.begin() + static_cast<std::ptrdiff_t>(head), all);
    std::copy(copied.begin() + static_cast<std::ptrdiff_t>(head), copied.end(),
              all + head + middle);
    rowCount_ = total;
    // Head, middle and tail now follow one another, so no separate tail remains.
    joinTail();
}

void RowStore::dropAdded(int row) noexcept
{
    // Cuts the index back to its first row entries; their records stay in the arena unused.
    // tailRows_ is not adjusted, so this suits rows added at the end and not yet moved.
    if (static_cast<size_t>(row) < rowCount_)
        rowCount_ = static_cast<size_t>(row);
}

void RowStore::reserve(size_t more)
{
    arena_.reserve(size_ + more, size_);
}

void RowStore::reserveRows(size_t count)
{
    index_.reserve(count * sizeof(Row), rowCount_ * sizeof(Row));
}

void RowStore::putVarint(uint64_t v)
{
    // Ten bytes are the most a 64-bit number needs at 7 bits a byte.
    reserve(10);
    auto* p = reinterpret_cast<unsigned char*>(arena_.data() + size_);
    // Low bits go first, and the high bit of a byte says that more follow: 300 is written as 0xAC
    // 0x02.
    while (v >= 0x80) {
        *p++ = static_cast<unsigned char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<unsigned char>(v);
    size_ = static_cast<size_t>(reinterpret_cast<char*>(p) - arena_.data());
}

void RowStore::putBytes(const void* data, size_t length)
{
    // This may move the arena, so data must not point into it.
    reserve(length);
    if (length)
        std::memcpy(arena_.data() + size_, data, length);
    size_ += length;
}

const unsigned char* RowStore::readVarint(const unsigned char* p, uint64_t& v)
{
    v = 0;
    int shift = 0;
    // There is no end check, so p must stand at the start of a number within a complete record.
    while (*p & 0x80) {
        v |= uint64_t(*p++ & 0x7f) << shift;
        shift += 7;
    }
    v |= uint64_t(*p++) << shift;
    return p;
}

const unsigned char* RowStore::cell(int row, int column) const
{
    const auto* p = reinterpret_cast<const unsigned char*>(arena_.data() + rows()[row].offset);
    // Cells have no offsets of their own, so the walk starts at the first column and costs more
    // for later ones. The pointer holds until the arena grows.
    for (int c = 0; c < column; ++c) {
        uint64_t v;
        p = readVarint(p, v);
        p = skipCell(p, v, kinds_[static_cast<size_t>(c)]);
    }
    return p;
}

bool RowStore::isNull(int row, int column) const
{
    // NULL is the single byte 0. A longer number starts with its high bit set, so one byte
    // decides.
    return *cell(row, column) == 0;
}

RowStore::Decoded RowStore::decode(int row, int column) const
{
    Decoded d;
    uint64_t v;
    const unsigned char* p = readVarint(cell(row, column), v);
    if (v == 0)
        return d;
    d.null = false;
    const char* bytes = reinterpret_cast<const char*>(p);
    if (kinds_[static_cast<size_t>(column)] == FieldKind::Text) {
        d.text = v == 1 ? QString::fromUtf8(awayText(row, column, p))
                        : QString::fromUtf8(bytes, static_cast<qsizetype>(v - 2));
    } else if (v == 1) {
        d.encodedDate = true;
        // Copied bytewise because cells are packed without alignment.
        std::memcpy(&d.date, p, sizeof d.date);
    } else {
        d.text = QString::fromUtf8(bytes, static_cast<qsizetype>(v - 2));
    }
    return d;
}

QVariant RowStore::value(int row, int column) const
{
    Decoded d;
    try {
        d = decode(row, column);
    } catch (const std::exception&) {
        // A view asks while painting: a text that cannot be read again shows empty
        // (storedCell, which a change binds, throws instead).
        return {};
    }
    if (d.null)
        return {};
    if (d.encodedDate)
        return decodeDate(d.date);
    if (kinds_[static_cast<size_t>(column)] == FieldKind::Text)
        return d.text;
    // A date column's text that was not in canonical form gets a second, more tolerant reading:
    // "2024-01-05" becomes that day at midnight, and text that still does not parse is returned as
    // text.
    const QDateTime parsed = fromIsoText(d.text);
    return parsed.isValid() ? QVariant(parsed) : QVariant(d.text);
}

StoredCell RowStore::storedCell(int row, int column) const
{
    uint64_t v;
    const unsigned char* p = readVarint(cell(row, column), v);
    if (v == 0)
        return {};
    if (kinds_[static_cast<size_t>(column)] == FieldKind::DateTime && v == 1) {
        // A date kept as a number was read in the canonical form, which this gives back.
        qint64 date;
        std::memcpy(&date, p, sizeof date);
        return StoredCell::text(toIsoText(decodeDate(date)).toUtf8());
    }
    if (v == 1)
        return StoredCell::text(awayText(row, column, p));
    // Makes a copy of the bytes, so the cell stays valid when the arena moves.
    return StoredCell::text(
        QByteArray(reinterpret_cast<const char*>(p), static_cast<qsizetype>(v - 2)));
}

bool RowStore::textEquals(int row, int column, const QByteArray& utf8) const
{
    uint64_t v;
    const unsigned char* p = readVarint(cell(row, column), v);
    // NULL equals no text, not even the empty one.
    if (v == 0)
        return false;
    if (v == 1) {
        if (kinds_[static_cast<size_t>(column)] == FieldKind::DateTime)
            return false;
        // Only a text of the same length is read again.
        uint64_t x;
        readVarint(p, x);
        if (x & 1)
            return words_->list[static_cast<size_t>((x - 1) / 2)] == utf8;
        // The length is in the record, so most differing texts are told apart without asking the
        // source.
        return x / 2 == static_cast<uint64_t>(utf8.size()) && leftOutText(row, column) == utf8;
    }
    const uint64_t length = v - 2;
    return length == static_cast<uint64_t>(utf8.size()) &&
           std::memcmp(p, utf8.constData(), length) == 0;
}

int RowStore::findRowid(qint64 rowid) const
{
    // A plain scan, since the index is in display order and not sorted by rowid. -1 means not
    // found.
    const Row* all = rows();
    for (size_t i = 0; i < rowCount_; ++i)
        if (all[i].rowid == rowid)
            return static_cast<int>(i);
    return -1;
}

// --- order ---------------------------------------------------------------------------

bool RowStore::storedBytes(const Row& row, int column, char* scratch, const char*& bytes,
                           size_t& length) const
{
    // Takes the Row itself and not its number, because the index is being rearranged while
    // sortByColumn compares.
    const auto* p = reinterpret_cast<const unsigned char*>(arena_.data() + row.offset);
    for (int c = 0; c < column; ++c) {
        uint64_t v;
        p = readVarint(p, v);
        p = skipCell(p, v, kinds_[static_cast<size_t>(c)]);
    }
    uint64_t v;
    p = readVarint(p, v);
    if (v == 0)
        return false;
    if (v >= 2) {
        // No copy is made: bytes points into the arena, the word list or the caller's scratch
        // buffer.
        bytes = reinterpret_cast<const char*>(p);
        length = v - 2;
    } else if (kinds_[static_cast<size_t>(column)] == FieldKind::Text) {
        // A word; a column sorted in memory never has its texts left out.
        uint64_t x;
        readVarint(p, x);
        const QByteArray& word = words_->list[static_cast<size_t>((x - 1) / 2)];
        bytes = word.constData();
        length = static_cast<size_t>(word.size());
    } else {
        qint64 encoded;
        std::memcpy(&encoded, p, sizeof encoded);
        const QDateTime value = decodeDate(encoded);
        const QDate d = value.date();
        const QTime t = value.time();
        // The text has 19 characters, and with the closing zero it fills the 20 bytes of scratch.
        std::snprintf(scratch, 20, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                      t.hour(), t.minute(), t.second());
        bytes = scratch;
        length = 19;
    }
    return true;
}

void RowStore::sortByColumn(int column)
{
    Row* all = rows();
    const size_t n = rowCount_;
    // The usual case: every value a date kept as a number (or NULL), which order as
    // their canonical text does, so the numbers decide.
    struct Keyed
    {
        qint64 key;
        Row row;
    };
    std::vector<Keyed> keyed;
    bool numbers = kinds_[static_cast<size_t>(column)] == FieldKind::DateTime;
    if (numbers) {
        keyed.reserve(n);
        for (size_t i = 0; i < n && numbers; ++i) {
            const unsigned char* p = cell(static_cast<int>(i), column);
            uint64_t v;
            p = readVarint(p, v);
            // The key for NULL, lower than that of any stored date, so NULLs come first as in the
            // slower comparison.
            qint64 key = INT64_MIN;
            if (v == 1)
                std::memcpy(&key, p, sizeof key);
            else if (v != 0)
                numbers = false;
            // One text value in the column sets numbers to false, which ends the loop and sends
            // the whole column to the comparison by bytes.
            keyed.push_back(Keyed{key, all[i]});
        }
    }
    if (numbers) {
        auto before = [](const Keyed& a, const Keyed& b) {
            // Equal dates are ordered by rowid, so the result does not depend on the order before
            // the sort, which std::sort would not preserve.
            return a.key != b.key ? a.key < b.key : a.row.rowid < b.row.rowid;
        };
        // Rows that are already in order are left untouched.
        if (std::is_sorted(keyed.begin(), keyed.end(), before))
            return;
        std::sort(keyed.begin(), keyed.end(), before);
        for (size_t i = 0; i < n; ++i)
            all[i] = keyed[i].row;
        return;
    }
    // Frees the partly filled keys before the slower sort begins.
    keyed = {};
    std::sort(all, all + n, [this, column](const Row& a, const Row& b) {
        char scratchA[20], scratchB[20];
        const char* x = nullptr;
        const char* y = nullptr;
        size_t xl = 0, yl = 0;
        const bool xs = storedBytes(a, column, scratchA, x, xl);
        const bool ys = storedBytes(b, column, scratchB, y, yl);
        if (xs != ys)
            return !xs; // NULL first
        if (xs) {
            // Compares bytes as unsigned values, the way SQLite's BINARY collation does, without
            // regard to language or case.
            const int c = std::memcmp(x, y, std::min(xl, yl));
            if (c != 0)
                return c < 0;
            // When one text begins with the other, the shorter goes first: "ab" before "abc".
            if (xl != yl)
                return xl < yl;
        }
        return a.rowid < b.rowid;
    });
}

// --- reading -------------------------------------------------------------------------

void RowStore::beginRow(qint64 rowid)
{
    // Room is made before anything changes, so a failed allocation leaves the row count as it was.
    reserveRows(rowCount_ + 1);
    // The record starts at the arena's current end, so its cells must follow at once, one for each
    // column in order.
    rows()[rowCount_++] = Row{rowid, size_};
    column_ = 0;
}

void RowStore::endRow() {}

const unsigned char* RowStore::recordEnd(int row) const
{
    if (kinds_.empty())
        return reinterpret_cast<const unsigned char*>(arena_.data() + rows()[row].offset);
    // A record's length is not stored; its end is found by stepping past the last cell.
    const unsigned char* end = cell(row, columnCount() - 1);
    uint64_t v;
    end = readVarint(end, v);
    return skipCell(end, v, kinds_.back());
}

void RowStore::appendRowFrom(const RowStore& other, int row)
{
    const Row& source = other.rows()[row];
    const auto* start = reinterpret_cast<const unsigned char*>(other.arena_.data() + source.offset);
    const unsigned char* end = other.recordEnd(row);
    // The cells are copied undecoded, so both stores need the same column kinds and word list, and
    // other must be a different store, since growing the arena could move the bytes being copied.
    beginRow(source.rowid);
    putBytes(start, static_cast<size_t>(end - start));
}

void RowStore::addNull()
{
    putVarint(0);
    ++column_;
}

void RowStore::addText(const char* utf8, int length)
{
    const size_t column = static_cast<size_t>(column_++);
    if (leaveFrom_ > 0 && column < leaveColumns_.size() && leaveColumns_[column]) {
        // Only the length is kept: a text of 4000 bytes becomes the marker 1 and the number 8000.
        // Shorter texts in such a column are tried as words.
        if (length >= leaveFrom_) {
            putVarint(1);
            putVarint(static_cast<uint64_t>(length) * 2);
            return;
        }
        if (putWord(utf8, length))
            return;
    }
    putText(utf8, length);
}

bool RowStore::putWord(const char* utf8, int length)
{
    // A word takes at least two bytes in the record, and a text of up to one byte takes no more
    // than that inline.
    if (!words_ || length < 2)
        return false;
    // Wraps the caller's bytes without copying them, which is enough for a lookup.
    const auto found = words_->index.constFind(QByteArray::fromRawData(utf8, length));
    uint32_t word = 0;
    if (found != words_->index.constEnd()) {
        word = found.value();
    } else if (words_->list.size() < MaxWords) {
        word = static_cast<uint32_t>(words_->list.size());
        words_->list.emplace_back(utf8, length);
        // The key is taken from the list's own copy and not from the caller's buffer, which may
        // not last.
        words_->index.insert(words_->list.back(), word);
    } else {
        // The list is full: known words are still found above, but new ones are stored inline.
        return false;
    }
    putVarint(1);
    putVarint(uint64_t(word) * 2 + 1);
    return true;
}

void RowStore::putText(const char* utf8, int length)
{
    // The shift by 2 keeps 0 and 1 free as markers, so an empty text is written as 2 and stays
    // distinct from NULL.
    putVarint(static_cast<uint64_t>(length) + 2);
    putBytes(utf8, static_cast<size_t>(length));
}

void RowStore::addDateText(const char* text, int length)
{
    ++column_;
    qint64 encoded;
    if (parseCanonicalDate(text, length, encoded)) {
        putVarint(1);
        putBytes(&encoded, sizeof encoded);
    } else {
        // Other forms are kept byte for byte, so storedCell can give back exactly what was read.
        putVarint(static_cast<uint64_t>(length) + 2);
        putBytes(text, static_cast<size_t>(length));
    }
}

// --- changes -------------------------------------------------------------------------

uint64_t RowStore::addRecord(const std::vector<StoredCell>& cells)
{
    // Writes a record that no row points to yet; the returned offset goes to insertRow or
    // replaceRow. Texts are written by putText and not addText, so a changed value is held in
    // full.
    const uint64_t offset = size_;
    try {
        for (int c = 0; c < columnCount(); ++c) {
            // Columns beyond the given cells become NULL.
            const StoredCell* stored =
                c < static_cast<int>(cells.size()) ? &cells[static_cast<size_t>(c)] : nullptr;
            if (!stored || stored->null)
                addNull();
            else if (kinds_[static_cast<size_t>(c)] == FieldKind::Text)
                putText(stored->bytes.constData(), static_cast<int>(stored->bytes.size()));
            else
                addDateText(stored->bytes.constData(), static_cast<int>(stored->bytes.size()));
        }
    } catch (...) {
        size_ = offset; // a half-written record is no record
        throw;
    }
    return offset;
}

void RowStore::reserveRow()
{
    // Does the part that can fail ahead of time, which lets insertRow be noexcept; call it before
    // each insertRow.
    reserveRows(rowCount_ + 1);
}

void RowStore::insertRow(int row, qint64 rowid, uint64_t record) noexcept
{
    Row* all = rows();
    // A row put before one of the tail's stays beside it.
    if (tailOpen_ && size_t(row) >= rowCount_ - tailRows_)
        ++tailRows_;
    // Moves the entries from row onwards up by one: inserting at 2 among 5 rows shifts three. With
    // row equal to the count nothing moves and the new row goes last.
    std::memmove(all + row + 1, all + row, (rowCount_ - size_t(row)) * sizeof(Row));
    all[row] = Row{rowid, record};
    ++rowCount_;
}

void RowStore::replaceRow(int row, qint64 rowid, uint64_t record) noexcept
{
    // The old record stays in the arena without a row pointing to it.
    rows()[row] = Row{rowid, record};
}

void RowStore::removeRow(int row) noexcept
{
    Row* all = rows();
    // Must run before rowCount_ changes, since the tail's first row is worked out from it.
    if (tailRows_ > 0 && size_t(row) >= rowCount_ - tailRows_)
        --tailRows_;
    std::memmove(all + row, all + row + 1, (rowCount_ - size_t(row) - 1) * sizeof(Row));
    --rowCount_;
}

// --- dates ---------------------------------------------------------------------------

QDateTime RowStore::decodeDate(qint64 value)
{
    qint64 day = value / MsPerDay;
    qint64 ms = value % MsPerDay;
    // C++ division rounds towards zero, so a negative value needs correcting: -1 gives day 0 and
    // -1 ms, which becomes day -1 and 86399999 ms.
    if (ms < 0) {
        ms += MsPerDay;
        --day;
    }
    return naiveDateTime(QDate::fromJulianDay(day),
                         QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

bool RowStore::parseCanonicalDate(const char* t, int length, qint64& encoded)
{
    // "YYYY-MM-DD HH:MM:SS" exactly; anything else is kept as text.
    if (length != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
        return false;
    // Accepts ASCII digits alone, so signs and blanks are refused.
    auto digits = [t](int at, int count, int& out) {
        out = 0;
        for (int i = at; i < at + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) ||
        !digits(14, 2, mi) || !digits(17, 2, s))
        return false;
    // Impossible dates such as 30 February also stay text, so that nothing read is altered.
    if (y < 1 || h > 23 || mi > 59 || s > 59 || !QDate::isValid(y, mo, d))
        return false;
    // 2000-01-01 01:02:03 is Julian day 2451545 times 86400000 plus 3723000. The sum is whole
    // seconds, so turning it back into text loses nothing.
    encoded = QDate(y, mo, d).toJulianDay() * MsPerDay + ((h * 60 + mi) * 60 + s) * 1000;
    return true;
}

} // namespace db
