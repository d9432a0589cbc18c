// The data-logging dialog offscreen on the fake crate: population from the
// node flags, clicks on boards and channels, the file name, and the OK
// decisions (nothing changes before an accepted OK).
#include "KORUHVLogGlobals.h"
#include "QLogDialog.h"
#include "automation_support.h"
#include "dialog_support.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh fake backend and a crate from makeCrate. Two system parameters, Temp and
// FanStat, are appended to the root node, so they take root parameter indices 0 and 1. HOME points
// at a temporary directory, so relative log names resolve inside it and never touch the real home.
class LogDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakehv::reset();
        crate = autotest::makeCrate();
        for (const char *name : {"Temp", "FanStat"}) {
            auto *p = new KORUHVNode();
            p->KORUHVPrepareNode(QString::fromLatin1(name), NODE_SYSTEM_PROPERTY, 2, 0, QString(), QString(),
                                 QString());
            crate.node()->addParameter(p);
        }
        // The old HOME is kept so TearDown can put it back after the temporary directory is gone.
        savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        // The log file name is global state; clearing it lets the checks that nothing is set
        // before OK start from an empty name.
        setLogFilename(QString());
    }
    void TearDown() override
    {
        // The dialog may already have deleted itself after an accepted OK, which the QPointer
        // turns into null; only a living dialog is deleted here.
        if (dialog)
            delete dialog.data();
        qputenv("HOME", savedHome);
        // Cleared again so a name chosen here cannot leak into the next test.
        setLogFilename(QString());
    }
    void open()
    {
        // The dialog is shown so its tree items are laid out and the QTest mouse clicks land on
        // real rectangles.
        dialog = new QLogDialog(crate.node(), nullptr);
        dialog->show();
    }
    // The helpers find widgets by object name; a renamed widget yields null and the test crashes
    // on first use.
    QTreeWidget *tree() { return dialog->findChild<QTreeWidget *>(QStringLiteral("chanSel")); }
    QTreeWidget *list() { return dialog->findChild<QTreeWidget *>(QStringLiteral("listWidget")); }
    QLineEdit *fileLine() { return dialog->findChild<QLineEdit *>(QStringLiteral("fileLine")); }
    QPushButton *ok()
    {
        return dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Ok);
    }
    QStringList listTexts()
    {
        QStringList out;
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            out << list()->topLevelItem(i)->text(0);
        return out;
    }
    QTreeWidgetItem *listItem(const char *name)
    {
        // value(0) gives nullptr when no item has exactly that text.
        return list()->findItems(QString::fromLatin1(name), Qt::MatchExactly).value(0);
    }
    // The row is scrolled into view first, so that its visualItemRect lies inside the viewport
    // when the click is sent to the centre.
    void click(QTreeWidgetItem *item)
    {
        tree()->scrollToItem(item);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(item).center());
    }
    // A chosen board or channel is read from Qt::ItemIsEnabled, not from selection: the dialog
    // enables what is chosen and disables the rest.
    static bool on(QTreeWidgetItem *item) { return item->flags() & Qt::ItemIsEnabled; }
    bool flagged(int slot, int ch, const char *name)
    {
        return crate.channelParam(slot, ch, name)->getHasLogEnabled();
    }
    // Index 0 is Temp and index 1 is FanStat, in the order SetUp added them.
    bool sysFlagged(int i) { return crate.node()->getParameters()[i]->getHasLogEnabled(); }
    // Counts flagged parameters on every channel of every board; the root's system parameters are
    // left out, so sysFlagged covers those. Each bool adds 0 or 1.
    int flaggedCount()
    {
        int n = 0;
        for (KORUHVNode *b : crate.node()->getChildren())
            for (KORUHVNode *c : b->getChildren())
                for (KORUHVNode *p : c->getParameters())
                    n += p->getHasLogEnabled();
        return n;
    }

    autotest::Crate crate;
    QTemporaryDir home;
    QByteArray savedHome;
    // A QPointer, so a dialog that deletes itself on close reads as null instead of dangling.
    QPointer<QLogDialog> dialog;
};

TEST_F(LogDialog, PopulationFollowsTreeAndFlags)
{
    // Pw on board 0 channel 1 and FanStat are flagged before opening, so the dialog must start
    // with them chosen.
    crate.channelParam(0, 1, "Pw")->setHasLogEnabled(true);
    crate.node()->getParameters()[1]->setHasLogEnabled(true);
    open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Advanced Logging"));
    // System parameters come first, then each channel parameter name once.
    EXPECT_EQ(listTexts(), (QStringList{"Temp", "FanStat", "V0Set", "Pw", "Mode", "Name", "VSet"}));
    ASSERT_EQ(tree()->topLevelItemCount(), 4);
    EXPECT_TRUE(tree()->topLevelItem(1)->isHidden());
    EXPECT_TRUE(tree()->topLevelItem(3)->isHidden());
    EXPECT_TRUE(on(tree()->topLevelItem(0)));
    // The flagged Pw enables its channel and its board; channel 0 and board 2 hold no flag and
    // stay off.
    EXPECT_TRUE(on(tree()->topLevelItem(0)->child(1)));
    EXPECT_FALSE(on(tree()->topLevelItem(0)->child(0)));
    EXPECT_FALSE(on(tree()->topLevelItem(2)));
    // Parameters whose flags are set start selected in the list.
    EXPECT_TRUE(listItem("Pw")->isSelected());
    EXPECT_TRUE(listItem("FanStat")->isSelected());
    EXPECT_FALSE(listItem("V0Set")->isSelected());
    EXPECT_FALSE(ok()->isEnabled()); // no file name yet
}

TEST_F(LogDialog, ClicksChooseBoardsAndChannels)
{
    open();
    QTreeWidgetItem *board = tree()->topLevelItem(0);
    click(board); // a disabled board takes the click: it and its channels are chosen
    EXPECT_TRUE(on(board));
    for (int c = 0; c < board->childCount(); ++c)
        EXPECT_TRUE(on(board->child(c)));
    // A chosen board is also drawn in bold in column 1.
    EXPECT_EQ(board->font(1).weight(), QFont::Bold);
    // Expanded, so the channel rows have visible rectangles to click.
    board->setExpanded(true);
    click(board->child(0));
    // Dropping one channel leaves the board chosen while some of its channels still are.
    EXPECT_FALSE(on(board->child(0)));
    EXPECT_TRUE(on(board));
    click(board); // drops all
    EXPECT_FALSE(on(board));
    EXPECT_FALSE(on(board->child(3)));
    click(board->child(2)); // a channel of a dropped board chooses both
    EXPECT_TRUE(on(board->child(2)));
    EXPECT_TRUE(on(board));
    click(board->child(2)); // its last chosen channel: the board goes too
    EXPECT_FALSE(on(board));
}

// logFileNameFromField is static, so no dialog is opened. A relative field is joined to the home
// path, and ".log" is added unless the name already ends in ".log" with that exact case. For
// example, "/tmp/x.LOG" becomes "/tmp/x.LOG.log", "run" becomes "/home/u/run.log", and an empty
// field stays empty.
TEST_F(LogDialog, FileNameFromField)
{
    // Only a string: the function joins paths and needs no real directory.
    const QString h = QStringLiteral("/home/u");
    struct {
        const char *field;
        const char *name;
    } cases[] = {
        {"run", "/home/u/run.log"},
        {"logs/run.log", "/home/u/logs/run.log"},
        {"/tmp/x.log", "/tmp/x.log"},
        {"/tmp/x.LOG", "/tmp/x.LOG.log"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QLogDialog::logFileNameFromField(QString::fromLatin1(c.field), h),
                  QString::fromLatin1(c.name));
}

/* A name the log is not written under (".log" is added) is said under the
 * field as it is typed or chosen; a name kept as typed needs no word. */
TEST_F(LogDialog, ANameGivenTheSuffixIsSaid)
{
    open();
    auto *note = dialog->findChild<QLabel *>(QStringLiteral("fileNote"));
    ASSERT_TRUE(note);
    const struct {
        const char *typed;
        const char *said; // empty: no note
    } cases[] = {{"mylog.txt", "mylog.txt.log"}, {"run.log", ""}, {"/tmp/x.LOG", "/tmp/x.LOG.log"}, {"", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        fileLine()->setText(QString::fromLatin1(c.typed));
        // isVisibleTo(dialog) checks the label's own visibility inside the dialog. *c.said != 0
        // means a non-empty expected name, so a note is expected.
        EXPECT_EQ(note->isVisibleTo(dialog), *c.said != 0);
        if (*c.said) {
            EXPECT_TRUE(note->text().contains(QLatin1String(c.said))) << note->text().toStdString();
        }
    }
}

TEST_F(LogDialog, OkWithSystemParametersOnlyAccepts)
{
    open();
    // Typed key by key, so the field's text-change handling enables OK as it would for an
    // operator.
    QTest::keyClicks(fileLine(), QStringLiteral("run"));
    EXPECT_TRUE(ok()->isEnabled());
    EXPECT_TRUE(currentLogFilename().isEmpty()); // not before OK
    // Only a system parameter is chosen and no board, so OK accepts with no question.
    listItem("Temp")->setSelected(true);
    QTest::mouseClick(ok(), Qt::LeftButton);
    // An accepted dialog may delete itself, so null counts as accepted.
    EXPECT_TRUE(dialog.isNull() || dialog->result() == QDialog::Accepted);
    EXPECT_TRUE(sysFlagged(0));
    EXPECT_FALSE(sysFlagged(1));
    EXPECT_EQ(flaggedCount(), 0);
    // The relative "run" gets ".log" and lands in the HOME that SetUp set.
    EXPECT_EQ(currentLogFilename(), QDir(home.path()).filePath(QStringLiteral("run.log")));
}

TEST_F(LogDialog, OkWithChannelParameters)
{
    crate.channelParam(2, 0, "VSet")->setHasLogEnabled(true); // cleared by the new choice
    open();
    QTest::keyClicks(fileLine(), QStringLiteral("/tmp/a.log"));
    list()->clearSelection();
    // Clicking the unchosen board 0 chooses it and all four of its channels.
    click(tree()->topLevelItem(0));
    listItem("V0Set")->setSelected(true);
    QTest::mouseClick(ok(), Qt::LeftButton);
    // Expected count: V0Set on the four channels of board 0, plus V0Set on board 2 channel 0,
    // whose old VSet flag had chosen it, makes 5.
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_TRUE(flagged(0, ch, "V0Set"));
    EXPECT_FALSE(flagged(0, 0, "Pw"));
    EXPECT_FALSE(flagged(2, 0, "VSet"));
    EXPECT_TRUE(flagged(2, 0, "V0Set")); // still chosen from its earlier flag
    EXPECT_EQ(flaggedCount(), 5);
    EXPECT_EQ(currentLogFilename(), QStringLiteral("/tmp/a.log"));
}

TEST_F(LogDialog, RefusedOkAndCancelChangeNothing)
{
    crate.channelParam(0, 1, "Pw")->setHasLogEnabled(true);
    setLogFilename(QStringLiteral("/tmp/keep.log"));
    open();
    // The field starts with the current global log name.
    EXPECT_EQ(fileLine()->text(), QStringLiteral("/tmp/keep.log"));
    fileLine()->setText(QStringLiteral("/tmp/other"));

    // Nothing chosen at all: error box, dialog stays.
    list()->clearSelection();
    click(tree()->topLevelItem(0)); // drops board 0 (it was chosen by Pw)
    QString text;
    // The error box runs its own modal loop inside the OK click, so its answer must be registered
    // before the click. 60000 is the time allowed for the box to appear.
    koru_test::answerNextModal(
        [&](QWidget *w) {
            text = static_cast<QMessageBox *>(w)->text();
            static_cast<QMessageBox *>(w)->accept();
        },
        60000);
    QTest::mouseClick(ok(), Qt::LeftButton);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Please select at least a channel and a parameter.")));
    // ASSERT, because everything after uses the dialog.
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(flagged(0, 1, "Pw"));

    // A channel without parameters but a system parameter: asked, No stays.
    click(tree()->topLevelItem(0));
    listItem("Temp")->setSelected(true);
    koru_test::answerNextModal(
        [&](QWidget *w) {
            text = static_cast<QMessageBox *>(w)->text();
            static_cast<QMessageBox *>(w)->button(QMessageBox::No)->click();
        },
        60000);
    QTest::mouseClick(ok(), Qt::LeftButton);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Some channels or channel parameters has been selected,")));
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(flagged(0, 1, "Pw"));
    // Answering No leaves the dialog open, and neither Temp's flag nor the log name changes.
    EXPECT_FALSE(sysFlagged(0));
    EXPECT_EQ(currentLogFilename(), QStringLiteral("/tmp/keep.log"));

    // Cancel: nothing changes.
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel),
                      Qt::LeftButton);
    EXPECT_TRUE(flagged(0, 1, "Pw"));
    EXPECT_EQ(currentLogFilename(), QStringLiteral("/tmp/keep.log"));
}

TEST_F(LogDialog, WarningAnsweredYesAccepts)
{
    open();
    fileLine()->setText(QStringLiteral("x"));
    // Board 2 is chosen with only the system parameter FanStat, which raises the same question;
    // Yes goes on.
    click(tree()->topLevelItem(2));
    listItem("FanStat")->setSelected(true);
    koru_test::answerNextModal(
        [](QWidget *w) { static_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click(); }, 60000);
    QTest::mouseClick(ok(), Qt::LeftButton);
    EXPECT_TRUE(sysFlagged(1));
    // No channel parameter is selected, so no channel gets a flag even though board 2 was chosen.
    EXPECT_EQ(flaggedCount(), 0);
    EXPECT_EQ(currentLogFilename(), QDir(home.path()).filePath(QStringLiteral("x.log")));
}

TEST_F(LogDialog, ABoardInsertedWhileOpenIsShownWithTheChoiceKeptBeforeOkActs)
{
    open();
    fileLine()->setText(QStringLiteral("x"));
    list()->clearSelection();
    click(tree()->topLevelItem(0));
    listItem("V0Set")->setSelected(true);
    // A board goes live into a new slot while the dialog is open.
    KORUHVNode *board = KORUHVConfig::KORUHVConfigCreateNodeBoard(4, 2, QStringLiteral("A1536"), QString(), 0,
                                                                  QString(), QString());
    for (unsigned short ch = 0; ch < 2; ++ch) {
        KORUHVNode *channel = KORUHVConfig::KORUHVConfigCreateNodeChannel(QString(), ch, 4);
        channel->addParameter(autotest::param("IMon", WRAPPER_TYPE_NUMERIC, 4, ch));
        board->addChildNode(channel);
    }
    crate.node()->addChildNode(board);

    QString text;
    koru_test::answerNextModal(
        [&](QWidget *w) {
            text = static_cast<QMessageBox *>(w)->text();
            static_cast<QMessageBox *>(w)->accept();
        },
        60000);
    QTest::mouseClick(ok(), Qt::LeftButton);
    EXPECT_TRUE(text.startsWith(QStringLiteral("The boards of crate changed while this dialog was open.")))
        << text;
    ASSERT_FALSE(dialog.isNull());
    // The first OK only reports the change and rebuilds the tree; it does not accept.
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(flaggedCount(), 0) << "nothing changes before the operator confirms";
    // The tree now has five boards, the new one last with its two channels, and its parameter
    // joins the list.
    ASSERT_EQ(tree()->topLevelItemCount(), 5);
    EXPECT_EQ(tree()->topLevelItem(4)->childCount(), 2);
    EXPECT_TRUE(listItem("IMon"));
    EXPECT_TRUE(on(tree()->topLevelItem(0)->child(3))) << "the choice is kept";
    EXPECT_FALSE(on(tree()->topLevelItem(4)));
    EXPECT_TRUE(listItem("V0Set")->isSelected());

    // The second OK sees an unchanged crate and accepts with the kept choice.
    QTest::mouseClick(ok(), Qt::LeftButton);
    EXPECT_TRUE(dialog.isNull() || dialog->result() == QDialog::Accepted);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_TRUE(flagged(0, ch, "V0Set"));
}

TEST(LogDialogAlone, WithoutSystemOkDoesNothing)
{
    // Built without a node, so the tree stays empty and OK has nothing to act on.
    QLogDialog d(nullptr);
    // d lives on the stack, so closing must not delete it.
    d.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(d.findChild<QTreeWidget *>(QStringLiteral("chanSel"))->topLevelItemCount(), 0);
    // Called directly: the result stays Rejected, so OK neither accepted nor closed the dialog.
    d.okButtonClicked();
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

} // namespace
