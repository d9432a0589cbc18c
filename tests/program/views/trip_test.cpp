// The trip-line editor: line counts and masks as 32-bit words, the "Result"
// texts, writes of the changed channels on OK and Apply, the warning for masks with several lines,
// and a board pulled while the editor is open.
#include "FakeWrapper.h"
#include "QSubWindow.h"
#include "QTripHandlingDialog.h"
#include "qt_gtest_print.h"
#include "views_support.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using fakehv::Raw;

TEST(TripMasks, LinesMasksAndTexts)
{
    EXPECT_EQ(koruviews::tripLineCount(false, 12), 6);
    EXPECT_EQ(koruviews::tripLineCount(false, 40), 16);
    EXPECT_EQ(koruviews::tripLineCount(true, 12), 4);
    EXPECT_EQ(koruviews::tripLineMask(2, 6), 0x104u);
    EXPECT_EQ(koruviews::tripLineMask(3, 4), 0x88u);
    EXPECT_EQ(koruviews::tripLineMask(15, 16), 0x80008000u);
    // The result text is the prefix followed by eight hex digits, so an empty prefix gives the
    // bare word and "A" with 0xAB gives "A000000AB".
    EXPECT_EQ(koruviews::tripResultText("", 0x80008000u, false), "80008000");
    EXPECT_EQ(koruviews::tripResultText("A", 0xABu, true), "A000000AB");
    quint32 m = 0;
    ASSERT_TRUE(koruviews::tripMaskFromResult("A000000AB", "A", &m));
    EXPECT_EQ(m, 0xABu) << "only the leading unit is removed";
    ASSERT_TRUE(koruviews::tripMaskFromResult("80008000", "", &m));
    EXPECT_EQ(m, 0x80008000u);
    // Text that is not hex fails, and so does an empty text.
    EXPECT_FALSE(koruviews::tripMaskFromResult("zz", "", &m));
    EXPECT_FALSE(koruviews::tripMaskFromResult("", "", &m));
}

class TripEditor : public ::testing::Test {
protected:
    // Builds a fresh fake system with one board in slot 0 whose channels each carry a TripInt and
    // a TripExt value of zero. Only channel 0's first parameter, TripInt, gets firstMask.
    void make(int channels, uint32_t firstMask = 0)
    {
        fakehv::reset();
        fakehv::System sys;
        fakehv::Board &b = sys.addBoard(0, (unsigned short)channels);
        for (auto &ch : b.channels) {
            fakehv::Param p;
            p.type = 4;
            p.value = Raw::u32(0);
            ch.params = {{"TripInt", p}, {"TripExt", p}};
        }
        // This is set before addSystem, so the tree built from the system already shows this mask.
        b.channels[0].params[0].second.value = Raw::u32(firstMask);
        h = fakehv::addSystem(sys);
        tree.reset(vt::buildTree(h, 2));
        // Setup writes are cleared, so the tests count only calls made by the dialog.
        fakehv::clearCalls();
    }
    // QList::value gives nullptr when the dialog built no board table, which the callers assert
    // against.
    QTableWidget *boardTable(QTripHandlingDialog *d) { return d->boardTables().value(0); }
    void clickLine(QTripHandlingDialog *d, int line)
    {
        // Every line button is named "colorButt" and carries its line number in the "line"
        // property.
        for (QPushButton *b : d->findChildren<QPushButton *>("colorButt"))
            if (b->property("line").toInt() == line)
                b->click();
    }

    int h = -1;
    std::unique_ptr<KORUHVNode> tree;
};

TEST_F(TripEditor, Line15Of32ChannelsIsWrittenAsOneWord)
{
    make(32);
    QPointer<QTripHandlingDialog> d = new QTripHandlingDialog(0, tree.get(), nullptr);
    QTableWidget *t = boardTable(d);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rowCount(), 32);
    // 32 channels give 16 lines, so there is one button per line.
    EXPECT_EQ(d->findChildren<QPushButton *>("colorButt").size(), 16);
    clickLine(d, 15);
    emit t->itemClicked(t->item(0, 0));
    EXPECT_EQ(t->item(0, 1)->text(), "80008000");
    d->getButtonBox()->button(QDialogButtonBox::Apply)->click();
    auto sets = fakehv::callsOf("KORUHV_SetChParam");
    ASSERT_EQ(sets.size(), 1u) << "only the channel the operator changed is written";
    EXPECT_EQ(sets[0].list, std::vector<unsigned short>{0});
    EXPECT_EQ(sets[0].value.asU32(), 0x80008000u);

    // Clicking a cell that shows a line clears it.
    emit t->itemClicked(t->item(0, 0));
    EXPECT_EQ(t->item(0, 1)->text(), "00000000");
    EXPECT_EQ(t->item(0, 0)->text(), "");
    delete d;
}

TEST_F(TripEditor, ExternalLinesAndComplexMasksWarn)
{
    make(12, 0x3); // bits 0 and 1: two lines at once
    QString warned;
    // The warning arrives as a modal box, so a polling timer answers whichever modal widget is
    // active every 20 ms and records its title.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            warned = box->windowTitle();
            box->accept();
        }
    });
    answer.start();
    auto *internal = new QTripHandlingDialog(0, tree.get(), nullptr);
    EXPECT_TRUE(internal->hasComplexValues());
    EXPECT_EQ(boardTable(internal)->item(0, 0)->text(), "1") << "the last line wins";
    // The test spins the event loop until the timer has seen and accepted the box.
    ASSERT_TRUE(vt::waitFor([&] { return !warned.isEmpty(); }));
    EXPECT_EQ(warned, "LUMO2020");
    delete internal;

    // make resets the fake and replaces tree, with every mask back to zero.
    make(12);
    auto *external = new QTripHandlingDialog(1, tree.get(), nullptr);
    EXPECT_EQ(external->windowTitle(), "External Trip Configuration");
    clickLine(external, 3);
    QTableWidget *t = boardTable(external);
    emit t->itemClicked(t->item(5, 0));
    EXPECT_EQ(t->item(5, 1)->text(), "00000088");
    delete external;
}

TEST_F(TripEditor, GroupBoardsInOneSlotKeepTheirOwnTabs)
{
    // A group of devices: the main one's board and a second device's board,
    // both in slot 0, under one system node.
    make(12, 0x1); // line 0 on the main board's channel 0
    fakehv::System other;
    fakehv::Board &b = other.addBoard(0, 12);
    for (auto &ch : b.channels) {
        fakehv::Param p;
        p.type = 4;
        p.value = Raw::u32(0);
        ch.params = {{"TripInt", p}, {"TripExt", p}};
    }
    b.channels[0].params[0].second.value = Raw::u32(0x4); // line 2
    const int h2 = fakehv::addSystem(other);
    std::unique_ptr<KORUHVNode> second(vt::buildTree(h2, 2, QStringLiteral("crate2")));
    // Child 0 of the second tree is its slot-0 board, which is appended under the main system
    // node.
    KORUHVNode *joined = second->getChildren().value(0);
    ASSERT_NE(joined, nullptr);
    tree->addChildNode(joined);
    // The join above is not counted among the dialog's writes.
    fakehv::clearCalls();

    auto *d = new QTripHandlingDialog(0, tree.get(), nullptr);
    const QList<QTableWidget *> tables = d->boardTables();
    ASSERT_EQ(tables.size(), 2);
    QStringList shown = {tables[0]->item(0, 0)->text(), tables[1]->item(0, 0)->text()};
    // The strings are sorted because the test does not fix the order of the tabs.
    shown.sort();
    EXPECT_EQ(shown, QStringList({"0", "2"})) << "each tab shows its own board";
    // A line set on the second board's channel 1 goes to its own device.
    QTableWidget *secondTable = tables[0]->item(0, 0)->text() == "2" ? tables[0] : tables[1];
    clickLine(d, 1);
    emit secondTable->itemClicked(secondTable->item(1, 0));
    d->getButtonBox()->button(QDialogButtonBox::Apply)->click();
    const auto sets = fakehv::callsOf("KORUHV_SetChParam");
    ASSERT_EQ(sets.size(), 1u) << "only the channel changed is written";
    EXPECT_EQ(sets[0].handle, h2);
    EXPECT_EQ(sets[0].list, std::vector<unsigned short>{1});
    EXPECT_EQ(sets[0].value.asU32(), koruviews::tripLineMask(1, 6));
    EXPECT_EQ(fakehv::system(h2).crate[0].channels[0].params[0].second.value.asU32(), 0x4u)
        << "the second board keeps its own line";
    delete d;
    // This takes the joined board back out of the main tree, at index 1, behind the main board.
    tree->removeChildNode(1);
}

TEST_F(TripEditor, BoardPulledWhileOpenRejectsWithoutWriting)
{
    make(12);
    QPointer<QTripHandlingDialog> d = new QTripHandlingDialog(0, tree.get(), nullptr);
    // Routed as the main window routes the tree notices to the dialog it opened.
    KORUHVConfig::KORUHVConfigSetBoardRemovalHandler([&](int, unsigned short slot, KORUHVNode *) {
        if (d)
            d->treeAboutToChange(slot);
    });
    clickLine(d, 2);
    emit boardTable(d)->itemClicked(boardTable(d)->item(0, 0));
    // This fires 30 ms into exec's event loop, while the dialog is modal.
    QTimer::singleShot(30, [&] {
        // Emptying the board's channels before the live change is what makes the board count as
        // pulled.
        fakehv::system(h).crate[0].channelCount = 0;
        fakehv::system(h).crate[0].channels.clear();
        KORUHVConfig::KORUHVConfigChangeBoardsLive(h, tree.get());
        // A late Apply finds nothing to write.
        if (d)
            d->getButtonBox()->button(QDialogButtonBox::Apply)->click();
    });
    QTimer guard; // bound: reject whatever is still open after 3 s
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (d)
            d->reject();
    });
    guard.start(3000);
    // exec blocks here until the board change, or else the guard, rejects the dialog.
    const int result = d->exec();
    EXPECT_EQ(result, QDialog::Rejected);
    // The guard is still running, which shows the rejection came well before 3 s.
    EXPECT_TRUE(guard.isActive()) << "rejected by the board change, not by the guard";
    EXPECT_EQ(fakehv::callsOf("KORUHV_SetChParam").size(), 0u);
    KORUHVConfig::KORUHVConfigSetBoardRemovalHandler(nullptr);
    // Pending deferred deletions are flushed so nothing scheduled by the dialog outlives this
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

namespace {

// A line the device refuses is said on the editor, which OK then leaves
// open: the row keeps the operator's line for another try.
TEST_F(TripEditor, RefusedLineIsSaidAndOkStaysOpen)
{
    make(12);
    // setCode 2 makes the fake refuse writes to channel 0's TripInt, and the report quotes that
    // code.
    fakehv::system(h).crate[0].channels[0].params[0].second.setCode = 2;
    QPointer<QTripHandlingDialog> d = new QTripHandlingDialog(0, tree.get(), nullptr);
    d->show();
    clickLine(d, 2);
    emit boardTable(d)->itemClicked(boardTable(d)->item(0, 0));
    d->getButtonBox()->button(QDialogButtonBox::Ok)->click();
    // If OK had closed the dialog through a deferred delete, this flush would null d.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(d) << "not closed over a refused line";
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->writeReport()->text().contains("refused by the device (code 2)"))
        << d->writeReport()->text().toStdString();
    EXPECT_EQ(boardTable(d)->item(0, 1)->text(),
              koruviews::tripResultText("", koruviews::tripLineMask(2, 6), false));
    delete d;
}

} // namespace
