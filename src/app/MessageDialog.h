#pragma once

#include <QDialog>
#include <QFlags>
#include <QPushButton>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

class QAbstractButton;
class QPushButton;

namespace app {

enum class MessageKind
{
    Warning,
    Error,
    Information,
    Confirmation
};

// Button results keep the classic codes that callers compare with.
enum class MessageResult
{
    None = 0,
    Ok = 1,
    Cancel = 2,
    Yes = 6,
    No = 7
};

enum class MessageButton
{
    Yes = 0x1,
    No = 0x2,
    Ok = 0x4,
    Cancel = 0x8
};
Q_DECLARE_FLAGS(MessageButtons, MessageButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(MessageButtons)

// The program's modal message box. Unlike QMessageBox, closing it by its close box
// (or Alt+F4, or the window menu) always gives Cancel, whatever buttons it shows.
class MessageDialog : public QDialog
{
    Q_OBJECT

public:
    MessageDialog(const QString& text, MessageKind kind, MessageButtons buttons,
                  QWidget* parent = nullptr);

    // For the failure display: any caption, the error icon, OK alone.
    MessageDialog(const QString& caption, const QString& text, QWidget* parent = nullptr);

    MessageResult result() const { return result_; }
    QAbstractButton* button(MessageButton which) const;

    static QString titleFor(MessageKind kind);

    // Runs the dialog modally and returns the pressed button's result.
    MessageResult run();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build(const QString& text, int icon, MessageButtons buttons);
    void finish(MessageResult result);

    MessageResult result_ = MessageResult::Cancel;
    QPushButton* defaultButton_ = nullptr;
    QPushButton* escapeButton_ = nullptr;
    std::vector<std::pair<MessageButton, QPushButton*>> buttons_;
};

// What a scripted dialog was asked to show; tests read these back.
struct ShownMessage
{
    QString caption;
    QString text;
    MessageKind kind;
    MessageButtons buttons;
};

// The test seam: answers queued here are taken one per dialog, in order, instead of
// showing the window. With an empty queue the real dialog is shown.
class ScriptedAnswers
{
public:
    static void push(MessageResult answer);
    static bool isEmpty();
    // Empties the answers and the log. Answers still queued go to the unused-answer
    // reporter first: a test sets one that fails it.
    static void clear();
    static void setUnusedReporter(std::function<void(std::size_t count)> report);
    static const std::vector<ShownMessage>& shown();
    // Internal: takes the next answer and records the message.
    static bool take(const ShownMessage& message, MessageResult& answer);
};

MessageResult ShowMessageDialog(const QString& text, MessageKind kind, MessageButtons buttons);

} // namespace app
