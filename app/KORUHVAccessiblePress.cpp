/*
 * Makes push buttons seen through the accessibility interface offer a press, menu or toggle action
 * only while visible and enabled, and strips mnemonic ampersands from their names. A factory gives
 * each QPushButton a PushButtonAccessible, and installing it once at start applies that rule to
 * every button.
 */
#include "KORUHVAccessiblePress.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>

namespace {

/* A push button as the accessibility interface tells it: its name, its
 * state, and a press (a toggle when it is checkable) only while it is
 * shown and enabled. */
class PushButtonAccessible : public QAccessibleWidget {
public:
    explicit PushButtonAccessible(QPushButton *b) : QAccessibleWidget(b, QAccessible::Button) {}

    QPushButton *button() const { return static_cast<QPushButton *>(widget()); }

    bool pressable() const { return button()->isVisible() && button()->isEnabled(); }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        // The name comes from the accessible name, then the base text, then the button's own
        // label, taking the first that is not empty.
        QString name = button()->accessibleName();
        if (name.isEmpty())
            name = QAccessibleWidget::text(t);
        if (name.isEmpty())
            name = button()->text();
        // Removes each ampersand not followed by another, so "Save && &Quit" becomes "Save &
        // Quit".
        name.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        return name;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        QPushButton *b = button();
        if (b->isCheckable())
            s.checkable = true;
        if (b->isChecked())
            s.checked = true;
        if (b->isDown())
            s.pressed = true;
        if (b->isDefault())
            s.defaultButton = true;
        if (b->menu())
            s.hasPopup = true;
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (pressable()) {
            // A button with a menu offers to show it instead of a plain press; a checkable one
            // adds a toggle.
            names << (button()->menu() ? showMenuAction() : pressAction());
            if (button()->isCheckable())
                names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        if (name == pressAction() || name == showMenuAction() || name == toggleAction()) {
            // A hidden or disabled button ignores these actions instead of passing them to the
            // base, just as actionNames lists none for it.
            if (!pressable())
                return;
            QPushButton *b = button();
            if (name == toggleAction())
                b->toggle();
            else if (b->menu())
                b->showMenu();
            else
                b->animateClick();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *pushButtonAccessible(const QString &key, QObject *object)
{
    // Only the exact key "QPushButton" gets this interface; any other object gets null here.
    if (key == QLatin1String("QPushButton"))
        if (auto *b = qobject_cast<QPushButton *>(object))
            return new PushButtonAccessible(b);
    return nullptr;
}

} // namespace

void KORUHVInstallAccessiblePress()
{
    // The static's initializer runs the install once, even when this is called again.
    static const bool installed = (QAccessible::installFactory(pushButtonAccessible), true);
    Q_UNUSED(installed);
}
