#include "widgets/DbMemo.h"

#include "db/DataSource.h"
#include "db/Dataset.h"
#include "db/Field.h"
#include "widgets/DeferredFailure.h"

#include <QScopedValueRollback>
#include <QTextCursor>

namespace widgets {

DbMemo::DbMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { onTextChanged(); });
    load();
}

void DbMemo::setDataSource(db::DataSource* source)
{
    if (source == source_)
        return;
    for (const auto& link : links_)
        disconnect(link);
    links_.clear();
    source_ = source;
    if (source) {
        auto reload = [this] { load(); };
        links_ << connect(source, &db::DataSource::datasetChanged, this, reload)
               << connect(source, &db::DataSource::reset, this, reload)
               << connect(source, &db::DataSource::stateChanged, this, reload)
               << connect(source, &db::DataSource::currentRowChanged, this, reload)
               << connect(source, &db::DataSource::rowInserted, this, reload)
               << connect(source, &db::DataSource::rowRemoved, this, reload)
               << connect(source, &db::DataSource::fieldChanged, this,
                          [this](db::Field* changed) {
                              if (changed == field())
                                  load();
                          })
               << connect(source, &QObject::destroyed, this, reload);
    }
    load();
}

void DbMemo::setDataField(const QString& name)
{
    fieldName_ = name;
    load();
}

db::Field* DbMemo::field() const
{
    if (!source_ || !source_->dataset())
        return nullptr;
    return source_->dataset()->findField(fieldName_);
}

db::Dataset* DbMemo::activeDataset() const
{
    if (!source_ || !source_->isEnabled())
        return nullptr;
    db::Dataset* dataset = source_->dataset();
    return dataset && dataset->isActive() ? dataset : nullptr;
}

void DbMemo::load()
{
    QScopedValueRollback guard(loading_, true);
    const db::Dataset* dataset = activeDataset();
    const db::Field* bound = field();
    setReadOnly(!dataset || !bound);
    QString text;
    if (dataset && bound && dataset->currentRow() >= 0)
        text = bound->asString();
    if (toPlainText() == text)
        return;
    // Keep the caret where the user had it when the text only got shorter (cut to
    // the field's size) or changed elsewhere.
    const int caret = textCursor().position();
    setPlainText(text);
    QTextCursor cursor = textCursor();
    cursor.setPosition(qMin(caret, static_cast<int>(text.size())));
    setTextCursor(cursor);
}

void DbMemo::onTextChanged()
{
    if (loading_)
        return;
    // Starting the edit may re-show the row (an empty dataset inserts one): keep
    // what was typed and where.
    const QString typed = toPlainText();
    const int caret = textCursor().position();
    DeferredFailure::guard(this, [this, &typed] {
        db::Dataset* dataset = activeDataset();
        db::Field* bound = field();
        if (!dataset || !bound)
            return;
        if (!dataset->isEditing() && !source_->edit())
            return; // auto-edit is off: the text stays the field's
        bound->setAsString(typed);
    });
    // Show what the field holds now (it cuts to its size).
    load();
    QTextCursor cursor = textCursor();
    cursor.setPosition(qMin(caret, static_cast<int>(toPlainText().size())));
    setTextCursor(cursor);
}

} // namespace widgets
