/* A W38XX group of three boards and a crate in the custom view, across the
 * main board's hand-over and Settings > Load of the files saved before it:
 * the view shows what its dialog ticks, the crate never loses its rows, and
 * what a load says is what it did. Fake wrapper, real widgets. */
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "MainWindowUi.h"
#include "QBoardInformations.h"
#include "QConfigureViewDialog.h"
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

/* One VME board of two channels. */
fakehv::System vmeBoard(uint32_t serial)
{
    fakehv::System s;
    fakehv::Board &b = s.addBoard(0, 2, "V1", serial);
    b.params.push_back({"BdStatus", {3, 0, fakehv::Raw::u32(0)}});
    for (auto &ch : b.channels) {
        ch.params.push_back({"VMon", {0, 0, fakehv::Raw::f32(0.f)}});
        ch.params.push_back({"Status", {2, 0, fakehv::Raw::u32(0)}});
    }
    return s;
}

const char *const kBoardA = "0_1_10000";
const char *const kBoardB = "0_1_20000";
const char *const kBoardC = "0_1_30000";
const char *const kCrate = "10.0.0.9";

/* How the custom view came to be. */
enum class Made { ByDialog, ByLoad };

class CustomViewGroup : public ShellTest, public ::testing::WithParamInterface<Made> {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        window->resize(1200, 800);
        window->show();
    }
    QSystemInterface *customView() const
    {
        return window->getSysInterfaceVector().value(window->hasCustomView());
    }
    QSystemInterface *byAddress(const char *init) const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (!s->getIsCustomView() && s->getSysInitParam() == QLatin1String(init))
                return s;
        return nullptr;
    }
    int indexOf(const char *init) const { return window->getSysInterfaceVector().indexOf(byAddress(init)); }
    QSystemInterface *group() const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getIsMainInterface() && s->getSysType() == KORUHV_SYSTYPE_W38XX)
                return s;
        return nullptr;
    }
    static QVector<KORUHVNode *> channelsOf(QSystemInterface *s)
    {
        QVector<KORUHVNode *> out;
        for (KORUHVNode *board : s->getSystemNode()->getChildren())
            if (board && board->getNodeType() == NODE_BOARD)
                out += board->getChildren();
        return out;
    }
    /* A board's two channels, found through its own interface. */
    QSet<KORUHVNode *> rowsOf(const char *init) const
    {
        QSystemInterface *s = byAddress(init);
        if (!s)
            return {};
        const QVector<KORUHVNode *> channels = channelsOf(s);
        return QSet<KORUHVNode *>(channels.begin(), channels.end());
    }
    void connectBoard(const char *init, uint32_t serial)
    {
        fakehv::queueInit(vmeBoard(serial));
        ASSERT_EQ(window->connectSystem(KORUHV_SYSTYPE_W38XX, 4, QLatin1String(init),
                                        QStringLiteral("VmeBridge"), QStringLiteral("W"), QString()),
                  0);
    }
    /* WA (the group's main board), WB, WC and the crate, every channel and
     * parameter chosen for the custom view and the table; what Save writes
     * of each interface. The view is made as `made` says. */
    void setUpAndSave(Made made, QVector<Hash> *saved)
    {
        connectBoard(kBoardA, 4609);
        connectBoard(kBoardB, 4610);
        connectBoard(kBoardC, 4611);
        ASSERT_EQ(connect(QLatin1String(kCrate), QStringLiteral("Crate")), 0);
        for (QSystemInterface *s : window->getSysInterfaceVector())
            for (KORUHVNode *ch : channelsOf(s)) {
                ch->setNodeEnabled(true);
                ch->setEnabledInCustomView(true);
                for (KORUHVNode *p : ch->getParameters()) {
                    p->setNodeEnabled(true);
                    p->setEnabledInCustomView(true);
                }
            }
        for (QSystemInterface *s : window->getSysInterfaceVector())
            saved->append(KORUHVUtils::KORUHVCreateHashFromNodeVector(s->getSystemNode(), true, true));
        if (made == Made::ByDialog) {
            window->getUi()->menuCustomView->trigger();
            auto *dialog =
                qobject_cast<QCustomViewDialog *>(window->customizationsController()->lastDialog());
            ASSERT_TRUE(dialog);
            QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        } else {
            ModalAnswerer answers(clickButton());
            load(*saved);
            EXPECT_EQ(loadNotice(), QString());
        }
        ASSERT_TRUE(customView());
        ASSERT_EQ(shownRows(), rowsOf(kBoardA) + rowsOf(kBoardB) + rowsOf(kBoardC) + rowsOf(kCrate));
    }
    void load(const QVector<Hash> &saved)
    {
        QVector<Hash *> hashes;
        for (const Hash &h : saved)
            hashes.append(new Hash(h));
        const QVector<QString> users(saved.size(), QString());
        const QVector<QString> passwords(saved.size(), QString());
        window->loadCustomizedViewCallback(hashes, users, passwords, true);
    }
    /* The channels whose rows show in a table built over the tree of `s`. */
    static QSet<KORUHVNode *> shownIn(QSystemInterface *s, const QVector<KORUHVNode *> &channels)
    {
        return shownRowsOf(s->getSystemSubwinWidget()->getTableWidget(), channels);
    }
    QSet<KORUHVNode *> shownRows() const
    {
        QSystemInterface *cv = customView();
        QVector<KORUHVNode *> channels;
        for (KORUHVNode *sys : cv->getSystemNode()->getChildren())
            for (KORUHVNode *board : sys->getChildren())
                if (board && board->getNodeType() == NODE_BOARD)
                    channels += board->getChildren();
        return shownIn(cv, channels);
    }
    int boardsPageRows() const
    {
        QSystemInterface *cv = customView();
        return cv->getBoardInfoWidget() && cv->getBoardInfoWidget()->getInternalWidget()
                   ? cv->getBoardInfoWidget()->getInternalWidget()->topLevelItemCount()
                   : -1;
    }
    /* The view's dialog: the channels it ticks; closed with OK untouched. */
    QSet<KORUHVNode *> tickedAndOk()
    {
        window->getUi()->menuCustomView->trigger();
        auto *dialog = qobject_cast<QCustomViewDialog *>(window->customizationsController()->lastDialog());
        EXPECT_TRUE(dialog);
        if (!dialog)
            return {};
        QSet<KORUHVNode *> out;
        QTreeWidget *tree = dialog->sourceTree();
        for (int s = 0; s < tree->topLevelItemCount(); ++s)
            for (int b = 0; b < tree->topLevelItem(s)->childCount(); ++b) {
                QTreeWidgetItem *board = tree->topLevelItem(s)->child(b);
                for (int c = 0; c < board->childCount(); ++c)
                    if (KORUHVChoiceItemShown(board->child(c)) &&
                        board->child(c)->checkState(0) == Qt::Checked)
                        out.insert(QConfigureViewDialog::nodeOfItem(board->child(c)));
            }
        ModalAnswerer answers(clickButton());
        QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        return out;
    }
    /* The main board WA leaves; WB takes the group over. */
    void handOver()
    {
        window->disconnectDialogCallback(indexOf(kBoardA));
        ASSERT_FALSE(byAddress(kBoardA));
        ASSERT_EQ(group(), byAddress(kBoardB));
    }
};

} // namespace

/* However the view was made, the boards that stay in the group keep their
 * rows and BOARDS page entries at the hand-over, before any dialog. */
TEST_P(CustomViewGroup, TheGroupKeepsItsRowsAtAHandOver)
{
    QVector<Hash> saved;
    setUpAndSave(GetParam(), &saved);
    handOver();
    const QSet<KORUHVNode *> expected = rowsOf(kBoardB) + rowsOf(kBoardC) + rowsOf(kCrate);
    EXPECT_EQ(shownRows(), expected) << "the table at the hand-over";
    EXPECT_EQ(boardsPageRows(), 3) << "the BOARDS page at the hand-over";
    EXPECT_EQ(tickedAndOk(), expected) << "the dialog";
    EXPECT_EQ(shownRows(), expected) << "after OK";
}

/* After the hand-over, Settings > Load of the files saved before it: WA is
 * connected again and joins the group behind WB. Each board's view comes
 * from the files by its serial number, the crate keeps its rows, and the
 * load has nothing to say; left out of the load, WA stays away and the
 * others keep their rows, with nothing said either. */
TEST_P(CustomViewGroup, ALoadAfterAHandOverMatchesTheGroupsBoardsBySerialNumber)
{
    QVector<Hash> saved;
    setUpAndSave(GetParam(), &saved);
    handOver();

    /* WA's row unticked in the Load dialog. */
    QVector<Hash> withoutA;
    for (const Hash &h : saved)
        if (h.value(QStringLiteral("initParam")).toString() != QLatin1String(kBoardA))
            withoutA.append(h);
    ASSERT_EQ(withoutA.size(), saved.size() - 1);
    {
        ModalAnswerer answers(clickButton());
        load(withoutA);
        EXPECT_EQ(loadNotice(), QString()) << "WA left out";
    }
    ASSERT_FALSE(byAddress(kBoardA));
    QSet<KORUHVNode *> expected = rowsOf(kBoardB) + rowsOf(kBoardC) + rowsOf(kCrate);
    EXPECT_EQ(shownRows(), expected) << "WA left out";
    EXPECT_EQ(shownIn(group(), channelsOf(group())), rowsOf(kBoardB) + rowsOf(kBoardC))
        << "the group's own table, WA left out";

    /* Every row ticked. */
    fakehv::queueInit(vmeBoard(4609));
    {
        ModalAnswerer answers(clickButton());
        load(saved);
        EXPECT_EQ(loadNotice(), QString()) << "every row";
    }
    ASSERT_TRUE(byAddress(kBoardA));
    ASSERT_EQ(group(), byAddress(kBoardB));
    ASSERT_EQ(group()->getSystemNode()->getChildren().size(), 3);
    expected = rowsOf(kBoardB) + rowsOf(kBoardC) + rowsOf(kBoardA) + rowsOf(kCrate);
    EXPECT_EQ(shownRows(), expected) << "the table";
    EXPECT_EQ(boardsPageRows(), 4) << "the BOARDS page";
    EXPECT_EQ(shownIn(group(), channelsOf(group())), rowsOf(kBoardB) + rowsOf(kBoardC) + rowsOf(kBoardA))
        << "the group's own table";
    EXPECT_EQ(tickedAndOk(), expected) << "the dialog";
    EXPECT_EQ(shownRows(), expected) << "after OK";
}

/* Settings > Load in a fresh program of the files of WA (the main board),
 * WB, WC and the crate: the boards connect one after the other, WA's file
 * (the whole group as it was) first. What the notice names as missing is
 * only what is still not in the group once the load has connected all it
 * connects; every board that connects gets its saved view. */
struct FreshLoadCase {
    const char *name;
    int codeOfWb; // what opening WB answers
    QString notice;
};

class CustomViewGroupFreshLoad : public CustomViewGroup {};

TEST_F(CustomViewGroupFreshLoad, TheNoticeNamesOnlyTheBoardsThatStayedAway)
{
    QVector<Hash> saved;
    connectBoard(kBoardA, 4609);
    connectBoard(kBoardB, 4610);
    connectBoard(kBoardC, 4611);
    ASSERT_EQ(connect(QLatin1String(kCrate), QStringLiteral("Crate")), 0);
    // Every channel in the table, the second of each board hidden.
    for (QSystemInterface *s : window->getSysInterfaceVector()) {
        const QVector<KORUHVNode *> channels = channelsOf(s);
        for (int c = 0; c < channels.size(); ++c)
            channels[c]->setNodeEnabled(c % 2 == 0);
    }
    for (QSystemInterface *s : window->getSysInterfaceVector())
        saved.append(KORUHVUtils::KORUHVCreateHashFromNodeVector(s->getSystemNode(), true, true));
    ASSERT_EQ(saved.size(), 4);

    const FreshLoadCase cases[] = {
        {"every board connects", 0, QString()},
        {"WB is refused", KORUHV_ERR_OPEN_FAILED,
         QStringLiteral("The loaded configuration did not match everything:\n\n"
                        "VmeBridge: the boards with serial numbers 4610 of the file are not in the system; "
                        "their views were not applied.")},
    };
    for (const FreshLoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh program: nothing connected.
        while (!window->getSysInterfaceVector().isEmpty())
            window->disconnectDialogCallback(int(window->getSysInterfaceVector().size()) - 1);
        fakehv::queueInit(vmeBoard(4609));
        fakehv::queueInit(vmeBoard(4610), c.codeOfWb);
        fakehv::queueInit(vmeBoard(4611));
        fakehv::queueInit(crate());
        {
            ModalAnswerer answers(clickButton());
            load(saved);
            EXPECT_EQ(loadNotice(), c.notice);
        }
        ASSERT_TRUE(group());
        ASSERT_EQ(group(), byAddress(kBoardA));
        EXPECT_EQ(bool(byAddress(kBoardB)), c.codeOfWb == 0);
        ASSERT_TRUE(byAddress(kBoardC));
        ASSERT_EQ(group()->getSystemNode()->getChildren().size(), c.codeOfWb == 0 ? 3 : 2);
        // Each board that connected shows its first channel, not its second.
        for (QSystemInterface *s : {group(), byAddress(kCrate)})
            for (KORUHVNode *board : s->getSystemNode()->getChildren()) {
                if (!board || board->getNodeType() != NODE_BOARD)
                    continue;
                SCOPED_TRACE(board->getBdSerNr());
                ASSERT_EQ(board->getChildren().size(), 2);
                EXPECT_TRUE(board->getChildren()[0]->isNodeEnabled());
                EXPECT_FALSE(board->getChildren()[1]->isNodeEnabled());
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Views, CustomViewGroup, ::testing::Values(Made::ByDialog, Made::ByLoad),
                         [](const ::testing::TestParamInfo<Made> &info) {
                             return std::string(info.param == Made::ByDialog ? "MadeByDialog" : "MadeByLoad");
                         });
