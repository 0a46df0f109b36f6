#include "widgets/DbMemo.h"

#include "db/DataSource.h"
#include "db/Dataset.h"
#include "db/Field.h"
#include "widgets/FailureReport.h"
#include "widgets/ShownText.h"

#include <QScopedValueRollback>
#include <QTextCursor>

namespace widgets {

DbMemo::DbMemo(QWidget* parent)
    : QPlainTextEdit(parent), link_(this, [this](DataLink::Event event, int, db::Field* changed) {
          // Another field's change leaves this one's text as it is.
          // Rows read in the background join at the end; the current row stays.
          if (DataLink::isAnnouncement(event) || event == DataLink::Event::RowsFetched)
              return;
          if (event != DataLink::Event::FieldChanged || changed == field())
              load();
      })
{
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { onTextChanged(); });
    load();
}

void DbMemo::setDataSource(db::DataSource* source)
{
    if (link_.setDataSource(source))
        load();
}

void DbMemo::setDataField(const QString& name)
{
    fieldName_ = name;
    load();
}

db::Field* DbMemo::field() const
{
    const db::DataSource* source = dataSource();
    if (!source || !source->dataset())
        return nullptr;
    return source->dataset()->findField(fieldName_);
}

void DbMemo::load()
{
    QScopedValueRollback guard(loading_, true);
    const db::Dataset* dataset = link_.activeDataset();
    const db::Field* bound = field();
    setReadOnly(!dataset || !bound);
    QString text;
    if (dataset && bound && dataset->currentRow() >= 0)
        text = shownText(bound->asString());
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
    FailureReport::guard(this, [this, &typed] {
        db::Dataset* dataset = link_.activeDataset();
        db::Field* bound = field();
        if (!dataset || !bound)
            return;
        if (!dataset->isEditing() && !dataSource()->edit())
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
