// The screen reader's view (the accessibility interface, as an assistive
// tool walks it): the controls of the SYSTEM and BOARDS panels, the
// toolbar's picture buttons, the connection dialog's fields and the change
// log's file field are reached with their names; a menu item that does
// nothing takes no press; Tab in "Connect to System" goes down the dialog;
// what it says of a cell is what the cell shows.
#include "MainWindowUi.h"
#include "QConnectDialog.h"
#include "QCustomTableWidget.h"
#include "QLogDialog.h"
#include "QSystemInterface.h"
#include "shell_fixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolBar>

namespace {

struct Reached {
    QString name;
    QAccessible::Role role;
    QObject *object;
    bool pressable;
};

QString oneLine(QString s)
{
    return s.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
}

/* Every interface below `root`, by its children as a tool walks them. */
void walk(QAccessibleInterface *root, QList<Reached> &out, QSet<QObject *> &seen, int depth = 0)
{
    if (!root || depth > 40)
        return;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *c = root->child(i);
        if (!c || !c->isValid())
            continue;
        if (c->object()) {
            if (seen.contains(c->object()))
                continue;
            seen.insert(c->object());
        }
        QAccessibleActionInterface *act = c->actionInterface();
        out.append({oneLine(c->text(QAccessible::Name)), c->role(), c->object(),
                    act && (act->actionNames().contains(QAccessibleActionInterface::pressAction()) ||
                            act->actionNames().contains(QAccessibleActionInterface::toggleAction()))});
        walk(c, out, seen, depth + 1);
    }
}

QList<Reached> reachedFrom(QWidget *w)
{
    QList<Reached> out;
    QSet<QObject *> seen;
    walk(QAccessible::queryAccessibleInterface(w), out, seen);
    return out;
}

/* The control of that name (a label beside it may have its text too). */
const Reached *find(const QList<Reached> &all, const QString &name)
{
    for (const Reached &r : all)
        if (r.name == name && r.role != QAccessible::StaticText)
            return &r;
    return nullptr;
}

} // namespace

class AccessibleTree : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        fakehv::System sys = crate();
        /* An on/off switch of the system panel. */
        sys.props.push_back({"ClkOut", {fakehv::SYSPROP_ONOFF, 2, fakehv::Raw::u16(0)}});
        sys.crate[0].params.push_back(
            {"IntlkMode",
             {1,
              2,
              fakehv::Raw::u32(0),
              {{"Onstate", fakehv::Raw::text("Open")}, {"Offstate", fakehv::Raw::text("Closed")}}}});
        window->resize(1400, 900);
        window->show();
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), sys), 0);
        QApplication::processEvents();
    }
};

/* The panels' controls, by the names they show, from the main window down. */
TEST_F(AccessibleTree, ThePanelsControlsAreReachedWithTheirNames)
{
    const QList<Reached> all = reachedFrom(window);
    Ui_MainWindow *ui = window->getUi();
    struct Case {
        const char *name;
        QWidget *panel;
        bool pressable;
    };
    const Case cases[] = {
        {"CRATE MAP", ui->dockLeft, true},      {"SETTINGS", ui->dockLeft, true},
        {"SESSIONS", ui->dockLeft, true},       {"TECH INFO", ui->dockLeft, true},
        {"KILL", ui->dockLeft, true},           {"CLEAR ALARM", ui->dockLeft, true},
        {"ClkOut", ui->dockLeft, true},         {"Disconnect", ui->dockLeft, true},
        {"Configure", ui->dockLeft, true},      {"IntlkMode", ui->dockRight, true},
        {"Panels: none", ui->mainTBar, true},   {"Panels: system and boards", ui->mainTBar, true},
        {"Panels: system", ui->mainTBar, true}, {"Panels: boards", ui->mainTBar, true},
        {"Lock panels", ui->mainTBar, true},
    };
    for (const Case &c : cases) {
        const Reached *r = find(all, QLatin1String(c.name));
        ASSERT_NE(r, nullptr) << c.name << " is not in the tree (" << all.size() << " reached)";
        auto *w = qobject_cast<QWidget *>(r->object);
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_TRUE(c.panel->isAncestorOf(w)) << c.name;
        EXPECT_EQ(r->pressable, c.pressable) << c.name;
    }
    /* Every value of the board panel: a field by its parameter's name, a
     * shown value by the text it shows. */
    for (auto *field : ui->dockRight->findChildren<QWidget *>()) {
        if (!field->isVisible() ||
            field->parentWidget()->metaObject()->className() != QByteArray("KORUHVWidgetItem"))
            continue;
        bool reached = false;
        for (const Reached &r : all)
            reached |= r.object == field;
        EXPECT_TRUE(reached) << field->metaObject()->className() << " "
                             << field->accessibleName().toStdString();
    }
}

/* Hidden => not pressable, for every push button of the panels: one the
 * operator cannot see offers no press and a press asked of it does
 * nothing. Fault: hidden, enabled command buttons (CPU INFO, GLOBAL
 * ON/OFF, RECOVERY FLAG, 48V PW) took a press. */
TEST_F(AccessibleTree, AHiddenButtonTakesNoPress)
{
    Ui_MainWindow *ui = window->getUi();
    int hidden = 0;
    for (QWidget *panel : {static_cast<QWidget *>(ui->dockLeft), static_cast<QWidget *>(ui->dockRight)})
        for (QPushButton *b : panel->findChildren<QPushButton *>()) {
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(b);
            ASSERT_NE(face, nullptr);
            QAccessibleActionInterface *act = face->actionInterface();
            const bool offers = act && act->actionNames().contains(QAccessibleActionInterface::pressAction());
            if (b->isVisible()) {
                EXPECT_EQ(offers, b->isEnabled()) << b->text().toStdString();
                continue;
            }
            if (!b->isEnabled())
                continue;
            ++hidden;
            EXPECT_FALSE(offers) << "the hidden " << b->text().toStdString() << " offers a press";
            int clicks = 0;
            QObject::connect(b, &QPushButton::clicked, b, [&clicks] { ++clicks; });
            if (act)
                act->doAction(QAccessibleActionInterface::pressAction());
            /* A press is an animated click: it ends well within this. */
            for (int i = 0; i < 20; ++i)
                QTest::qWait(25);
            EXPECT_EQ(clicks, 0) << "the hidden " << b->text().toStdString() << " took a press";
        }
    EXPECT_GE(hidden, 1) << "no hidden enabled button to try";
}

/* A menu item that does nothing takes no press (it is told disabled and a
 * press triggers nothing); those that act do. */
TEST_F(AccessibleTree, OnlyMenuItemsThatActTakeAPress)
{
    const QList<Reached> all = reachedFrom(window);
    int idleFound = 0;
    for (const char *idle :
         {"Kill", "Clear Alarm", "Tech Info", "Sys Info", "Res Flag", "Gen Sign Cfg", "Upgrade"}) {
        for (const Reached &r : all) {
            auto *action = qobject_cast<QAction *>(r.object);
            if (r.name != QLatin1String(idle) || !action)
                continue;
            ++idleFound;
            QAccessibleInterface *item = QAccessible::queryAccessibleInterface(action);
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(item->state().disabled) << idle << " is told as taking a press";
            bool triggered = false;
            QObject::connect(action, &QAction::triggered, action, [&triggered] { triggered = true; });
            if (QAccessibleActionInterface *act = item->actionInterface())
                act->doAction(QAccessibleActionInterface::pressAction());
            QApplication::processEvents();
            EXPECT_FALSE(triggered) << idle << " takes a press and does nothing";
        }
    }
    EXPECT_GE(idleFound, 7);
    const Reached *exit = find(all, QStringLiteral("Exit"));
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(exit->pressable);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(exit->object)->state().disabled);
}

/* The serial link's fields are named by their labels (the Port field had
 * no name). */
TEST_F(AccessibleTree, TheSerialLinksFieldsAreNamedByTheirLabels)
{
    QPointer<QConnectDialog> d = new QConnectDialog(window, 0, window);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QLineEdit *port = nullptr;
    for (QLineEdit *e : d->findChildren<QLineEdit *>())
        if (e->placeholderText() == QLatin1String("ttyS.."))
            port = e;
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(port)->text(QAccessible::Name), QStringLiteral("Port"));
    /* A choice tells its value as its name; its label is told as labelling it. */
    QStringList labels;
    for (QWidget *f : port->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (qobject_cast<QLineEdit *>(f) || qobject_cast<QComboBox *>(f)) {
            const auto by = QAccessible::queryAccessibleInterface(f)->relations(QAccessible::Label);
            labels << (by.isEmpty() ? QString() : by.first().first->text(QAccessible::Name));
        }
    EXPECT_EQ(labels.join(QLatin1Char('|')).toStdString(), "Port|Baud|Data|Stop|Parity|LBus Addr");
    delete d;
}

/* The connection dialog's fields have names, and Tab reaches them before OK. */
TEST_F(AccessibleTree, TheConnectionDialogsFieldsAreNamedAndInTabOrder)
{
    QPointer<QConnectDialog> d = new QConnectDialog(window, 0, window);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d, 5000));
    auto *name = d->findChild<QLineEdit *>(QStringLiteral("editCustName"));
    ASSERT_NE(name, nullptr);
    QList<QLineEdit *> fields{name};
    for (QLineEdit *e : d->findChildren<QLineEdit *>(QStringLiteral("ipAddr")))
        if (e->isVisible())
            fields.append(e);
    fields << d->findChild<QLineEdit *>(QStringLiteral("Username"))
           << d->findChild<QLineEdit *>(QStringLiteral("Password"));
    ASSERT_EQ(fields.size(), 7);
    QStringList ip = {"10", "0", "0", "2"};
    for (int i = 1; i <= 4; ++i)
        fields[i]->setText(ip[i - 1]);
    fields[5]->setText(QStringLiteral("admin"));
    fields[6]->setText(QStringLiteral("admin"));
    auto *ok = d->findChild<QPushButton *>(QStringLiteral("okButton"));
    ASSERT_TRUE(ok && ok->isEnabled());

    QSet<QString> names;
    for (QLineEdit *f : fields) {
        ASSERT_NE(f, nullptr);
        const QString n = QAccessible::queryAccessibleInterface(f)->text(QAccessible::Name);
        EXPECT_FALSE(n.isEmpty()) << f->objectName().toStdString();
        names.insert(n);
    }
    EXPECT_EQ(names.size(), 7) << "each field is told apart";

    /* The order Tab follows: the focus chain's widgets that take Tab. */
    QList<QWidget *> visited;
    QWidget *at = name;
    for (int i = 0; i < 200 && at != ok; ++i) {
        at = at->nextInFocusChain();
        if (at->window() == d && at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus) &&
            !at->focusProxy())
            visited.append(at);
    }
    QStringList order;
    for (QWidget *w : visited)
        order << (w ? w->objectName() : QStringLiteral("(none)"));
    ASSERT_EQ(at, ok) << "Tab never reaches OK: " << order.join(' ').toStdString();
    for (QLineEdit *f : fields.mid(1))
        EXPECT_TRUE(visited.contains(f)) << f->objectName().toStdString() << " comes after OK";
    d->close();
}

/* The change log's file field is named by its own label. */
TEST_F(AccessibleTree, TheChangeLogsFileFieldIsNamedByItsLabel)
{
    QPointer<QLogDialog> d = new QLogDialog(window->getSysInterfaceVector().first()->getSystemNode(), window);
    d->show();
    auto *file = d->findChild<QLineEdit *>(QStringLiteral("fileLine"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(file)->text(QAccessible::Name),
              QStringLiteral("Log Filename"));
    d->close();
}

/* What a cell says is what it shows. */
TEST_F(AccessibleTree, ACellSaysWhatItShows)
{
    auto *table = window->findChild<QCustomTableWidget *>();
    ASSERT_NE(table, nullptr);
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(table);
    ASSERT_TRUE(view && view->tableInterface());
    int checked = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c) {
            QTableWidgetItem *item = table->item(r, c);
            QAccessibleInterface *cell = view->tableInterface()->cellAt(r, c);
            if (!item || !cell || table->cellWidget(r, c))
                continue;
            const QString shown = item->data(Qt::DisplayRole).toString();
            EXPECT_TRUE(cell->text(QAccessible::Name).contains(shown))
                << r << "," << c << ": shows \"" << shown.toStdString() << "\", says \""
                << cell->text(QAccessible::Name).toStdString() << "\"";
            ++checked;
        }
    EXPECT_GT(checked, 0);
}
