#pragma once

#include "db/DataSource.h"
#include "widgets/DataLink.h"

#include <QStringList>
#include <QWidget>
#include <array>

class QToolButton;

namespace db {
class Dataset;
} // namespace db

namespace widgets {

// A bar of ten buttons that move through and change the rows of a data source's
// dataset. Clicking a button leaves the focus (and an open cell editor) where it was;
// Tab reaches the buttons, and Space presses the focused one. Each button is named
// for a screen reader by its hint (or, without hints, by what it does) and describes
// the grid's key for the same action. All are disabled while the dataset is closed; otherwise
// first and prior are enabled unless the dataset stands at its beginning, next and
// last unless at its end, delete while it holds a row, insert and refresh always,
// edit while no change is pending, post and cancel while one is.
class DbNavigator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QStringList hints READ hints WRITE setHints)
    Q_PROPERTY(bool showHints READ showHints WRITE setShowHints)

public:
    enum Button
    {
        First,
        Prior,
        Next,
        Last,
        Insert,
        Delete,
        Edit,
        Post,
        Cancel,
        Refresh
    };
    static constexpr int ButtonCount = 10;

    explicit DbNavigator(QWidget* parent = nullptr);

    void setDataSource(db::DataSource* source);
    db::DataSource* dataSource() const { return link_.dataSource(); }

    // One hint per button, in button order; missing ones are empty. A button
    // without a hint keeps its own name for a screen reader.
    void setHints(const QStringList& hints);
    QStringList hints() const { return hints_; }
    void setShowHints(bool on);
    bool showHints() const { return showHints_; }

    QToolButton* button(Button which) const { return buttons_.at(which); }
    // Does what a click on the button does. Throws what the dataset throws.
    void perform(Button which);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateButtons();
    void applyHints();
    void layoutButtons();

    std::array<QToolButton*, ButtonCount> buttons_{};
    QStringList hints_;
    bool showHints_ = true;
    // Last, so it is let go first: no report reaches the bar while it is going.
    DataLink link_;
};

} // namespace widgets
