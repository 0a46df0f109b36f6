#include "widgets/Accessibility.h"

#include "widgets/Form.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace widgets {
namespace {

class FormAccessible : public QAccessibleWidget
{
public:
    explicit FormAccessible(Form* form) : QAccessibleWidget(form, QAccessible::Window) {}

    // Read when asked: a form's constructor chooses it after this may exist.
    QAccessible::Role role() const override
    {
        return static_cast<const Form*>(widget())->isDialog() ? QAccessible::Dialog
                                                              : QAccessible::Window;
    }
};

// A combo box by its given name; its value is its text. Its editor stays its child
// (a line edit of its own), and the list opens through the show-menu action.
class NamedComboAccessible : public QAccessibleWidget
{
public:
    explicit NamedComboAccessible(QComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return combo()->currentText();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction())
            combo()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* programInterface(const QString&, QObject* object)
{
    if (auto* form = qobject_cast<Form*>(object))
        return form->isWindow() ? new FormAccessible(form) : nullptr;
    if (auto* combo = qobject_cast<QComboBox*>(object))
        return combo->accessibleName().isEmpty() ? nullptr : new NamedComboAccessible(combo);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(programInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace widgets
