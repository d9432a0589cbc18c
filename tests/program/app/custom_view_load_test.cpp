/* Settings > Load with a custom view, over systems the operator connected
 * again by hand or left shown lost: the custom view shows what its dialog
 * shows ticked, the dialog's ticks agree from system to channel, and a
 * system the load leaves alone is named. Fake wrapper, real widgets. */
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
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

using koru_test::clickButton;
using koru_test::ModalAnswerer;

namespace {

using Hash = QMultiHash<QString, QVariant>;

KORUHVNode *channelOf(QSystemInterface *s, int c)
{
    return s->getSystemNode()->getChildren()[0]->getChildren()[c];
}

class CustomViewLoad : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        window->resize(1200, 800);
        window->show();
    }
    QSystemInterface *at(int i) const { return window->getSysInterfaceVector().value(i); }
    QSystemInterface *customView() const { return at(window->hasCustomView()); }
    QSystemInterface *byAddress(const QString &init) const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (!s->getIsCustomView() && s->getSysInitParam() == init)
                return s;
        return nullptr;
    }
    static void click(QTreeWidget *tree, QTreeWidgetItem *item)
    {
        for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
            up->setExpanded(true);
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    QCustomViewDialog *openDialog()
    {
        window->getUi()->menuCustomView->trigger();
        return qobject_cast<QCustomViewDialog *>(window->customizationsController()->lastDialog());
    }
    /* The operator's box button of the system ("Disconnect", or "Close"
     * once the system is shown lost). */
    static void clickBoxButton(QSystemInterface *s)
    {
        QTest::mouseClick(
            s->getSystemBoxWidget()->findChild<QPushButton *>(QStringLiteral("disconnectButton")),
            Qt::LeftButton);
    }
    void loseSystem(QSystemInterface *s)
    {
        ModalAnswerer answer(clickButton());
        window->handleSystemDisconnected(s, 0, s->getSerial());
        ASSERT_EQ(answer.seen().size(), 1);
        ASSERT_EQ(s->getSystemBoxWidget()->getDisconnectButtonText(), QStringLiteral("Close"));
    }
    /* A and B connected; in the dialog the operator ticks all of A and only
     * B's second channel, and every parameter. What Save writes of each. */
    void configureAndSave(QVector<Hash> *saved)
    {
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
        ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("B")), 0);
        QCustomViewDialog *dialog = openDialog();
        ASSERT_TRUE(dialog);
        QTreeWidget *tree = dialog->sourceTree();
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        click(tree, tree->topLevelItem(0));
        click(tree, tree->topLevelItem(1)->child(0)->child(1));
        for (QPushButton *p : dialog->findChildren<QPushButton *>())
            if (p->text() == QLatin1String(" Check all parameters "))
                QTest::mouseClick(p, Qt::LeftButton);
        QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        ASSERT_TRUE(customView());
        QSystemInterface *b = byAddress(QStringLiteral("10.0.0.2"));
        ASSERT_TRUE(channelOf(b, 1)->isEnabledInCustomView());
        ASSERT_FALSE(channelOf(b, 0)->isEnabledInCustomView());
        for (QSystemInterface *s : window->getSysInterfaceVector())
            saved->append(KORUHVUtils::KORUHVCreateHashFromNodeVector(s->getSystemNode(), true, true));
        ASSERT_EQ(saved->size(), 3);
    }
    void load(const QVector<Hash> &saved)
    {
        QVector<Hash *> hashes;
        for (const Hash &h : saved)
            hashes.append(new Hash(h));
        const QVector<QString> users(saved.size(), QStringLiteral("admin"));
        const QVector<QString> passwords(saved.size(), QStringLiteral("pw"));
        window->loadCustomizedViewCallback(hashes, users, passwords, true);
    }
};

/* The channels of the custom view's table that show. */
QSet<KORUHVNode *> shownRows(QSystemInterface *cv)
{
    QVector<KORUHVNode *> channels;
    for (KORUHVNode *sys : cv->getSystemNode()->getChildren())
        for (KORUHVNode *board : sys->getChildren())
            if (board && board->getNodeType() == NODE_BOARD)
                channels += board->getChildren();
    return shownRowsOf(cv->getSystemSubwinWidget()->getTableWidget(), channels);
}

/* The channels the dialog shows ticked; every system and board item above
 * a ticked channel is ticked too. */
QSet<KORUHVNode *> tickedInDialog(QCustomViewDialog *dialog)
{
    const auto ticked = [](QTreeWidgetItem *item) {
        return KORUHVChoiceItemShown(item) && item->checkState(0) == Qt::Checked;
    };
    QSet<KORUHVNode *> out;
    QTreeWidget *tree = dialog->sourceTree();
    for (int s = 0; s < tree->topLevelItemCount(); ++s) {
        QTreeWidgetItem *sys = tree->topLevelItem(s);
        for (int b = 0; b < sys->childCount(); ++b) {
            QTreeWidgetItem *board = sys->child(b);
            for (int c = 0; c < board->childCount(); ++c) {
                QTreeWidgetItem *ch = board->child(c);
                if (!ticked(ch))
                    continue;
                out.insert(QConfigureViewDialog::nodeOfItem(ch));
                EXPECT_TRUE(ticked(board))
                    << "board " << board->text(1) << " of a ticked channel is not ticked";
                EXPECT_TRUE(ticked(sys)) << "system " << sys->text(1) << " of a ticked channel is not ticked";
            }
        }
    }
    return out;
}

enum class Back { AfterLossByHand, AfterDisconnectByHand, AfterLossByTheLoad };

struct BackCase {
    Back back;
    const char *what;
};

class CustomViewLoadBack : public CustomViewLoad, public ::testing::WithParamInterface<BackCase> {};

} // namespace

/* B leaves and comes back under a new handle before Settings > Load: the
 * custom view holds B again, its table and BOARDS page show B's chosen
 * channel and board, and the dialog ticks exactly those, system and board
 * items included. */
TEST_P(CustomViewLoadBack, TheViewShowsWhatTheDialogTicks)
{
    const BackCase c = GetParam();
    SCOPED_TRACE(c.what);
    QVector<Hash> saved;
    configureAndSave(&saved);
    QSystemInterface *b = byAddress(QStringLiteral("10.0.0.2"));
    ASSERT_TRUE(b);
    const int oldHandle = b->getSystemHandle();
    if (c.back == Back::AfterDisconnectByHand) {
        clickBoxButton(b);
    } else {
        loseSystem(b);
        clickBoxButton(b); /* "Close" */
    }
    ASSERT_FALSE(byAddress(QStringLiteral("10.0.0.2")));
    if (c.back == Back::AfterLossByTheLoad) {
        fakehv::queueInit(crate());
    } else {
        /* File > Connect, the same address. */
        fakehv::queueInit(crate());
        window->connectDialogCallback(2, 0, QStringLiteral("10.0.0.2"), QStringLiteral("B"),
                                      QStringLiteral("admin"), QStringLiteral("pw"));
        ASSERT_TRUE(byAddress(QStringLiteral("10.0.0.2")));
    }
    {
        ModalAnswerer answers(clickButton());
        load(saved);
        EXPECT_TRUE(loadNotice().isEmpty());
    }
    QSystemInterface *a = byAddress(QStringLiteral("10.0.0.1"));
    b = byAddress(QStringLiteral("10.0.0.2"));
    QSystemInterface *cv = customView();
    ASSERT_TRUE(a && b && cv);
    EXPECT_NE(b->getSystemHandle(), oldHandle);
    EXPECT_EQ(cv->getSystemNode()->getChildren(),
              QVector<KORUHVNode *>({a->getSystemNode(), b->getSystemNode()}));

    const QSet<KORUHVNode *> chosen = {channelOf(a, 0), channelOf(a, 1), channelOf(b, 1)};
    EXPECT_EQ(shownRows(cv), chosen) << "the table";
    ASSERT_TRUE(cv->getBoardInfoWidget() && cv->getBoardInfoWidget()->getInternalWidget());
    EXPECT_EQ(cv->getBoardInfoWidget()->getInternalWidget()->topLevelItemCount(), 2) << "the BOARDS page";

    QCustomViewDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(tickedInDialog(dialog), chosen) << "the dialog";
    EXPECT_EQ(dialog->selectedList()->topLevelItemCount(), 3);

    /* OK without a change keeps all of it. */
    {
        ModalAnswerer answers(clickButton());
        QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_TRUE(answers.seen().isEmpty()) << answers.seen().value(0).text.toStdString();
    }
    EXPECT_EQ(shownRows(customView()), chosen) << "after OK";
}

INSTANTIATE_TEST_SUITE_P(
    Reconnections, CustomViewLoadBack,
    ::testing::Values(BackCase{Back::AfterLossByHand, "lost, closed and connected again by hand"},
                      BackCase{Back::AfterDisconnectByHand, "disconnected and connected again by hand"},
                      BackCase{Back::AfterLossByTheLoad, "lost, closed and connected again by the load"}),
    [](const ::testing::TestParamInfo<BackCase> &info) {
        switch (info.param.back) {
        case Back::AfterLossByHand:
            return std::string("AfterLossByHand");
        case Back::AfterDisconnectByHand:
            return std::string("AfterDisconnectByHand");
        case Back::AfterLossByTheLoad:
            return std::string("AfterLossByTheLoad");
        }
        return std::string("Unknown");
    });

/* Load connects only what is not connected: a system still shown lost is
 * left as it is, and the operator is told which and why. */
TEST_F(CustomViewLoad, ASystemShownLostIsNamedAsNotConnectedAgain)
{
    QVector<Hash> saved;
    configureAndSave(&saved);
    QSystemInterface *b = byAddress(QStringLiteral("10.0.0.2"));
    ASSERT_TRUE(b);
    loseSystem(b);
    const size_t inits = fakehv::callsOf("KORUHV_InitSystem").size();
    QString said;
    {
        ModalAnswerer answers(clickButton());
        load(saved);
        said = loadNotice();
    }
    EXPECT_EQ(fakehv::callsOf("KORUHV_InitSystem").size(), inits) << "nothing connected";
    EXPECT_EQ(byAddress(QStringLiteral("10.0.0.2")), b);
    EXPECT_TRUE(said.contains(QStringLiteral("B (10.0.0.2)"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("lost"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("\"Close\""))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("A (10.0.0.1)"))) << said.toStdString();

    /* Closed and loaded again: it is connected again, and nothing is said. */
    clickBoxButton(b);
    fakehv::queueInit(crate());
    {
        ModalAnswerer answers(clickButton());
        load(saved);
        said = loadNotice();
    }
    EXPECT_TRUE(said.isEmpty()) << said.toStdString();
    b = byAddress(QStringLiteral("10.0.0.2"));
    ASSERT_TRUE(b);
    EXPECT_NE(b->getSystemNode()->getConnectionStatus(), CONN_KO);
}
