#pragma once

#include <QWidget>
#include <functional>

namespace widgets {

enum class CloseAction
{
    None,
    Hide,
    Free,
    Minimize
};

// Modal results keep the classic codes.
enum ModalResult : int
{
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrYes = 6,
    mrNo = 7
};

// A top-level window with the classic form rules: modal and modeless showing, a
// modal result, and a close handler that decides what closing does.
class Form : public QWidget
{
    Q_OBJECT

public:
    explicit Form(QWidget* parent = nullptr);
    ~Form() override;

    // Shows the window and runs a nested event loop, other windows disabled, until
    // the window has a modal result; then hides it and returns the result. A
    // visible window is refused with "Cannot make a visible window modal".
    int showModal();
    // Makes the window visible and brings it to the front; returns at once.
    void showModeless();
    bool isShownModally() const { return modalDepth_ > 0; }

    int modalResult() const { return modalResult_; }
    // While the window is shown modally, a result ends the showing once the event
    // being handled is done (the handler that set it runs to its end first).
    void setModalResult(int result);

    // Sets the outer (frame-inclusive) size the layout gives. Window managers and
    // the offscreen platform differ in frame sizes, so both are derived from the
    // design's outer and client sizes.
    void setDesignSize(int outerWidth, int outerHeight, int clientWidth, int clientHeight);
    // The outer width the window handlers see: client width plus design frame.
    int outerWidth() const;

    // The application tells forms which window is its main one and how to end the
    // program; closing the main window with any action but none ends it.
    static void setApplicationHooks(std::function<bool(const Form*)> isMainWindow,
                                    std::function<void()> terminate);

    void centreOnScreen();
    void centreOver(const QWidget* other);

    // The windows were drawn in MS Sans Serif at 8 points, which does not exist
    // here: the system's UI font at the same pixel height stands in for it.
    void useDesignFont();

    // What the window is to a screen reader: a dialog (a question, a form to fill
    // in) or a frame (a window of its own, as a main window is). Frame by default.
    bool isDialog() const { return dialog_; }

protected:
    void setDialog(bool dialog) { dialog_ = dialog; }

    // The close handler: receives the action in-out (hide by default).
    virtual void formClose(CloseAction& action);
    void closeEvent(QCloseEvent* event) override;

private:
    bool endModalIfResult();
    int modalResult_ = mrNone;
    int modalDepth_ = 0;
    bool closingModal_ = false;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    bool dialog_ = false;
};

} // namespace widgets
