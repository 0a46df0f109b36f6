#include "db/Dataset.h"

#include "db/BackgroundReader.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/RowStore.h"
#include "db/SqlText.h"
#include "db/engine/Session.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <unordered_map>

namespace db {

namespace {

const QString ClosedMessage = QStringLiteral("Cannot perform this operation on a closed dataset");
const QString OpenMessage = QStringLiteral("Cannot perform this operation on an open dataset");
const QString NotEditingMessage = QStringLiteral("Dataset not in edit or insert mode");
const QString EmptyMessage = QStringLiteral("Cannot perform this operation on an empty dataset");
const QString ReadOnlyMessage = QStringLiteral("Cannot modify a read-only dataset");
const QString UpdateConflictMessage = QStringLiteral(
    "Row cannot be located for updating. Some values may have been changed since it was last read");
const QString DeleteConflictMessage = QStringLiteral(
    "Row cannot be located for deleting. Some values may have been changed since it was last read");

// A value of the edit buffer as it is bound and compared in the file: text, ISO
// date text of its own date and time, or NULL.
StoredCell cellOf(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return StoredCell::text(toIsoText(value.toDateTime()).toUtf8());
    if (value.typeId() == QMetaType::QDate)
        return StoredCell::text(toIsoText(naiveDateTime(value.toDate())).toUtf8());
    return StoredCell::text(value.toString().toUtf8());
}

} // namespace

struct Dataset::ReadResult
{
    std::unique_ptr<RowStore> rows;
    QString table;
    std::vector<QString> columns;
    bool readOnly = true;
    std::unique_ptr<BackgroundReader> fetch;
    QString reverseSql;
    std::shared_ptr<CellSource> texts; // where the long texts left out are read again
};

namespace {

constexpr qint64 SliceBudgetNs = 4000000; // well under a frame at 60 Hz

// Texts at least this long are not held by rows read on a snapshot: they are read
// again when asked for. Dates, names and short notes stay in memory.
constexpr int LongTextBytes = 64;
// The page cache a reader keeps for them once every row is in (SQLite's default).
constexpr int HeldReaderCacheKiB = 2048;

// The long texts the rows leave out, read again by identity on the reader whose
// snapshot the rows came from (held as long as they are), so a text shown is of the
// same moment as the rest of its row. A block of neighbouring rows comes at a time
// (a view asks for the rows around the one it showed last); the last few are kept.
class SnapshotTexts final : public CellSource
{
public:
    SnapshotTexts(std::shared_ptr<Connection> reader, const QString& table,
                  const std::vector<QString>& columns)
        : reader_(std::move(reader)), columns_(static_cast<int>(columns.size()))
    {
        const QString identity = reader_->session().identityColumn();
        QStringList names{identity};
        for (const QString& column : columns)
            names << sqltext::quoteIdentifier(column);
        QStringList marks;
        for (int i = 0; i < Block; ++i)
            marks << QStringLiteral("?");
        sql_ = QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4)")
                   .arg(names.join(QStringLiteral(", ")), sqltext::quoteIdentifier(table), identity,
                        marks.join(QStringLiteral(", ")));
    }

    QByteArray text(const RowStore& rows, int row, int column) override
    {
        auto found = cells_.find(rows.rowid(row));
        if (found == cells_.end()) {
            load(rows, row);
            found = cells_.find(rows.rowid(row));
            if (found == cells_.end())
                throw Error("A long text of a row could not be read again");
        }
        return found->second[static_cast<size_t>(column)].bytes;
    }

private:
    static constexpr int Block = 64;
    static constexpr size_t KeptBlocks = 16;

    void load(const RowStore& rows, int row)
    {
        std::vector<qint64> ids{rows.rowid(row)};
        const int first = row - row % Block;
        const int end = std::min(rows.count(), first + Block);
        for (int r = first; r < end; ++r) {
            const qint64 id = rows.rowid(r);
            if (r != row && id != RowStore::NoRowid && !cells_.contains(id))
                ids.push_back(id);
        }
        const auto statement = reader_->session().prepare(sql_);
        for (int i = 0; i < Block; ++i)
            statement->bind(i + 1, ids[std::min(static_cast<size_t>(i), ids.size() - 1)]);
        std::vector<qint64> loaded;
        while (statement->step()) {
            std::vector<StoredCell> cells(static_cast<size_t>(columns_));
            for (int c = 0; c < columns_; ++c) {
                if (statement->isNull(c + 1))
                    continue;
                int length = 0;
                const char* bytes = statement->utf8At(c + 1, length);
                // A shorter text was never left out: the row holds it.
                if (length >= LongTextBytes)
                    cells[static_cast<size_t>(c)] = StoredCell::text(QByteArray(bytes, length));
            }
            const qint64 id = statement->int64At(0);
            if (cells_.emplace(id, std::move(cells)).second)
                loaded.push_back(id);
        }
        blocks_.push_back(std::move(loaded));
        while (blocks_.size() > KeptBlocks) {
            for (const qint64 id : blocks_.front())
                cells_.erase(id);
            blocks_.pop_front();
        }
    }

    std::shared_ptr<Connection> reader_;
    int columns_ = 0;
    QString sql_;
    std::unordered_map<qint64, std::vector<StoredCell>> cells_;
    std::deque<std::vector<qint64>> blocks_; // oldest first
};

} // namespace

Dataset::Dataset(QObject* parent) : QObject(parent)
{
    fetchTimer_ = new QTimer(this);
    fetchTimer_->setInterval(0);
    connect(fetchTimer_, &QTimer::timeout, this, [this] {
        if (fetch_)
            fetchSlice(SliceBudgetNs, -1);
        if (!fetch_)
            fetchTimer_->stop();
    });
}

Dataset::~Dataset()
{
    stopFetch();
    // Nothing is written: an unposted change is discarded, as by close().
    rows_.reset();
}

// --- fields --------------------------------------------------------------------------

Field& Dataset::addField(const QString& name, FieldKind kind, int size)
{
    requireInactive();
    fields_.push_back(std::make_unique<Field>(*this, name, kind, size));
    fields_.back()->index_ = fieldCount() - 1;
    return *fields_.back();
}

Field* Dataset::findField(const QString& name) const
{
    for (const auto& f : fields_)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

Field& Dataset::fieldByName(const QString& name) const
{
    if (Field* f = findField(name))
        return *f;
    fail(QStringLiteral("Field '%1' not found").arg(name));
}

void Dataset::removeDynamicFields()
{
    if (dynamicFields_) {
        fields_.clear();
        dynamicFields_ = false;
    }
}

// --- errors and state ----------------------------------------------------------------

void Dataset::fail(const QString& message) const
{
    const QString name = objectName();
    throw Error((name.isEmpty() ? message : name + QStringLiteral(": ") + message).toStdString());
}

void Dataset::rethrow(const std::exception& error) const
{
    const QString name = objectName();
    const QString message = QString::fromUtf8(error.what());
    const auto* dbError = dynamic_cast<const Error*>(&error);
    throw Error((name.isEmpty() ? message : name + QStringLiteral(": ") + message).toStdString(),
                dbError ? dbError->engineCode() : 0);
}

void Dataset::requireActive() const
{
    if (state_ == DatasetState::Inactive)
        fail(ClosedMessage);
}

void Dataset::requireInactive() const
{
    if (state_ != DatasetState::Inactive)
        fail(OpenMessage);
}

void Dataset::requireEditing() const
{
    requireActive();
    if (!isEditing())
        fail(NotEditingMessage);
}

void Dataset::requireWritable() const
{
    if (readOnly_)
        fail(ReadOnlyMessage);
}

void Dataset::setState(DatasetState state)
{
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged(state);
}

// --- open / close --------------------------------------------------------------------

void Dataset::bindSelectParameters(Cursor&) const {}

Dataset::ReadResult Dataset::readRows(int firstRows)
{
    if (!connection_)
        fail(QStringLiteral("No connection is given"));
    Connection* source = connection_;
    std::shared_ptr<Connection> held;
    try {
        connection_->open();
        // A reading that goes on after open returns runs on a snapshot of its own:
        // the connection's second handle or session, this dataset's while it reads.
        if (firstRows > 0) {
            held = connection_->holdReader();
            source = held.get();
        }
    } catch (const Error& e) {
        rethrow(e);
    }

    ReadResult result;
    Session& session = source->session();
    auto prepareRead = [&](const QString& sql) {
        return firstRows > 0 ? session.prepareLongRead(sql) : session.prepare(sql);
    };
    std::unique_ptr<Cursor> statement;
    bool withRowid = false;
    const QString plainSql = selectSql(); // may refuse with the dataset's own error
    // Rows the order leaves equal (one day's entries) come by their identity, as
    // they lie in an index: every reading shows them in one order.
    const QString rowidSql = sqltext::withIdentityTieBreak(
        selectSqlWithRowid(session.identityColumn()), session.identityColumn());
    if (!rowidSql.isEmpty()) {
        try {
            statement = prepareRead(rowidSql);
            statement->columnCount(); // the server checks the text here, the file when preparing
            withRowid = true;
        } catch (const Error&) {
            // A view, a join or a subquery has no single rowid: read-only.
            statement.reset();
        }
    }
    try {
        if (!statement)
            statement = prepareRead(plainSql);
        bindSelectParameters(*statement);
    } catch (const Error& e) {
        rethrow(e);
    }

    const int first = withRowid ? 1 : 0;
    int columnCount = 0;
    try {
        columnCount = statement->columnCount();
    } catch (const Error& e) {
        rethrow(e);
    }
    // Fields made here go again if this reading fails.
    bool madeFields = false;
    auto undoFields = [&] {
        if (madeFields)
            removeDynamicFields();
    };
    if (fields_.empty()) {
        // No persistent fields: one field per result column, for this opening only.
        for (int c = first; c < columnCount; ++c) {
            const FieldKind kind =
                statement->isDateTimeColumn(c) ? FieldKind::DateTime : FieldKind::Text;
            fields_.push_back(std::make_unique<Field>(*this, statement->columnName(c), kind,
                                                      statement->columnSize(c)));
            fields_.back()->index_ = fieldCount() - 1;
        }
        dynamicFields_ = true;
        madeFields = true;
    }

    // Persistent fields are bound to the result's columns by name.
    std::vector<int> columnOf;
    std::vector<FieldKind> kinds;
    for (const auto& f : fields_) {
        int found = -1;
        for (int c = first; c < columnCount && found < 0; ++c)
            if (statement->columnName(c).compare(f->fieldName(), Qt::CaseInsensitive) == 0)
                found = c;
        if (found < 0) {
            undoFields();
            fail(QStringLiteral("Field '%1' not found").arg(f->fieldName()));
        }
        if (f->kind() == FieldKind::DateTime && !statement->isDateTimeColumn(found)) {
            const QString declared = statement->columnTypeName(found);
            undoFields();
            fail(QStringLiteral("Type mismatch for field '%1', expecting: DateTime actual: %2")
                     .arg(f->fieldName(),
                          declared.isEmpty() ? QStringLiteral("(no type)") : declared));
        }
        columnOf.push_back(found);
        kinds.push_back(f->kind());
    }

    // Writable when the rowid and every field come from one table of the main
    // database, and the rowid column really is that table's row identity.
    if (withRowid) {
        QString table;
        bool writable = false;
        try {
            table = statement->originTable(0);
            writable = !table.isEmpty();
            const QString wanted = updateTable();
            if (writable && !wanted.isEmpty() && table.compare(wanted, Qt::CaseInsensitive) != 0)
                writable = false;
            writable = writable && statement->isRowIdentity(0);
            for (size_t i = 0; writable && i < fields_.size(); ++i) {
                const int c = columnOf[i];
                const QString origin = statement->originColumn(c);
                if (origin.isEmpty() ||
                    statement->originTable(c).compare(table, Qt::CaseInsensitive) != 0)
                    writable = false;
                else
                    result.columns.push_back(origin);
            }
        } catch (const Error& e) {
            undoFields();
            rethrow(e);
        }
        if (writable) {
            result.table = table;
            result.readOnly = false;
        } else {
            result.columns.clear();
        }
    }

    // Walking an index over the whole table visits the table's pages in the index's
    // order: when the rows were not stored in that order, nearly every row costs a
    // page of its own. Reading the table in file order and sorting the rows in
    // memory by the same column (ties by rowid, as in the index) gives the same rows
    // in the same order for a fraction of that. The session says when that is so (a
    // server plans its own reading and never does).
    std::unique_ptr<Cursor> fileOrder;
    int sortField = -1;
    if (!result.readOnly) {
        try {
            fileOrder = fileOrderStatement(session, *statement, plainSql, rowidSql, result.table,
                                           columnOf, sortField);
        } catch (const Error&) {
            fileOrder.reset(); // the index walk it is
        }
    }

    // The rows, straight from the engine's buffers into the store. The file-order
    // read gives up when a value of the sort column is no text (a number sorts apart
    // from texts in the engine).
    const int rowidColumn = withRowid ? 0 : -1;
    result.rows = std::make_unique<RowStore>(kinds);
    // The rows of a re-open go into the memory of those just closed: fresh memory
    // costs a page fault per page. When the rest is read in file order and sorted,
    // the bulk is the side store the scan fills.
    const bool bulkAside = firstRows > 0 && fileOrder;
    if (spare_ && !bulkAside)
        result.rows->takeMemoryOf(*spare_);
    try {
        if (firstRows <= 0) {
            bool done = false;
            if (fileOrder) {
                if (fileOrder->readInto(*result.rows, columnOf, kinds, rowidColumn,
                                        columnOf[static_cast<size_t>(sortField)]) ==
                    Cursor::ReadEnd::Done) {
                    result.rows->sortByColumn(sortField);
                    done = true;
                } else {
                    result.rows = std::make_unique<RowStore>(kinds);
                }
            }
            fileOrder.reset();
            if (!done)
                statement->readInto(*result.rows, columnOf, kinds, rowidColumn);
        } else {
            // The first rows by the SELECT itself, the rest later, all in one read
            // transaction of the reader, so the snapshot is one.
            source->session().beginSnapshot();
            // Long texts stay in the file, read again from this snapshot when asked
            // for: the snapshot lasts as long as the rows; short ones that recur are
            // kept once. Not the sort column's, which a sort in memory compares.
            std::vector<char> leaveOut;
            if (!result.readOnly && session.readsBesideLongRead()) {
                for (size_t i = 0; i < kinds.size(); ++i)
                    leaveOut.push_back(kinds[i] == FieldKind::Text &&
                                       static_cast<int>(i) != sortField);
                result.texts = std::make_shared<SnapshotTexts>(held, result.table, result.columns);
                result.rows->leaveOut(result.texts, LongTextBytes, leaveOut);
            }
            auto fetch = std::make_unique<BackgroundReader>(held, columnOf, kinds, rowidColumn);
            if (statement->readInto(*result.rows, columnOf, kinds, rowidColumn, -1, firstRows) ==
                Cursor::ReadEnd::Limit) {
                fetch->setWalk(std::move(statement), *result.rows);
                if (fileOrder) {
                    auto side = std::make_unique<RowStore>(kinds);
                    if (spare_)
                        side->takeMemoryOf(*spare_);
                    if (result.texts)
                        side->leaveOut(result.texts, LongTextBytes, leaveOut, result.rows.get());
                    fetch->setScan(std::move(fileOrder), std::move(side), sortField,
                                   result.rows->count());
                }
                result.fetch = std::move(fetch);
                // The last rows can come first when the order is one column and every
                // row has its identity: the two readings then meet at a row.
                QString orderColumn;
                const QString unordered = sqltext::withoutOrderByColumn(plainSql, orderColumn);
                const QString identity = session.identityColumn();
                if (!result.readOnly && !unordered.isEmpty())
                    result.reverseSql =
                        sqltext::withRowid(unordered, identity) +
                        QStringLiteral(" ORDER BY %1 DESC, %2 DESC").arg(orderColumn, identity);
            }
        }
        if (!result.fetch)
            result.rows->releaseSlack();
    } catch (const std::exception& e) {
        undoFields();
        rethrow(e);
    }
    return result;
}

std::unique_ptr<Cursor> Dataset::fileOrderStatement(Session& session, Cursor& ordered,
                                                    const QString& plainSql,
                                                    const QString& rowidSql, const QString& table,
                                                    const std::vector<int>& columnOf,
                                                    int& sortField) const
{
    QString orderColumn;
    const QString unordered = sqltext::withoutOrderByColumn(plainSql, orderColumn);
    if (unordered.isEmpty())
        return nullptr;
    // The order must be a column of the table that one of the fields shows, compared
    // as BINARY (what the in-memory sort does).
    sortField = -1;
    for (size_t i = 0; i < fields_.size() && sortField < 0; ++i) {
        const int c = columnOf[i];
        if (ordered.columnName(c).compare(orderColumn, Qt::CaseInsensitive) == 0 &&
            ordered.originColumn(c).compare(orderColumn, Qt::CaseInsensitive) == 0)
            sortField = static_cast<int>(i);
    }
    if (sortField < 0)
        return nullptr;
    if (!session.ordersBytewise(table,
                                ordered.originColumn(columnOf[static_cast<size_t>(sortField)])))
        return nullptr;

    // Only an index walk over the whole table that has to look up every row pays;
    // a search (one user's rows) or a covering index reads few, close pages.
    if (!session.looksUpEveryRow(rowidSql, [this](Cursor& plan) { bindSelectParameters(plan); }))
        return nullptr;
    auto statement = session.prepare(sqltext::withRowid(unordered));
    if (statement->columnCount() != ordered.columnCount())
        return nullptr;
    bindSelectParameters(*statement);
    return statement;
}

void Dataset::adopt(ReadResult& read)
{
    stopFetch();
    const std::unique_ptr<RowStore> replaced = std::move(rows_);
    rows_ = std::move(read.rows);
    writeTable_ = read.table;
    columns_ = std::move(read.columns);
    readOnly_ = read.readOnly;
    fetch_ = std::move(read.fetch);
    reverseSql_ = read.reverseSql;
    // A refresh reads the rest into the memory of the rows it replaces.
    if (replaced && fetch_)
        (fetch_->side() ? *fetch_->side() : *rows_).takeMemoryOf(*replaced);
    spare_.reset(); // what no read took
    if (fetch_)
        fetchTimer_->start();
}

void Dataset::keepMemoryOf(std::unique_ptr<RowStore> store) noexcept
{
    if (store)
        store->dropSource(); // its snapshot ends now
    spare_ = std::move(store);
    // Kept for an open that follows at once (a re-open); given back as soon as
    // control returns to the event loop.
    if (!spare_)
        return;
    try {
        QMetaObject::invokeMethod(
            this, [this] { spare_.reset(); }, Qt::QueuedConnection);
    } catch (...) {
        spare_.reset();
    }
}

void Dataset::stopFetch() noexcept
{
    fetchTimer_->stop();
    fetch_.reset();
    fetchError_.clear();
}

bool Dataset::fetchSlice(qint64 budgetNs, int loaded)
{
    if (!fetch_)
        return false;
    // Rows between two looks at the clock: a few microseconds' worth.
    constexpr int Batch = 32;
    QElapsedTimer timer;
    timer.start();
    const int first = rows_->headCount();
    const int before = rows_->count();
    bool more = true;
    try {
        while (more) {
            int batch = Batch;
            if (loaded >= 0) {
                batch = std::min(batch, loaded - rows_->headCount());
                if (batch <= 0)
                    break;
            }
            more = fetch_->readOn(*rows_, batch);
            if (budgetNs >= 0 && timer.nsecsElapsed() > budgetNs)
                break;
        }
    } catch (const std::exception& e) {
        // Told when something next needs every row; the rows read so far stay.
        fetchError_ = QString::fromUtf8(e.what());
        more = false;
    }
    if (!more)
        endFetch();
    announceFetched(first, rows_->count() - before);
    return more;
}

void Dataset::announceFetched(int first, int count)
{
    if (count <= 0)
        return;
    Q_EMIT rowsFetched(first, first + count - 1);
    if (current_ >= first) {
        current_ += count;
        Q_EMIT currentRowChanged(current_);
    }
}

void Dataset::endFetch() noexcept
{
    fetchTimer_->stop();
    // Every row is in; the reader stays for the long texts, a block at a time.
    if (fetch_ && rows_->hasSource())
        fetch_->source().narrowCache(HeldReaderCacheKiB);
    fetch_.reset(); // fetchError_ stays, for the next need of every row
    rows_->joinTail();
    rows_->releaseSlack();
}

bool Dataset::readEnd(int count, bool announce)
{
    if (!fetch_ || reverseSql_.isEmpty())
        return false;
    const int first = rows_->headCount();
    const int before = rows_->count();
    try {
        if (!fetch_->hasReverse()) {
            auto reverse = fetch_->source().session().prepareLongRead(reverseSql_);
            bindSelectParameters(*reverse);
            fetch_->setReverse(std::move(reverse));
        }
        if (!fetch_->readEnd(*rows_, count))
            endFetch();
    } catch (const std::exception& e) {
        // As in order: the rows read so far stay, the error is told on the next need.
        fetchError_ = QString::fromUtf8(e.what());
        endFetch();
        if (rows_->count() == before)
            return false;
    }
    if (announce)
        announceFetched(first, rows_->count() - before);
    return true;
}

void Dataset::fetchLastRows()
{
    if (fetch_ && !fetch_->hasEnd())
        readEnd(std::max(backgroundFirstRows_, 1));
}

void Dataset::finishFetch()
{
    while (fetchSlice(-1, -1)) {
    }
    if (!fetchError_.isEmpty()) {
        const QString error = fetchError_;
        fetchError_.clear();
        fail(error);
    }
}

void Dataset::open()
{
    if (isActive())
        return;
    ReadResult read = readRows(backgroundFirstRows_);
    adopt(read);
    resetBuffer();
    current_ = rows_->count() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = rows_->count() == 0;
    state_ = DatasetState::Browse;
    Q_EMIT reset();
    Q_EMIT stateChanged(state_);
    Q_EMIT currentRowChanged(current_);
}

void Dataset::close()
{
    if (!isActive())
        return;
    stopFetch();
    keepMemoryOf(std::move(rows_));
    resetBuffer();
    columns_.clear();
    writeTable_.clear();
    reverseSql_.clear();
    readOnly_ = false;
    current_ = -1;
    bof_ = eof_ = true;
    state_ = DatasetState::Inactive;
    Q_EMIT reset();
    Q_EMIT stateChanged(state_);
    Q_EMIT currentRowChanged(-1);
    removeDynamicFields();
}

void Dataset::refresh()
{
    requireActive();
    checkBrowseMove(0);
    const qint64 keep = current_ >= 0 ? rows_->rowid(current_) : RowStore::NoRowid;
    const int keepIndex = current_;
    // On the last rows read ahead, the new reading's last rows come ahead too.
    const bool atEnd = fetch_ && fetch_->hasEnd() && current_ >= rows_->headCount();
    // The old snapshot goes before the new one is taken (its long texts with it), so
    // the new reading takes the same reader.
    stopFetch();
    rows_->dropSource();
    ReadResult read = readRows(backgroundFirstRows_);
    adopt(read);
    if (atEnd)
        readEnd(std::max(backgroundFirstRows_, 1), false); // the reset below tells the views
    int found = keep != RowStore::NoRowid ? rows_->findRowid(keep) : -1;
    if (found < 0 && (keep != RowStore::NoRowid || keepIndex >= rows_->count()) && fetch_) {
        // The row (or its place) may be among the rows still to come.
        finishFetch();
        found = keep != RowStore::NoRowid ? rows_->findRowid(keep) : -1;
    }
    const int n = rows_->count();
    if (found < 0)
        found = n == 0 ? -1 : std::clamp(keepIndex, 0, n - 1);
    current_ = found;
    bof_ = current_ <= 0;
    eof_ = n == 0;
    Q_EMIT reset();
    Q_EMIT currentRowChanged(current_);
}

// --- cursor --------------------------------------------------------------------------

int Dataset::recordCount() const
{
    if (fetch_ || !fetchError_.isEmpty())
        const_cast<Dataset*>(this)->finishFetch();
    return loadedCount();
}

int Dataset::loadedCount() const
{
    return rows_ && isActive() ? rows_->count() : 0;
}

// Leaves edit or insert state before a move: a changed row is posted, an unchanged
// one cancelled. Returns the target row index adjusted for a cancelled insertion.
int Dataset::checkBrowseMove(int target)
{
    if (!isEditing())
        return target;
    if (modified_) {
        post();
        return target;
    }
    const int inserted = state_ == DatasetState::Insert ? current_ : -1;
    cancel();
    if (inserted >= 0 && target > inserted)
        --target;
    return target;
}

// Puts the cursor on a row with its BOF/EOF flags. Views hear of it when either
// changed: a navigator enables its buttons by the flags, even when the row stays.
void Dataset::placeCursor(int target, bool bof, bool eof)
{
    const bool changed = target != current_ || bof != bof_ || eof != eof_;
    current_ = target;
    bof_ = bof;
    eof_ = eof;
    if (changed)
        Q_EMIT currentRowChanged(current_);
}

void Dataset::moveBy(int distance, bool overRowsBetween)
{
    requireActive();
    int target = checkBrowseMove(current_ + distance);
    // A row still to come is read first: in order after the first rows, backwards
    // above the last rows read ahead. A move to a place (a view's row) goes to the
    // row shown there.
    if (fetch_) {
        const int head = rows_->headCount();
        const int offset = target - current_;
        const bool inEnd = fetch_->hasEnd() && current_ >= head;
        if (inEnd && target < head && overRowsBetween) {
            readEnd(head - target);
            target = current_ + offset;
        } else if (target >= head && (!fetch_->hasEnd() || (!inEnd && overRowsBetween))) {
            fetchSlice(-1, target + 1);
        }
        if (!fetch_ && !fetchError_.isEmpty())
            finishFetch();
    }
    const int n = rows_->count();
    bool bof = false;
    bool eof = false;
    if (n == 0) {
        bof = eof = true;
        target = -1;
    } else if (target >= n) {
        target = n - 1;
        eof = true;
    } else if (target < 0) {
        target = 0;
        bof = true;
    }
    placeCursor(target, bof, eof);
}

void Dataset::first()
{
    requireActive();
    checkBrowseMove(0);
    const int target = rows_->count() > 0 ? 0 : -1;
    placeCursor(target, true, target < 0);
}

// True when the end is in the store, the rows between still to come.
bool Dataset::endInStore()
{
    // Last rows read ahead and all deleted since: more of them, from where the
    // reading backwards stopped.
    if (fetch_ && ((fetch_->hasEnd() && rows_->tailCount() > 0) ||
                   readEnd(std::max(backgroundFirstRows_, 1))))
        return true;
    finishFetch();
    return false;
}

void Dataset::last()
{
    requireActive();
    checkBrowseMove(0);
    endInStore();
    const int target = rows_->count() - 1;
    placeCursor(target, target < 0, true);
}

void Dataset::next()
{
    moveBy(1, true);
}

void Dataset::prior()
{
    moveBy(-1, true);
}

void Dataset::moveTo(int row)
{
    requireActive();
    if (row == current_)
        return;
    moveBy(row - current_, false);
}

bool Dataset::locate(const QString& fieldName, const QVariant& value)
{
    requireActive();
    checkBrowseMove(0);
    finishFetch();
    int found = -1;
    try {
        const Field* field = findField(fieldName);
        if (!field)
            return false;
        const int column = field->index();
        const int n = rows_->count();
        if (!value.isValid() || value.isNull()) {
            for (int r = 0; r < n && found < 0; ++r)
                if (rows_->isNull(r, column))
                    found = r;
        } else if (field->kind() == FieldKind::Text) {
            const QByteArray wanted = value.toString().toUtf8();
            for (int r = 0; r < n && found < 0; ++r)
                if (rows_->textEquals(r, column, wanted))
                    found = r;
        } else {
            const QDateTime wanted =
                value.typeId() == QMetaType::QDateTime ? naiveDateTime(value.toDateTime())
                : value.typeId() == QMetaType::QDate   ? naiveDateTime(value.toDate())
                                                       : parseDisplayDate(value.toString());
            if (!wanted.isValid())
                return false;
            for (int r = 0; r < n && found < 0; ++r)
                if (rows_->value(r, column).toDateTime() == wanted)
                    found = r;
        }
    } catch (...) {
        return false; // a failing search is a search that found nothing
    }
    if (found < 0)
        return false;
    bof_ = eof_ = false;
    if (found != current_) {
        current_ = found;
        Q_EMIT currentRowChanged(current_);
    }
    return true;
}

// --- editing -------------------------------------------------------------------------

void Dataset::loadBufferFromRow(int row)
{
    const size_t n = fields_.size();
    buffer_.assign(n, QVariant());
    original_.assign(n, StoredCell());
    assigned_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        buffer_[i] = rows_->value(row, static_cast<int>(i));
        original_[i] = rows_->storedCell(row, static_cast<int>(i));
    }
    modified_ = false;
}

void Dataset::startInsert(int row)
{
    const size_t n = fields_.size();
    // The store holds the new row before any view hears of it: whatever can fail
    // (memory) has failed by then, and nothing was announced.
    const uint64_t record = rows_->addRecord({});
    rows_->reserveRow();
    rows_->insertRow(row, RowStore::NoRowid, record);
    Q_EMIT rowAboutToBeInserted(row);
    buffer_.assign(n, QVariant());
    original_.assign(n, StoredCell());
    assigned_.assign(n, 0);
    modified_ = false;
    current_ = row;
    state_ = DatasetState::Insert;
    Q_EMIT rowInserted(row);
    Q_EMIT stateChanged(state_);
    Q_EMIT currentRowChanged(current_);
}

void Dataset::insert()
{
    requireActive();
    requireWritable();
    checkBrowseMove(0);
    const int row = current_ < 0 ? 0 : current_;
    bof_ = eof_ = false;
    startInsert(row);
}

void Dataset::append()
{
    requireActive();
    requireWritable();
    checkBrowseMove(0);
    endInStore(); // the end is after the last row still to come
    bof_ = false;
    eof_ = true;
    startInsert(rows_->count());
}

void Dataset::edit()
{
    requireActive();
    if (isEditing())
        return;
    if (rows_->count() == 0) {
        insert();
        return;
    }
    requireWritable();
    loadBufferFromRow(current_);
    setState(DatasetState::Edit);
}

void Dataset::resetBuffer() noexcept
{
    buffer_.clear();
    original_.clear();
    assigned_.clear();
    modified_ = false;
}

void Dataset::endEditState()
{
    resetBuffer();
    setState(DatasetState::Browse);
}

void Dataset::emitFieldsChanged()
{
    for (const auto& f : fields_)
        Q_EMIT fieldChanged(f.get());
}

void Dataset::addHandOver(const void* owner, std::function<void()> handOver)
{
    removeHandOver(owner);
    handOvers_.emplace_back(owner, std::move(handOver));
}

void Dataset::removeHandOver(const void* owner)
{
    std::erase_if(handOvers_, [owner](const auto& entry) { return entry.first == owner; });
}

void Dataset::post()
{
    requireEditing();
    // Bound editors hand over text they still hold; that may set fields. A copy: a
    // hand-over may end up adding or removing others.
    const auto handOvers = handOvers_;
    for (const auto& entry : handOvers)
        entry.second();
    requireEditing();
    if (state_ == DatasetState::Insert && !modified_) {
        cancel();
        return;
    }
    writeBuffer();
    endEditState();
    emitFieldsChanged();
}

void Dataset::cancel()
{
    if (!isEditing())
        return;
    if (state_ == DatasetState::Insert) {
        const int row = current_;
        Q_EMIT rowAboutToBeRemoved(row);
        rows_->removeRow(row);
        const int n = rows_->count();
        current_ = n == 0 ? -1 : std::min(row, n - 1);
        if (n == 0)
            bof_ = eof_ = true;
        resetBuffer();
        state_ = DatasetState::Browse;
        Q_EMIT rowRemoved(row);
        refillEnd(row);
        Q_EMIT stateChanged(state_);
        Q_EMIT currentRowChanged(current_);
        return;
    }
    endEditState();
    emitFieldsChanged();
}

// The last of the rows read ahead went (removed, or an insertion among them
// cancelled) while rows between are still to come: the row before it is one of
// those, so more come from the end backwards and the cursor stays at the end.
void Dataset::refillEnd(int removed)
{
    if (!fetch_ || !fetch_->hasEnd() || rows_->tailCount() > 0 || removed < rows_->count())
        return;
    readEnd(std::max(backgroundFirstRows_, 1));
    if (rows_->count() > removed) {
        current_ = rows_->count() - 1;
        eof_ = true;
    }
}

void Dataset::remove()
{
    requireActive();
    if (state_ == DatasetState::Insert) {
        cancel();
        return;
    }
    if (rows_->count() == 0 || current_ < 0)
        fail(EmptyMessage);
    requireWritable();
    const int row = current_;
    const qint64 rowid = rows_->rowid(row);
    if (rowid != RowStore::NoRowid) {
        try {
            connection_->open();
            Session& session = connection_->session();
            QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                              .arg(sqltext::quoteIdentifier(writeTable_), session.identityColumn());
            for (const QString& column : columns_)
                sql +=
                    QStringLiteral(" AND ") + session.sameValue(sqltext::quoteIdentifier(column));
            const auto statement = session.prepare(sql);
            statement->bind(1, rowid);
            // What was read, byte for byte: a text another program wrote as invalid
            // UTF-8 must still find its row.
            for (size_t i = 0; i < columns_.size(); ++i)
                statement->bindCell(static_cast<int>(i) + 2,
                                    rows_->storedCell(row, static_cast<int>(i)));
            if (statement->exec() == 0)
                throw Error(DeleteConflictMessage.toStdString());
        } catch (const std::exception& e) {
            rethrow(e);
        }
    }
    Q_EMIT rowAboutToBeRemoved(row);
    rows_->removeRow(row);
    const int n = rows_->count();
    current_ = n == 0 ? -1 : std::min(row, n - 1);
    bof_ = n == 0;
    eof_ = n == 0 || row >= n;
    const bool wasEditing = isEditing();
    resetBuffer();
    state_ = DatasetState::Browse;
    Q_EMIT rowRemoved(row);
    refillEnd(row);
    if (wasEditing)
        Q_EMIT stateChanged(state_);
    Q_EMIT currentRowChanged(current_);
}

void Dataset::writeBuffer()
{
    requireWritable();
    const int row = current_;
    try {
        connection_->open();
        Session& session = connection_->session();
        std::vector<size_t> changed;
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (!assigned_[i])
                continue;
            // An edit writes only what differs from the row as read; an insertion
            // writes every field that was set.
            if (state_ == DatasetState::Edit && cellOf(buffer_[i]) == original_[i])
                continue;
            changed.push_back(i);
        }
        if (state_ == DatasetState::Edit && changed.empty())
            return; // nothing differs: nothing to write

        QString sql;
        if (state_ == DatasetState::Insert) {
            // post() stores no insertion in which nothing was set.
            QStringList names, marks;
            for (size_t i : changed) {
                names << sqltext::quoteIdentifier(columns_[i]);
                marks << QStringLiteral("?");
            }
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(sqltext::quoteIdentifier(writeTable_), names.join(QStringLiteral(", ")),
                           marks.join(QStringLiteral(", ")));
            sql += session.returningIdentity();
        } else {
            QStringList sets;
            for (size_t i : changed)
                sets << QStringLiteral("%1 = ?").arg(sqltext::quoteIdentifier(columns_[i]));
            sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                      .arg(sqltext::quoteIdentifier(writeTable_), sets.join(QStringLiteral(", ")),
                           session.identityColumn());
            for (size_t i : changed)
                sql += QStringLiteral(" AND ") +
                       session.sameValue(sqltext::quoteIdentifier(columns_[i]));
        }

        SessionTransaction transaction(session);
        const auto statement = session.prepare(sql);
        int index = 1;
        for (size_t i : changed)
            statement->bindCell(index++, cellOf(buffer_[i]));
        qint64 rowid;
        if (state_ == DatasetState::Insert) {
            rowid = session.insertedIdentity(*statement);
        } else {
            rowid = rows_->rowid(row);
            statement->bind(index++, rowid);
            for (size_t i : changed)
                statement->bindCell(index++, original_[i]);
            if (statement->exec() == 0)
                throw Error(UpdateConflictMessage.toStdString());
        }
        // The row as the file now holds it goes into the store only once the commit
        // has succeeded: a failed commit leaves the rows as they were read, and the
        // buffer as the user typed it.
        const uint64_t record = rows_->addRecord(readBack(rowid));
        transaction.commit();
        rows_->replaceRow(row, rowid, record);
    } catch (const std::exception& e) {
        rethrow(e);
    }
}

// Reads a written row back, so the snapshot holds what the file now holds (the
// engine's conversions included) for the next optimistic check.
std::vector<StoredCell> Dataset::readBack(qint64 rowid)
{
    Session& session = connection_->session();
    QStringList names;
    for (const QString& column : columns_)
        names << sqltext::quoteIdentifier(column);
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
            .arg(names.isEmpty() ? session.identityColumn() : names.join(QStringLiteral(", ")),
                 sqltext::quoteIdentifier(writeTable_), session.identityColumn());
    const auto cursor = session.prepare(sql);
    Cursor& statement = *cursor;
    statement.bind(1, rowid);
    std::vector<StoredCell> cells(fields_.size());
    const bool found = statement.step();
    for (size_t i = 0; i < fields_.size(); ++i) {
        const int c = static_cast<int>(i);
        if (!found) {
            cells[i] = cellOf(buffer_[i]);
        } else if (!statement.isNull(c)) {
            int length = 0;
            const char* bytes = statement.utf8At(c, length);
            cells[i] = StoredCell::text(QByteArray(bytes, length));
        }
    }
    if (found)
        statement.exec(); // the session takes the next statement only once this one is done
    return cells;
}

// --- values --------------------------------------------------------------------------

QVariant Dataset::valueAt(int row, int fieldIndex) const
{
    if (!isActive() || row < 0 || row >= rows_->count() || fieldIndex < 0 ||
        fieldIndex >= fieldCount())
        return {};
    if (row == current_ && isEditing())
        return buffer_[static_cast<size_t>(fieldIndex)];
    return rows_->value(row, fieldIndex);
}

QString Dataset::displayTextAt(int row, int fieldIndex) const
{
    const QVariant v = valueAt(row, fieldIndex);
    if (!v.isValid() || v.isNull())
        return QString();
    if (v.typeId() == QMetaType::QDateTime)
        return formatDisplayDate(v.toDateTime());
    return v.toString();
}

QVariant Dataset::fieldValue(const Field& field) const
{
    requireActive();
    if (current_ < 0)
        return {};
    return valueAt(current_, field.index());
}

void Dataset::setFieldValue(Field& field, const QVariant& value)
{
    requireEditing();
    const auto i = static_cast<size_t>(field.index());
    buffer_[i] = value;
    assigned_[i] = 1;
    if (filling_ == 0 || state_ != DatasetState::Insert)
        modified_ = true;
    Q_EMIT fieldChanged(&field);
}

void Dataset::fillAutomatically(const std::function<void()>& fill)
{
    ++filling_;
    const auto done = qScopeGuard([this] { --filling_; });
    fill();
}

} // namespace db
