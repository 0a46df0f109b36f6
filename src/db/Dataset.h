#pragma once

#include "db/Field.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <vector>

namespace db {

class Connection;
class RowStore;

enum class DatasetState { Inactive, Browse, Edit, Insert };

// A static, client-side snapshot of a result set with a cursor, in the manner of
// the classic desktop data-access components: opening reads every row into a
// compact in-memory store; edits go to a one-row buffer and a post writes it to the
// file at once, addressed by rowid and guarded optimistically.
//
// Every error is a db::Error whose message is "<objectName>: <message>".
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
    void setActive(bool active) { active ? open() : close(); }
    bool isActive() const { return state_ != DatasetState::Inactive; }
    DatasetState state() const { return state_; }
    bool isEditing() const { return state_ == DatasetState::Edit || state_ == DatasetState::Insert; }
    bool isReadOnly() const { return readOnly_; }

    // --- cursor ------------------------------------------------------------------
    int recordCount() const;
    // Index of the current row in [0, recordCount()), -1 when empty.
    int currentRow() const { return current_; }
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    void first();
    void prior();
    void next();
    void last();
    // Moves to a row by index (grids use this). Posts a changed row first.
    void moveTo(int row);
    // Whole-value, case-as-stored match on one field; first match wins and becomes
    // current. Not found (or a failing search) leaves the cursor and returns false.
    bool locate(const QString& fieldName, const QVariant& value);

    // --- editing -----------------------------------------------------------------
    void insert();   // new empty row at the cursor
    void append();   // new empty row at the end
    void edit();     // on an empty dataset this inserts
    void post();     // writes the buffer; on failure the row stays in edit/insert
    void cancel();
    void remove();   // deletes the current row from the file
    void refresh();  // reads the rows again, keeping the cursor's position if it can
    // True once a field was set in the current edit or insertion.
    bool isModified() const { return modified_; }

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
    // The cursor moved to another row (or the same row index now holds another row).
    void currentRowChanged(int row);
    void rowInserted(int row);
    void rowRemoved(int row);
    // A field of the current row changed (in the buffer, or after a post).
    void fieldChanged(db::Field* field);
    // Emitted before a post writes: bound editors hand over pending text here.
    void aboutToPost();

protected:
    // The SELECT this dataset runs, and binding of its values to a prepared statement.
    virtual QString selectSql() const = 0;
    virtual void bindSelectParameters(void* statement) const;
    // The table that updates and deletes go to.
    virtual QString updateTable() const = 0;
    // Called when the select cannot address rows by rowid: makes the dataset read-only.
    virtual QString selectSqlWithoutRowid() const { return selectSql(); }

private:
    friend class Field;
    void requireActive() const;
    void requireEditing() const;
    void setState(DatasetState state);
    void checkBrowseMove();
    void readAll();
    void writeBuffer();
    void loadBufferFromRow(int row);
    void clearBuffer();
    void setFieldValue(Field& field, const QVariant& value);
    QVariant fieldValue(const Field& field) const;

    Connection* connection_ = nullptr;
    std::vector<std::unique_ptr<Field>> fields_;
    std::unique_ptr<RowStore> rows_;
    std::vector<QVariant> buffer_;     // the edited row while editing/inserting
    std::vector<QVariant> original_;   // the row as read, for the optimistic check
    DatasetState state_ = DatasetState::Inactive;
    int current_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool readOnly_ = false;
};

} // namespace db
