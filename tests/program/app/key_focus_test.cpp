// Whatever holds the keys is drawn as holding them: every control of the
// main window's panels and toolbar that can act on a device, the GEN SIGN
// CFG dialog's first box and the connection dialog's fields, under the
// program's own style sheet, look different with the focus than without,
// whichever way the focus came (a click, the dialog opening on it). And a
// toolbar button the locked panels ignore does not change its state.
#include "KORUHVFocusMark.h"
#include "MainWindowUi.h"
#include "ProgramStartup.h"
#include "QConfigureViewDialog.h"
#include "QConnectDialog.h"
#include "QCustomTableWidget.h"
#include "QCustomViewDialog.h"
#include "QGenSignCfgDialog.h"
#include "QLogDialog.h"
#include "QSystemInterface.h"
#include "shell_fixture.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

#include <functional>

namespace {

/* The control as drawn in its window (so that a mark around it counts). */
QImage drawn(QWidget *control)
{
    QWidget *top = control->window();
    const QRect at(control->mapTo(top, QPoint(0, 0)), control->size());
    return top->grab(at).toImage();
}

/* What has the keys after focusing `control` the way the operator does. */
bool drawnDifferentlyWithFocus(QWidget *control, Qt::FocusReason how, std::string *why)
{
    QWidget *top = control->window();
    top->setFocus(Qt::OtherFocusReason); /* nothing of it holds the keys */
    QApplication::processEvents();
    if (control->hasFocus()) {
        *why = "could not take the focus away";
        return false;
    }
    const QImage without = drawn(control);
    control->setFocus(how);
    QApplication::processEvents();
    if (!control->hasFocus() && !(control->focusProxy() && control->focusProxy()->hasFocus())) {
        *why = "takes no focus";
        return false;
    }
    const QImage with = drawn(control);
    if (with == without) {
        *why = "looks the same with the keys as without";
        return false;
    }
    return true;
}

QString label(const QWidget *w)
{
    QString s = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
    if (const auto *b = qobject_cast<const QAbstractButton *>(w); b && !b->text().isEmpty())
        s += QStringLiteral(" \"%1\"").arg(b->text());
    if (!w->accessibleName().isEmpty())
        s += QStringLiteral(" [%1]").arg(w->accessibleName());
    return s;
}

/* Every control of `root` the keys can reach that acts when pressed. */
QList<QWidget *> actingControls(QWidget *root)
{
    QList<QWidget *> out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        if (qobject_cast<QAbstractButton *>(w))
            out.append(w);
    }
    return out;
}

} // namespace

class KeyFocusDrawn : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        qApp->setStyleSheet(KORUHVReadStyleSheet(QStringLiteral(":/Resources/stylesheet-3.qss")));
        KORUHVShowKeyFocus();
        fakehv::System sys = crate();
        /* An on/off switch of the system panel. */
        sys.props.push_back({"ClkOut", {fakehv::SYSPROP_ONOFF, 2, fakehv::Raw::u16(0)}});
        /* A board switch as the board panel shows it. */
        sys.crate[0].params.push_back(
            {"IntlkMode",
             {1,
              2,
              fakehv::Raw::u32(0),
              {{"Onstate", fakehv::Raw::text("Open")}, {"Offstate", fakehv::Raw::text("Closed")}}}});
        window->resize(1400, 900);
        window->show();
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), sys), 0);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
        QApplication::processEvents();
    }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        ShellTest::TearDown();
    }
};

TEST_F(KeyFocusDrawn, EveryControlThatActsIsDrawnWithTheKeys)
{
    Ui_MainWindow *ui = window->getUi();
    QList<QWidget *> controls;
    controls << actingControls(ui->dockLeft) << actingControls(ui->dockRight) << actingControls(ui->mainTBar);
    bool boardSwitch = false, panelButton = false, toolButton = false, systemSwitch = false;
    for (QWidget *w : controls) {
        const QString item = w->parentWidget()->objectName();
        systemSwitch |= ui->dockLeft->isAncestorOf(w) && item == QLatin1String("ClkOut");
        boardSwitch |= ui->dockRight->isAncestorOf(w) && item.endsWith(QLatin1String(":IntlkMode"));
        panelButton |=
            ui->dockLeft->isAncestorOf(w) && qobject_cast<QAbstractButton *>(w)->text() == "SETTINGS";
        toolButton |= w->objectName() == QLatin1String("tbLock");
    }
    ASSERT_TRUE(boardSwitch && systemSwitch && panelButton && toolButton)
        << "the walk misses a control: " << controls.size() << " found";
    for (QWidget *w : controls)
        for (Qt::FocusReason how : {Qt::MouseFocusReason, Qt::TabFocusReason}) {
            std::string why;
            EXPECT_TRUE(drawnDifferentlyWithFocus(w, how, &why))
                << label(w).toStdString() << (how == Qt::MouseFocusReason ? " (clicked)" : " (Tab)") << ": "
                << why;
        }
}

/* The dialogs open with the keys on a field: that field is drawn so at
 * once, before any Tab. */
TEST_F(KeyFocusDrawn, ADialogOpensWithItsFocusDrawn)
{
    const std::vector<std::pair<const char *, std::function<QDialog *()>>> dialogs = {
        {"GEN SIGN CFG", [this] { return new QGenSignCfgDialog(nullptr, 0x3, window); }},
        {"Connect to System", [this] { return new QConnectDialog(window, 0, window); }},
        /* As the KILL and CLEAR ALARM buttons ask: the box's button row
         * hands the keys on to its default button. Fault: the row was
         * framed, not the button. */
        {"KILL box",
         [this] {
             auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("LUMO2020"),
                                         QStringLiteral("You are sending kill signal to system Crate."),
                                         QMessageBox::Yes | QMessageBox::No, window);
             box->setInformativeText(QStringLiteral("Are you sure?"));
             box->setDefaultButton(QMessageBox::Yes);
             return box;
         }},
    };
    for (const auto &[name, open] : dialogs) {
        QPointer<QDialog> d = open();
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
        d->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d, 5000)) << name;
        QApplication::processEvents();
        QWidget *keys = QApplication::focusWidget();
        ASSERT_NE(keys, nullptr) << name;
        EXPECT_EQ(KORUHVKeyFocusMarked(), keys) << name << ": " << label(keys).toStdString();
        /* Drawn: unlike the same field without the keys. */
        const QImage with = drawn(keys);
        d->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        EXPECT_NE(drawn(keys), with) << name << ": " << label(keys).toStdString();
        /* And each of its other fields once it has them. */
        for (QWidget *w : d->findChildren<QWidget *>()) {
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
                qobject_cast<QAbstractSpinBox *>(w->parentWidget()) ||
                qobject_cast<QComboBox *>(w->parentWidget()))
                continue;
            std::string why;
            EXPECT_TRUE(drawnDifferentlyWithFocus(w, Qt::MouseFocusReason, &why))
                << name << ": " << label(w).toStdString() << ": " << why;
        }
        d->close();
        QApplication::processEvents();
    }
}

/* A tree whose rows a click turns on and off: with the keys it has a
 * current row, drawn so, and Space on it turns it as a click does. Fault:
 * Configure and Advanced Logging opened with no current row (the first row
 * turned off is one the view will not start on), and Space did nothing. */
TEST_F(KeyFocusDrawn, ATreeOfRowsToTurnHasACurrentRowAndSpaceTurnsIt)
{
    KORUHVNode *system = window->getSysInterfaceVector().first()->getSystemNode();
    ASSERT_TRUE(system);
    const std::vector<std::pair<const char *, std::function<QDialog *()>>> dialogs = {
        {"Configure", [&] { return new QConfigureViewDialog(system, 0, window, nullptr); }},
        {"Advanced Logging", [&] { return new QLogDialog(system, window); }},
        {"Custom View",
         [&] { return new QCustomViewDialog(window->customizationsController(), {system}, window); }},
    };
    for (const auto &[name, open] : dialogs) {
        QPointer<QDialog> d = open();
        d->show();
        d->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d, 5000)) << name;
        auto *tree = d->findChild<QTreeWidget *>(QStringLiteral("chanSel"));
        ASSERT_TRUE(tree) << name;
        tree->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QTreeWidgetItem *row = tree->currentItem();
        ASSERT_TRUE(row) << name << ": the tree has the keys and no current row";
        const QRect at = tree->visualItemRect(row);
        EXPECT_TRUE(tree->viewport()->rect().contains(at.center())) << name;
        const QImage with = tree->viewport()->grab(at).toImage();
        d->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        EXPECT_NE(tree->viewport()->grab(at).toImage(), with)
            << name << ": the current row is not drawn focused";
        tree->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const bool on = row->flags().testFlag(Qt::ItemIsEnabled);
        QTest::keyClick(tree, Qt::Key_Space);
        EXPECT_NE(row->flags().testFlag(Qt::ItemIsEnabled), on) << name << ": Space did not turn the row";
        QTest::keyClick(tree, Qt::Key_Space);
        EXPECT_EQ(row->flags().testFlag(Qt::ItemIsEnabled), on) << name << ": Space did not turn it back";
        EXPECT_EQ(tree->currentItem(), row) << name;
        /* Down from the first row reaches every row shown, turned off or
         * on, each drawn as current; Up walks back. Fault: the keys
         * stepped over the rows turned off. */
        tree->expandAll();
        QList<QTreeWidgetItem *> shown;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            bool seen = !(*it)->isHidden();
            for (QTreeWidgetItem *up = (*it)->parent(); up && seen; up = up->parent())
                seen = up->isExpanded() && !up->isHidden();
            if (seen)
                shown.append(*it);
        }
        const auto isOff = [](QTreeWidgetItem *r) { return !r->flags().testFlag(Qt::ItemIsEnabled); };
        ASSERT_GE(shown.size(), 3) << name;
        /* The last row turned off, as a click does, when none is. */
        if (std::none_of(shown.begin() + 1, shown.end(), isOff))
            emit tree->itemClicked(shown.last(), 0);
        const auto off = std::find_if(shown.begin() + 1, shown.end(), isOff);
        ASSERT_NE(off, shown.end()) << name << ": no row turned off past the first";
        QTest::keyClick(tree, Qt::Key_Home);
        for (int i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(tree->currentItem(), shown[i]) << name << ": row " << i << " of " << shown.size();
            if (shown[i] == *off) {
                const QRect offAt = tree->visualItemRect(*off);
                const QImage current = tree->viewport()->grab(offAt).toImage();
                QTest::keyClick(tree, Qt::Key_Up);
                EXPECT_NE(tree->viewport()->grab(offAt).toImage(), current)
                    << name << ": a row turned off is not drawn as current";
                QTest::keyClick(tree, Qt::Key_Down);
            }
            QTest::keyClick(tree, Qt::Key_Down);
        }
        for (int i = int(shown.size()) - 1; i >= 0; --i) {
            EXPECT_EQ(tree->currentItem(), shown[i]) << name << ": back at row " << i;
            QTest::keyClick(tree, Qt::Key_Up);
        }
        delete d.data();
        QApplication::processEvents();
    }
}

/* Locked panels ignore the layout buttons: a click leaves each as drawn
 * (checked with its green picture is the layout there is). */
TEST_F(KeyFocusDrawn, ALayoutButtonTheLockIgnoresKeepsItsState)
{
    auto *tbNone = window->findChild<QToolButton *>(QStringLiteral("tbNone"));
    auto *tbAll = window->findChild<QToolButton *>(QStringLiteral("tbAll"));
    auto *tbSys = window->findChild<QToolButton *>(QStringLiteral("tbSys"));
    auto *tbBrd = window->findChild<QToolButton *>(QStringLiteral("tbBrd"));
    ASSERT_TRUE(tbNone && tbAll && tbSys && tbBrd);
    ASSERT_TRUE(window->getUi()->menuLockPanels->isChecked());
    ASSERT_TRUE(tbAll->isChecked()); /* the first connection shows both panels */
    for (QToolButton *b : {tbNone, tbSys, tbBrd, tbAll}) {
        b->click();
        QApplication::processEvents();
        EXPECT_TRUE(tbAll->isChecked()) << b->objectName().toStdString();
        for (QToolButton *other : {tbNone, tbSys, tbBrd})
            EXPECT_FALSE(other->isChecked())
                << b->objectName().toStdString() << " clicked: " << other->objectName().toStdString();
    }
    EXPECT_TRUE(window->getUi()->dockLeft->isVisible());
    EXPECT_TRUE(window->getUi()->dockRight->isVisible());
}
