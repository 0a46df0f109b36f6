/*
 * A bar of ten buttons that moves through, changes and refreshes the dataset of one data source. A
 * click goes through FailureReport::guard to perform, which acts on the active dataset and then
 * sets the buttons' enabled states again. Reports from the data link lead to the same update, so
 * the bar also follows changes made elsewhere. Glyphs, spoken names, hints and buttons are all
 * looked up by the same button number, so their orders must agree.
 */
#include "widgets/DbNavigator.h"

#include "db/DataSource.h"
#include "db/Dataset.h"
#include "widgets/Confirmation.h"
#include "widgets/FailureReport.h"

#include <QKeySequence>
#include <QToolButton>

namespace widgets {
namespace {

const QString kDeleteQuestion = QStringLiteral("Delete record?");

// Pictures drawn with text, so no image files are needed.
const std::array<const char16_t*, DbNavigator::ButtonCount> kGlyphs = {
    u"|\u25C0", // first
    u"\u25C0",  // prior
    u"\u25B6",  // next
    u"\u25B6|", // last
    u"+",       // insert
    u"\u2212",  // delete
    u"\u25B2",  // edit
    u"\u2713",  // post
    u"\u2715",  // cancel
    u"\u21BB",  // refresh
};

// What each button does, for a screen reader when no hint says it, and the key that
// does the same in a data-aware grid.
struct ButtonSpeech
{
    const char16_t* name;
    // Put into words for the accessible description only; the bar sets up no shortcut for it.
    QKeyCombination key;
};
// Indexed by button number like kGlyphs: a row moved here alone would give a button another one's
// name and key.
const std::array<ButtonSpeech, DbNavigator::ButtonCount> kSpeech = {{
    {u"Первая запись", Qt::CTRL | Qt::Key_Home},
    {u"Предыдущая запись", Qt::Key_Up},
    {u"Следующая запись", Qt::Key_Down},
    {u"Последняя запись", Qt::CTRL | Qt::Key_End},
    {u"Вставить запись", Qt::Key_Insert},
    {u"Удалить запись", Qt::CTRL | Qt::Key_Delete},
    {u"Редактировать запись", Qt::Key_F2},
    {u"Сохранить запись", Qt::CTRL | Qt::Key_S},
    {u"Отменить изменения", Qt::Key_Escape},
    {u"Обновить данные", Qt::Key_F5},
}};

} // namespace

DbNavigator::DbNavigator(QWidget* parent)
    : QWidget(parent), link_([this](DataLink::Event event, int, db::Field*) {
          // Announcements are skipped; any other event may have changed the position, the state or
          // the dataset itself, so all buttons are set again.
          if (!DataLink::isAnnouncement(event))
              updateButtons();
      })
{
    for (int i = 0; i < ButtonCount; ++i) {
        auto* b = new QToolButton(this);
        b->setText(QString::fromUtf16(kGlyphs[static_cast<size_t>(i)]));
        // Tab only: a click must not take the focus from the grid's open cell.
        b->setFocusPolicy(Qt::TabFocus);
        b->setAccessibleDescription(
            QKeySequence(kSpeech[static_cast<size_t>(i)].key).toString(QKeySequence::NativeText));
        b->setAutoRaise(false);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Captured by value, so each button keeps its own number after the loop has moved on.
        const auto which = static_cast<Button>(i);
        connect(b, &QToolButton::clicked, this,
                [this, which] { FailureReport::guard(this, [this, which] { perform(which); }); });
        buttons_[static_cast<size_t>(i)] = b;
    }
    setFocusPolicy(Qt::NoFocus);
    // These three calls go through all of buttons_, so they must come after the loop that fills
    // it.
    applyHints();
    layoutButtons();
    updateButtons();
}

void DbNavigator::setDataSource(db::DataSource* source)
{
    if (link_.setDataSource(source))
        updateButtons();
}

void DbNavigator::setHints(const QStringList& hints)
{
    hints_ = hints;
    applyHints();
}

void DbNavigator::setShowHints(bool on)
{
    showHints_ = on;
    applyHints();
}

void DbNavigator::applyHints()
{
    for (int i = 0; i < ButtonCount; ++i) {
        QToolButton* b = buttons_[static_cast<size_t>(i)];
        // value(i) gives an empty string past the end of the list, so a hint list shorter than the
        // bar is fine: those buttons have no tooltip and speak their built-in name.
        b->setToolTip(showHints_ ? hints_.value(i) : QString());
        // Spoken whether or not hints show: the glyph alone says nothing.
        const QString hint = hints_.value(i);
        b->setAccessibleName(
            hint.isEmpty() ? QString::fromUtf16(kSpeech[static_cast<size_t>(i)].name) : hint);
    }
}

// Runs one button's action. The moves, Insert, Post and Refresh call the data source's handOver
// first, before the dataset leaves, posts or rereads the row; Edit, Cancel and Delete go straight
// to the dataset. A failure thrown on the way ends in the guard around the click.
void DbNavigator::perform(Button which)
{
    db::Dataset* dataset = link_.activeDataset();
    if (!dataset)
        return;
    switch (which) {
    case First:
        dataSource()->handOver();
        dataset->first();
        break;
    case Prior:
        dataSource()->handOver();
        dataset->prior();
        break;
    case Next:
        dataSource()->handOver();
        dataset->next();
        break;
    case Last:
        dataSource()->handOver();
        dataset->last();
        break;
    case Insert:
        dataSource()->handOver();
        dataset->insert();
        break;
    case Delete:
        // A refusal leaves only the switch, so the buttons are still updated below.
        if (!Confirmation::ask(kDeleteQuestion))
            break;
        // The question may have taken a while; the dataset may be gone by now.
        if (link_.activeDataset() == dataset) {
            // A row still being inserted is dropped by cancelling the insert; a row in any other
            // state is removed.
            if (dataset->state() == db::DatasetState::Insert)
                dataset->cancel();
            else
                dataset->remove();
        }
        break;
    case Edit:
        dataset->edit();
        break;
    case Post:
        dataSource()->handOver();
        // Asked after the hand-over, so it judges the state the hand-over left behind; without a
        // pending edit there is nothing to post.
        if (dataset->isEditing())
            dataset->post();
        break;
    case Cancel:
        dataset->cancel();
        break;
    case Refresh:
        dataSource()->handOver();
        dataset->refresh();
        break;
    }
    updateButtons();
}

// Enables what the dataset's state allows. While a row is being edited in a writable dataset, Post
// and Cancel are on and Edit is off; otherwise the reverse. In a read-only dataset only the four
// moves and Refresh can be on.
void DbNavigator::updateButtons()
{
    const db::Dataset* dataset = link_.activeDataset();
    // Without an active dataset perform would do nothing, so no button is left enabled, Refresh
    // included.
    if (!dataset) {
        for (QToolButton* b : buttons_)
            b->setEnabled(false);
        return;
    }
    const bool editing = dataset->isEditing();
    const bool atStart = dataset->bof();
    const bool atEnd = dataset->eof();
    const bool canModify = !dataset->isReadOnly();
    buttons_[First]->setEnabled(!atStart);
    buttons_[Prior]->setEnabled(!atStart);
    buttons_[Next]->setEnabled(!atEnd);
    buttons_[Last]->setEnabled(!atEnd);
    buttons_[Insert]->setEnabled(canModify);
    buttons_[Delete]->setEnabled(canModify && !dataset->isEmpty());
    buttons_[Edit]->setEnabled(canModify && !editing);
    buttons_[Post]->setEnabled(canModify && editing);
    buttons_[Cancel]->setEnabled(canModify && editing);
    buttons_[Refresh]->setEnabled(true);
}

QSize DbNavigator::sizeHint() const
{
    // Square buttons of a usual height, side by side.
    return QSize(24 * ButtonCount, 25);
}

void DbNavigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutButtons();
}

void DbNavigator::layoutButtons()
{
    // The buttons share the bar's width; the first ones take the odd pixels.
    const int w = width();
    const int h = height();
    // At width 243 the base is 24 with 3 pixels over: three buttons get 25 and seven get 24, which
    // fills the bar exactly. Below 10 pixels the base is 0 and the last buttons get no width.
    const int base = w / ButtonCount;
    const int extra = w % ButtonCount;
    int x = 0;
    for (int i = 0; i < ButtonCount; ++i) {
        const int bw = base + (i < extra ? 1 : 0);
        buttons_[static_cast<size_t>(i)]->setGeometry(x, 0, bw, h);
        x += bw;
    }
}

} // namespace widgets
