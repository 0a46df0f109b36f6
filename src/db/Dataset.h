#pragma once

#include "db/Field.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace db {

class BackgroundReader;
class Connection;
class Cursor;
class RowStore;
class Session;
struct StoredCell;

enum class DatasetState
{
    Inactive,
    Browse,
    Edit,
    Insert
};

// A static, client-side snapshot of a result set with a cursor, in the manner of
// the classic desktop data-access components: opening reads every row into a
// compact in-memory store; edits go to a one-row buffer and a post writes it to the
// file at once, addressed by rowid and guarded optimistically.
//
// Every error is a db::Error whose message is "<objectName>: <message>".
//
// Rows are addressed by index; the current row is currentRow(). While inserting, the
// new row already occupies its index in the store (a view sees rowInserted), and a
// cancel takes it out again (rowRemoved). Views read any row through valueAt() and
// displayTextAt(); the current row reads its edit buffer while editing.
//
// Signals, in the order they come:
//   open:    reset, stateChanged(Browse), currentRowChanged
//   close:   reset, stateChanged(Inactive), currentRowChanged(-1)
//   refresh: reset, currentRowChanged
//   move:    currentRowChanged (after posting or cancelling a pending change)
//   insert/append: rowAboutToBeInserted, rowInserted, stateChanged(Insert), currentRowChanged
//   edit:    stateChanged(Edit)
//   a field set: fieldChanged(field)
//   post:    (the hand-overs run first) on success stateChanged(Browse) and fieldChanged per field
//   cancel:  edit: stateChanged(Browse), fieldChanged per field;
//            insert: rowAboutToBeRemoved, rowRemoved, stateChanged(Browse), currentRowChanged
//   delete:  rowAboutToBeRemoved, rowRemoved, [stateChanged(Browse)], currentRowChanged
// BOF and EOF follow the classic rule: they are set by first/last and by a move that
// tries to go past an end, and cleared by any other move.
class Dataset : public QObject
{
    Q_OBJECT

public:
    explicit Dataset(QObject* parent = nullptr);
    ~Dataset() override;

    void setConnection(Connection* connection) { connection_ = connection; }
    Connection* connection() const { return connection_; }

    // Persistent fields, in order. They exist while the dataset is closed.
    Field& addField(const QString& name, FieldKind kind, int size = 0);
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    Field& field(int index) const { return *fields_.at(static_cast<size_t>(index)); }
    Field* findField(const QString& name) const;
    Field& fieldByName(const QString& name) const; // throws "Field 'x' not found"

    // --- open / close ------------------------------------------------------------
    // Connects the connection first if needed, reads every row, first row current.
    void open();
    // Discards an unposted edit or insertion.
    void close();
    bool isActive() const { return state_ != DatasetState::Inactive; }
    DatasetState state() const { return state_; }
    bool isEditing() const
    {
        return state_ == DatasetState::Edit || state_ == DatasetState::Insert;
    }
    // A result whose rows cannot be addressed by rowid in one table (a join, a
    // grouping, an expression column...) opens read-only.
    bool isReadOnly() const { return readOnly_; }
    // The table posts and deletes go to ("" while closed or read-only).
    QString writeTable() const { return writeTable_; }

    // --- reading in the background -------------------------------------------------
    // 0 (the default): open reads every row before it returns. n > 0: open reads the
    // first n rows (a screen's worth) and returns; the rest is read from the event
    // loop in slices of a few milliseconds, on the connection's reader, within the
    // same snapshot, so the rows are those of one moment as with a whole read. The
    // snapshot blocks no writer, and the dataset's own posts go to the database at once.
    // Whatever needs every row (recordCount, locate, refresh) first reads the rest;
    // close and re-open stop the reading. The end need not wait for the rows
    // between: last() and append() (and a view scrolled to the bottom, through
    // fetchLastRows()) read the result's last rows ahead of them, backwards on the
    // same snapshot, when the SELECT's order is one column of a writable result
    // (otherwise they read the rest first). The rows read in order then go in
    // before those last rows (rowsFetched says where), and a move from one side
    // over the rows still between reads them first. On a server the snapshot is
    // a second session's transaction, and the rows come through a cursor of the
    // server's, a batch at a time, so the first rows need not wait for the rest.
    void setBackgroundFetch(int firstRows) { backgroundFirstRows_ = firstRows < 0 ? 0 : firstRows; }
    bool isFetching() const { return fetch_ != nullptr; }
    // Reads the rest now. Throws what the reading met.
    void finishFetch();
    // While the rest is still to come: the result's last rows (a screen's worth),
    // ahead of the rows between, so that a view can show the end at once. Nothing
    // when they are in already or cannot be read that way.
    void fetchLastRows();

    // --- cursor ------------------------------------------------------------------
    // Every row of the result: reads the rest first (views use loadedCount()).
    int recordCount() const;
    // The rows in memory now; grows while isFetching().
    int loadedCount() const;
    // No row, and none still to come.
    bool isEmpty() const { return loadedCount() == 0 && !isFetching(); }
    // Index of the current row in [0, recordCount()), -1 when empty.
    int currentRow() const { return current_; }
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    void first();
    void prior();
    void next();
    void last();
    // Moves to a row by index (grids use this). Posts a changed row first; an
    // unchanged edit or insertion is cancelled instead. Out of range rows are clamped
    // and set BOF or EOF.
    void moveTo(int row);
    // Whole-value, case-as-stored match (text compared byte for byte as stored; a null
    // value finds a NULL) on one field; first match wins and becomes
    // current. Not found (or a failing search) leaves the cursor and returns false.
    bool locate(const QString& fieldName, const QVariant& value);

    // --- editing -----------------------------------------------------------------
    void insert(); // new empty row at the cursor
    void append(); // new empty row at the end
    void edit();   // on an empty dataset this inserts
    // Writes the buffer; on failure the row stays in edit/insert. An insertion in
    // which nothing was set but values filled in automatically is not a row worth
    // storing: it is dropped as cancel() drops it.
    void post();
    void cancel();
    void remove();  // deletes the current row from the file
    void refresh(); // reads the rows again, keeping the cursor's position if it can
    // True once a field was set in the current edit or insertion (in an insertion,
    // outside fillAutomatically()).
    bool isModified() const { return modified_; }
    // Runs `fill`, which sets fields of the row being edited or inserted to values
    // the program supplies by itself (a new row's date and author, say) rather than
    // the user: they are written with the row, but they alone do not make a new row
    // modified. In an edit of a stored row they are a change like any other.
    void fillAutomatically(const std::function<void()>& fill);
    // Run by post() before it writes, as plain calls: bound editors hand over text
    // they still hold (which may set fields). A hand-over that refuses throws, and
    // the post does not happen. One per owner.
    void addHandOver(const void* owner, std::function<void()> handOver);
    void removeHandOver(const void* owner);

    // --- direct access for views (no copies) ---------------------------------------
    // Value of a field in any row; the current row reads its edit buffer.
    QVariant valueAt(int row, int fieldIndex) const;
    QString displayTextAt(int row, int fieldIndex) const;

    // Throws "<name>: <message>". Public so fields and subclasses share one format.
    [[noreturn]] void fail(const QString& message) const;

Q_SIGNALS:
    // Opened, closed or re-read: everything a view shows may have changed.
    void reset();
    void stateChanged(db::DatasetState state);
    // The cursor moved to another row (or the same row index now holds another row),
    // or it reached or left the beginning or the end (bof()/eof()).
    void currentRowChanged(int row);
    // Around a row entering or leaving the store: models map these to
    // beginInsertRows/endInsertRows and beginRemoveRows/endRemoveRows. A new row is
    // announced only once the store holds it (nothing can fail after the
    // announcement), so until rowInserted a view reads the rows after it one on.
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    // A field of the current row changed (in the buffer, or after a post).
    void fieldChanged(db::Field* field);
    // Rows read in the background went in at first..last: at the end, or, once the
    // last rows were read ahead, before them (the rows after move on; the current
    // row's index with them, told by currentRowChanged).
    void rowsFetched(int first, int last);

protected:
    // The SELECT this dataset runs.
    virtual QString selectSql() const = 0;
    // The same SELECT with the row identity (the engine's name for it: the file's
    // rowid, the server's identity column) as its first result column, or an empty
    // text when it cannot have one (the dataset then opens read-only).
    virtual QString selectSqlWithRowid(const QString& identity) const = 0;
    // Binds the dataset's values (parameters) to the prepared SELECT.
    virtual void bindSelectParameters(Cursor& statement) const;
    // The table updates and deletes must go to; empty: whichever single table all
    // the result's columns come from.
    virtual QString updateTable() const = 0;
    // Refuses a change of definition (SQL, table name, fields) while open.
    void requireInactive() const;

private:
    friend class Field;
    void requireActive() const;
    void requireEditing() const;
    void requireWritable() const;
    void setState(DatasetState state);
    int checkBrowseMove(int target);
    struct ReadResult;
    ReadResult readRows(int firstRows);
    void adopt(ReadResult& read);
    // Reads for about budgetNs (-1: no limit) or until `loaded` rows are in memory
    // (-1: no such limit). False once every row is read.
    bool fetchSlice(qint64 budgetNs, int loaded);
    // Rows went into the store at `first`: views hear of it, the current row moves on.
    void announceFetched(int first, int count);
    void endFetch() noexcept;
    // The last rows ahead of the rest (more of them, upwards, when they are in
    // already): false when they cannot be read that way.
    bool readEnd(int count, bool announce = true);
    // Reads the last rows ahead, or else every row: the store then holds the end.
    bool endInStore();
    void refillEnd(int removed);
    void stopFetch() noexcept;
    void resetBuffer() noexcept;
    void keepMemoryOf(std::unique_ptr<RowStore> store) noexcept;
    std::unique_ptr<Cursor> fileOrderStatement(Session& session, Cursor& ordered,
                                               const QString& plainSql, const QString& rowidSql,
                                               const QString& table,
                                               const std::vector<int>& columnOf,
                                               int& sortField) const;
    // overRowsBetween: a move by rows (next, prior) rather than to a place shown.
    void moveBy(int distance, bool overRowsBetween);
    void placeCursor(int target, bool bof, bool eof);
    void writeBuffer();
    [[noreturn]] void rethrow(const std::exception& error) const;
    std::vector<StoredCell> readBack(qint64 rowid);
    void loadBufferFromRow(int row);
    void startInsert(int row);
    void endEditState();
    void emitFieldsChanged();
    void removeDynamicFields();
    void setFieldValue(Field& field, const QVariant& value);
    QVariant fieldValue(const Field& field) const;

    Connection* connection_ = nullptr;
    std::vector<std::unique_ptr<Field>> fields_;
    std::unique_ptr<RowStore> rows_;
    std::unique_ptr<RowStore> spare_; // a closed store's memory, for a re-open's rows
    std::unique_ptr<BackgroundReader> fetch_;
    QString reverseSql_; // the SELECT ordered backwards, for the last rows first
    QString fetchError_; // what a background slice met, told on the next need
    QTimer* fetchTimer_ = nullptr;
    int backgroundFirstRows_ = 0;
    std::vector<QVariant> buffer_;     // the edited row while editing/inserting
    std::vector<StoredCell> original_; // the row as read, for the optimistic check
    std::vector<char> assigned_;       // per field: set in this edit or insertion
    std::vector<QString> columns_;     // per field: its column in writeTable_
    std::vector<std::pair<const void*, std::function<void()>>> handOvers_;
    QString writeTable_;
    DatasetState state_ = DatasetState::Inactive;
    int current_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    int filling_ = 0; // depth of fillAutomatically() calls
    bool readOnly_ = false;
    bool dynamicFields_ = false; // fields made from the result at open
};

} // namespace db
