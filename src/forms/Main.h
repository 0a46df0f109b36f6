#pragma once

#include "app/WindowRef.h"
#include "data/UserSession.h"
#include "widgets/Form.h"

#include <QPointer>
#include <QString>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QResizeEvent;

namespace Ui {
class TMainForm;
}

namespace db {
class Dataset;
}

namespace widgets {
class Anchors;
class DbGrid;
class DbMemo;
class DbNavigator;
} // namespace widgets

// The journal window: the grid, the memo with the current row's event and the
// navigator bar, all showing the shared journal query through DataSource1. A key
// released in the grid's date column stamps the row with today's date and the
// current login; a resize gives the third column the change in width.
class TMainForm : public widgets::Form
{
    Q_OBJECT

public:
    TMainForm();
    ~TMainForm() override;

    // Components, in declaration order. The window owns them; the tests find them here.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* N5 = nullptr;
    QAction* N6 = nullptr;
    widgets::DbNavigator* DBNavigator1 = nullptr;
    QAction* N4 = nullptr;
    widgets::DbGrid* DBGrid1 = nullptr;
    widgets::DbMemo* DBMemo1 = nullptr;
    QLabel* Label1 = nullptr;

    // Handlers, bound to the controls in the constructor.
    void N5Click();
    void N3Click();
    void FormClose(widgets::CloseAction& action);
    void N6Click();
    void N2Click();
    void N4Click();
    void DBGrid1KeyUp(int key, Qt::KeyboardModifiers shift);
    void FormResize();

    // Stores what is pending in the journal (text still in the grid's cell editor
    // included) before the journal changes hands or the program ends. A refused
    // post throws; the row stays as typed.
    void PostJournalChange();

protected:
    void formClose(widgets::CloseAction& action) override { FormClose(action); }
    void resizeEvent(QResizeEvent* event) override;

private:
    // Whether the key just released in the date column worked on the row.
    bool KeyEditsTheRow(int key) const;
    // Just before a row of this window's journal is written: a new row gets its
    // author (and a date) even when no key reached its date column.
    void QueryZurBeforePost();

    std::unique_ptr<Ui::TMainForm> ui_;
    QPointer<db::Dataset> journal_; // whose posts this window stamps
    widgets::Anchors* anchors_ = nullptr;
};

extern app::WindowRef<TMainForm> MainForm;
