/*
 * Puts a message on screen, waits for a button and returns the answer. ShowMessageDialog() first
 * offers the message to ScriptedAnswers and builds a MessageDialog when no answer is queued. Both
 * constructors go through build(), which makes the widgets and picks the default and Escape
 * buttons; finish() or closeEvent() then stores result_, which run() returns. The queued answers,
 * the recorded messages and the reporter live in one static Script.
 */
#include "app/MessageDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace app {
namespace {

// Ties a button's flag to its caption and to the result that a click on it gives.
struct ButtonDesign
{
    MessageButton button;
    const char* caption; // UTF-8
    MessageResult result;
};

// The row order is fixed: Yes, No, OK, Cancel.
constexpr ButtonDesign kButtons[] = {
    {MessageButton::Yes, "&Да", MessageResult::Yes},
    {MessageButton::No, "&Нет", MessageResult::No},
    {MessageButton::Ok, "ОК", MessageResult::Ok},
    {MessageButton::Cancel, "Отмена", MessageResult::Cancel},
};

QStyle::StandardPixmap iconFor(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Warning:
        return QStyle::SP_MessageBoxWarning;
    case MessageKind::Error:
        return QStyle::SP_MessageBoxCritical;
    case MessageKind::Information:
        return QStyle::SP_MessageBoxInformation;
    case MessageKind::Confirmation:
        return QStyle::SP_MessageBoxQuestion;
    }
    // Reached when the kind matches none of the cases above.
    return QStyle::SP_MessageBoxInformation;
}

struct Script
{
    std::deque<MessageResult> answers;
    std::vector<ShownMessage> shown;
    std::function<void(std::size_t)> reportUnused;
};

// Built on first use, so the order in which static objects start up does not matter.
Script& script()
{
    static Script s;
    return s;
}

} // namespace

MessageDialog::MessageDialog(const QString& text, MessageKind kind, MessageButtons buttons,
                             QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(titleFor(kind));
    build(text, iconFor(kind), buttons);
}

// The failure display's form: the caller chooses the caption, and the icon and the single OK
// button are fixed.
MessageDialog::MessageDialog(const QString& caption, const QString& text, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(caption);
    build(text, QStyle::SP_MessageBoxCritical, MessageButton::Ok);
}

// ShowMessageDialog() records this same title for scripted messages, so tests see what the window
// would carry.
QString MessageDialog::titleFor(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Warning:
        return QStringLiteral("Внимание");
    case MessageKind::Error:
        return QStringLiteral("Ошибка");
    case MessageKind::Information:
        return QStringLiteral("Информация");
    case MessageKind::Confirmation:
        return QStringLiteral("Подтвердите");
    }
    return {};
}

void MessageDialog::build(const QString& text, int icon, MessageButtons buttons)
{
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Set before the text label is made, since the label's width is measured with the font it
    // inherits.
    setFont(QApplication::font("QMessageBox"));

    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("icon"));
    iconLabel->setPixmap(
        style()
            ->standardIcon(static_cast<QStyle::StandardPixmap>(icon), nullptr, this)
            .pixmap(32, 32));
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* textLabel = new QLabel(text, this);
    textLabel->setObjectName(QStringLiteral("text"));
    // Keeps a message containing "<" or "&" from being read as markup.
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // On a 1920 pixel wide screen this is 960: a text of 300 pixels gets a minimum width of 302,
    // one of 1500 is held to 960 and wraps. Without a screen 640 is used.
    const int halfScreen = screen ? screen->availableGeometry().width() / 2 : 640;
    textLabel->setMaximumWidth(halfScreen);
    // A short text keeps its natural width; a long one wraps at half the screen.
    textLabel->setMinimumWidth(
        qMin(textLabel->fontMetrics().horizontalAdvance(text) + 2, halfScreen));

    auto* top = new QHBoxLayout;
    top->addWidget(iconLabel, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addWidget(textLabel, 1);

    auto* row = new QHBoxLayout;
    row->addStretch();
    // The buttons share one width, at least 75: size hints of 60 and 90 make both 90. It is
    // applied after the loop, when the widest is known.
    int widest = 75;
    for (const ButtonDesign& design : kButtons) {
        if (!buttons.testFlag(design.button))
            continue;
        auto* b = new QPushButton(QString::fromUtf8(design.caption), this);
        const MessageResult result = design.result;
        connect(b, &QPushButton::clicked, this, [this, result] { finish(result); });
        buttons_.emplace_back(design.button, b);
        widest = qMax(widest, b->sizeHint().width());
        row->addWidget(b);
    }
    for (auto& [which, b] : buttons_)
        b->setFixedWidth(widest);
    row->addStretch();

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top);
    outer->addSpacing(12);
    outer->addLayout(row);
    // Binds the dialog to its layout's size, so the user cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto find = [this](MessageButton which) { return static_cast<QPushButton*>(button(which)); };
    // OK with Cancel makes OK the default and Cancel the Escape button; Yes with No gives Yes and
    // No; OK alone serves as both. Either pointer is null when the buttons it looks for were not
    // asked for, hence the tests before use.
    defaultButton_ =
        buttons.testFlag(MessageButton::Ok) ? find(MessageButton::Ok) : find(MessageButton::Yes);
    if (buttons.testFlag(MessageButton::Cancel))
        escapeButton_ = find(MessageButton::Cancel);
    else if (buttons.testFlag(MessageButton::No))
        escapeButton_ = find(MessageButton::No);
    else
        escapeButton_ = find(MessageButton::Ok);
    if (defaultButton_)
        defaultButton_->setDefault(true);
    // Focus goes to the first button in row order, which need not be the default one.
    if (!buttons_.empty())
        buttons_.front().second->setFocus(Qt::OtherFocusReason);
}

// Returns null for a button this dialog was not given.
QAbstractButton* MessageDialog::button(MessageButton which) const
{
    for (const auto& [kind, b] : buttons_)
        if (kind == which)
            return b;
    return nullptr;
}

void MessageDialog::finish(MessageResult result)
{
    // Stored before done(), which ends the exec() in run(); run() reads result_ straight
    // afterwards.
    result_ = result;
    done(static_cast<int>(result));
}

void MessageDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog would reject on Escape and bypass finish(). A click gives the chosen button's own
    // result instead, so a box with OK alone answers Ok. Without an Escape button the key is
    // swallowed.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (escapeButton_)
            escapeButton_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MessageDialog::closeEvent(QCloseEvent* event)
{
    // The close box, Alt+F4 and the window menu all mean Cancel, whatever the buttons.
    if (isVisible())
        result_ = MessageResult::Cancel;
    QDialog::closeEvent(event);
}

MessageResult MessageDialog::run()
{
    // The size must be settled first, as centring uses it. With a screen centre of (959, 519) and
    // a box of 300 by 120, whose centre is (149, 59), the corner lands at (810, 460).
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Stands as the answer if the loop ends without finish() having run, and clears what an
    // earlier run left.
    result_ = MessageResult::Cancel;
    exec();
    return result_;
}

void ScriptedAnswers::push(MessageResult answer)
{
    script().answers.push_back(answer);
}

bool ScriptedAnswers::isEmpty()
{
    return script().answers.empty();
}

void ScriptedAnswers::clear()
{
    // Counted before the queue is emptied. The reporter runs last, when the script is already
    // clean for the next test.
    const std::size_t unused = script().answers.size();
    script().answers.clear();
    script().shown.clear();
    // An answer meant for a message that never came is a test that went wrong.
    if (unused > 0 && script().reportUnused)
        script().reportUnused(unused);
}

void ScriptedAnswers::setUnusedReporter(std::function<void(std::size_t)> report)
{
    script().reportUnused = std::move(report);
}

// The reference is to the live list: take() adds to it and clear() empties it.
const std::vector<ShownMessage>& ScriptedAnswers::shown()
{
    return script().shown;
}

// Answers are used in the order they were pushed. With none queued, answer is left untouched and
// the message is not recorded.
bool ScriptedAnswers::take(const ShownMessage& message, MessageResult& answer)
{
    Script& s = script();
    if (s.answers.empty())
        return false;
    answer = s.answers.front();
    s.answers.pop_front();
    s.shown.push_back(message);
    return true;
}

MessageResult ShowMessageDialog(const QString& text, MessageKind kind, MessageButtons buttons)
{
    // Has no value until take() returns true, so it is read in that case alone.
    MessageResult scripted;
    if (ScriptedAnswers::take({MessageDialog::titleFor(kind), text, kind, buttons}, scripted))
        return scripted;
    MessageDialog dialog(text, kind, buttons);
    return dialog.run();
}

} // namespace app
