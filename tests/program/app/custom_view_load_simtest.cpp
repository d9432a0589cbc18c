/* Settings > Load with a custom view against the crate simulator: a crate
 * lost is named by the load, which leaves it as it is; closed and connected
 * again by hand, the next load puts its chosen channel back
 * in the custom view, as the dialog ticks it. */
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "MainWindowUi.h"
#include "QBoardInformations.h"
#include "QConfigureViewDialog.h"
#include "QCustomBox.h"
#include "QCustomTableWidget.h"
#include "QCustomViewDialog.h"
#include "QSubWindow.h"
#include "custom_view_test_support.h"
#include "qt_gtest_print.h"
#include "shell_sim_fixture.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using Hash = QMultiHash<QString, QVariant>;

// Fixture over the crate simulator: it finds the custom view and the one crate, opens the custom
// view dialog, clicks tree items as the operator would, and runs Settings > Load.
class CustomViewLoadSim : public CrateShellTest {
protected:
    QSystemInterface *customView() const
    {
        // hasCustomView() is used as an index into the interface vector. value() gives null for an
        // index outside the vector, so this is null when that index names no entry.
        return window->getSysInterfaceVector().value(window->hasCustomView());
    }
    QSystemInterface *crate() const
    {
        // The test connects a single crate, so the first interface that is not the custom view is
        // that crate. It is null once the crate is closed.
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (!s->getIsCustomView())
                return s;
        return nullptr;
    }
    QCustomViewDialog *openDialog()
    {
        window->getUi()->menuCustomView->trigger();
        // The dialog opened by the menu action is read back from the controller. It is null if the
        // last dialog is not a QCustomViewDialog.
        return qobject_cast<QCustomViewDialog *>(window->customizationsController()->lastDialog());
    }
    static void click(QTreeWidget *tree, QTreeWidgetItem *item)
    {
        // Parents are expanded and the item scrolled into view first. visualItemRect gives an
        // empty rect for a hidden item, and a click there would tick nothing.
        for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
            up->setExpanded(true);
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    void load(const QVector<Hash> &saved)
    {
        // Answers any modal box the load opens, so the call does not block.
        ModalAnswerer answers(clickButton());
        // Each hash is copied, because the callback takes pointers. This leaves `saved` as it was
        // for the second load.
        QVector<Hash *> hashes;
        for (const Hash &h : saved)
            hashes.append(new Hash(h));
        // One user and one password per saved hash, the same "admin" pair the reconnect below
        // uses.
        window->loadCustomizedViewCallback(hashes, QVector<QString>(saved.size(), QStringLiteral("admin")),
                                           QVector<QString>(saved.size(), QStringLiteral("admin")), true);
    }
};

/* The channels of the custom view's table that show, in tree order. */
QVector<KORUHVNode *> shownRows(QSystemInterface *cv)
{
    QVector<KORUHVNode *> channels;
    for (KORUHVNode *sys : cv->getSystemNode()->getChildren())
        for (KORUHVNode *board : sys->getChildren())
            if (board && board->getNodeType() == NODE_BOARD)
                channels += board->getChildren();
    QCustomTableWidget *table = cv->getSystemSubwinWidget()->getTableWidget();
    QVector<KORUHVNode *> out;
    // Row r is taken as channels[r], in system, board, channel order. Stopping at the shorter of
    // the two keeps the index inside `channels`.
    for (int r = 0; r < table->rowCount() && r < channels.size(); ++r)
        if (!table->isRowHidden(r))
            out.append(channels[r]);
    return out;
}

} // namespace

TEST_F(CustomViewLoadSim, ACrateLostIsNamedAndOnceConnectedAgainByHandJoinsTheViewAtTheLoad)
{
    const char *address = "127.0.0.49";
    // The helper's own failed assertion stops the test here.
    ASSERT_NO_FATAL_FAILURE(startCrate(address));
    window->resize(1200, 800);
    window->show();
    ASSERT_TRUE(connectCrate(address));

    /* The operator chooses the crate's first channel and every parameter. */
    QCustomViewDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    QTreeWidget *tree = dialog->sourceTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    ASSERT_GT(tree->topLevelItem(0)->childCount(), 0);
    ASSERT_GT(tree->topLevelItem(0)->child(0)->childCount(), 1);
    // The asserts above make sure a board with at least two channels exists, so only its first
    // channel is ticked.
    click(tree, tree->topLevelItem(0)->child(0)->child(0));
    // The button is matched by its exact text, spaces included. If none matches, no parameter gets
    // ticked.
    for (QPushButton *p : dialog->findChildren<QPushButton *>())
        if (p->text() == QLatin1String(" Check all parameters "))
            QTest::mouseClick(p, Qt::LeftButton);
    QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(customView());
    // The node is looked up again on each call, because after the reconnect the crate is a new
    // interface with new nodes.
    const auto firstChannel = [&] { return crate()->getSystemNode()->getChildren()[0]->getChildren()[0]; };
    ASSERT_EQ(shownRows(customView()), QVector<KORUHVNode *>{firstChannel()});
    QVector<Hash> saved;
    for (QSystemInterface *s : window->getSysInterfaceVector())
        saved.append(KORUHVUtils::KORUHVCreateHashFromNodeVector(s->getSystemNode(), true, true));

    /* The crate's event stream ends: shown lost. A load leaves it so and
     * says which and why. */
    {
        // The answerer lives until the loss is reported, and it records the box that reports it.
        ModalAnswerer answer(clickButton());
        sim->closeEventConnections();
        ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); }))
            << "the crate's end was not reported";
    }
    QSystemInterface *lost = crate();
    // The box button reads "Close" once the system is shown lost.
    ASSERT_TRUE(waitUntil(
        [&] { return lost->getSystemBoxWidget()->getDisconnectButtonText() == QLatin1String("Close"); }));
    load(saved);
    const QString said = loadNotice();
    EXPECT_TRUE(said.contains(QStringLiteral("SimCrate (%1)").arg(QLatin1String(address))))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("lost"))) << said.toStdString();
    // The load connected nothing: the lost interface is still the crate.
    EXPECT_EQ(crate(), lost);

    /* "Close", then File > Connect at the same address: a new interface
     * (the wrapper may give the same handle again). */
    const quint64 oldSerial = lost->getSerial();
    QTest::mouseClick(
        lost->getSystemBoxWidget()->findChild<QPushButton *>(QStringLiteral("disconnectButton")),
        Qt::LeftButton);
    // Closing removes the interface entirely.
    ASSERT_FALSE(crate());
    {
        ModalAnswerer answers(clickButton());
        window->connectDialogCallback(2, 0, QLatin1String(address), QStringLiteral("SimCrate"),
                                      QStringLiteral("admin"), QStringLiteral("admin"));
    }
    ASSERT_TRUE(crate());
    // The serial tells the new interface apart even when the wrapper gives the same handle again.
    EXPECT_NE(crate()->getSerial(), oldSerial);

    load(saved);
    EXPECT_TRUE(loadNotice().isEmpty());
    QSystemInterface *cv = customView();
    ASSERT_TRUE(cv);
    // The custom view holds just the new crate's system node, not the closed one.
    EXPECT_EQ(cv->getSystemNode()->getChildren(), QVector<KORUHVNode *>{crate()->getSystemNode()});
    EXPECT_EQ(shownRows(cv), QVector<KORUHVNode *>{firstChannel()}) << "the table";
    ASSERT_TRUE(cv->getBoardInfoWidget() && cv->getBoardInfoWidget()->getInternalWidget());
    EXPECT_GT(cv->getBoardInfoWidget()->getInternalWidget()->topLevelItemCount(), 0) << "the BOARDS page";

    dialog = openDialog();
    ASSERT_TRUE(dialog);
    tree = dialog->sourceTree();
    QTreeWidgetItem *system = tree->topLevelItem(0);
    QTreeWidgetItem *board = system->child(0);
    QTreeWidgetItem *channel = board->child(0);
    EXPECT_EQ(QConfigureViewDialog::nodeOfItem(channel), firstChannel());
    // Ticks must agree from the system item down to the channel item.
    for (QTreeWidgetItem *item : {system, board, channel})
        EXPECT_TRUE(KORUHVChoiceItemShown(item) && item->checkState(0) == Qt::Checked)
            << item->text(1).toStdString() << " is not ticked";
    QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // OK with nothing changed keeps the one chosen row.
    EXPECT_EQ(shownRows(customView()), QVector<KORUHVNode *>{firstChannel()}) << "after OK";
}
