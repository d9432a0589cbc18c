/* W38XX boards behind one bridge share one set of panels. */
#include "KORUHVNode.h"
#include "KORUHVScriptExecutor.h"
#include "KORUHVUtils.h"
#include "KORUHVWriteGate.h"
#include "QBoardInformations.h"
#include "QCustomBox.h"
#include "QDisconnectDialog.h"
#include "QSaveCustDialog.h"
#include "QSystemStatusBar.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

namespace {
fakehv::System vmeBoard(const char *model)
{
    fakehv::System s;
    fakehv::Board &b = s.addBoard(0, 1, model, 1);
    b.params.push_back({"BdStatus", {3, 0, fakehv::Raw::u32(0)}});
    b.channels[0].params.push_back({"VMon", {0, 0, fakehv::Raw::f32(0.f)}});
    return s;
}
} // namespace

class W38xxTest : public ShellTest {
protected:
    int connectBoard(const char *init, const char *board)
    {
        fakehv::queueInit(vmeBoard("V1"));
        return window->connectSystem(5, 4, QLatin1String(init), QStringLiteral("VME"), QLatin1String(board),
                                     QString());
    }
};

TEST_F(W38xxTest, BoardsOfOneBridgeFormAGroup)
{
    ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
    ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
    ASSERT_EQ(connectBoard("0_2_8000", "C"), 0); /* another node: a group of its own */
    const auto v = window->getSysInterfaceVector();
    ASSERT_EQ(v.size(), 3);
    EXPECT_EQ(window->getW38XXMainInterfaceIndex(QStringLiteral("0_1_7000"), 4), 0);
    EXPECT_EQ(window->getW38XXMainInterfaceIndex(QStringLiteral("0_1_7000"), 3), -1);
    EXPECT_EQ(window->getW38XXMainInterfaceIndex(QStringLiteral("0_2_7000"), 4), 2);
    EXPECT_TRUE(v[0]->getIsMainInterface());
    EXPECT_FALSE(v[1]->getIsMainInterface());
    EXPECT_TRUE(v[2]->getIsMainInterface());
    EXPECT_EQ(v[1]->getWidgetIndex(), 0);
    EXPECT_EQ(v[2]->getWidgetIndex(), 1);
    EXPECT_EQ(v[1]->getSystemBoxWidget(), nullptr);
    /* The group's node holds both boards, the second named Board01. */
    const QVector<KORUHVNode *> boards = v[0]->getSystemNode()->getChildren();
    ASSERT_EQ(boards.size(), 2);
    EXPECT_EQ(boards[1]->getNodeName(), QStringLiteral("Board01"));
    EXPECT_EQ(boards[1]->getSysName(), QStringLiteral("B"));
}

TEST_F(W38xxTest, AFurtherBoardLeavesTheGroup)
{
    ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
    ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
    ASSERT_EQ(connectBoard("0_1_a000", "C"), 0);
    window->disconnectDialogCallback(1);
    const auto v = window->getSysInterfaceVector();
    ASSERT_EQ(v.size(), 2);
    const QVector<KORUHVNode *> boards = v[0]->getSystemNode()->getChildren();
    ASSERT_EQ(boards.size(), 2);
    EXPECT_EQ(boards[0]->getNodeName(), QStringLiteral("Board00"));
    EXPECT_EQ(boards[1]->getNodeName(), QStringLiteral("Board01"));
    EXPECT_EQ(boards[1]->getSysName(), QStringLiteral("C"));
}

TEST_F(W38xxTest, TheMainBoardHandsThePanelsToTheNext)
{
    ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
    ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
    ASSERT_EQ(connectBoard("0_1_a000", "C"), 0);
    window->disconnectDialogCallback(0);
    const auto v = window->getSysInterfaceVector();
    ASSERT_EQ(v.size(), 2);
    EXPECT_TRUE(v[0]->getIsMainInterface());
    EXPECT_TRUE(v[0]->getSystemBoxWidget());
    const QVector<KORUHVNode *> boards = v[0]->getSystemNode()->getChildren();
    ASSERT_EQ(boards.size(), 2);
    EXPECT_EQ(boards[0]->getSysName(), QStringLiteral("B"));
    EXPECT_EQ(boards[1]->getSysName(), QStringLiteral("C"));
    EXPECT_EQ(boards[1]->getNodeName(), QStringLiteral("Board01"));
}

/* The BOARDS page of a group names every board with its own base address,
 * when the group forms and after its main board leaves. */
TEST_F(W38xxTest, EachBoardOfTheGroupIsTitledWithItsOwnAddress)
{
    ASSERT_EQ(connectBoard("0_1_8000", "A0"), 0);
    ASSERT_EQ(connectBoard("0_1_9000", "B0"), 0);
    ASSERT_EQ(connectBoard("0_1_a000", "C0"), 0);
    auto titles = [&] {
        QStringList names;
        QSystemInterface *main = window->getSysInterfaceVector().value(0);
        if (main && main->getBoardInfoWidget() && main->getBoardInfoWidget()->getInternalWidget())
            for (QCustomBox *box :
                 main->getBoardInfoWidget()->getInternalWidget()->findChildren<QCustomBox *>())
                names << box->getName();
        names.sort();
        return names;
    };
    EXPECT_EQ(titles(), (QStringList{"A0 - V1 - [0x8000]", "B0 - V1 - [0x9000]", "C0 - V1 - [0xa000]"}));
    window->disconnectDialogCallback(0);
    EXPECT_EQ(titles(), (QStringList{"B0 - V1 - [0x9000]", "C0 - V1 - [0xa000]"}));
}

/* The disconnect dialog opened from one bridge's box offers that bridge's
 * boards only, each named by its own name, bridge and base address, so no
 * two read the same even where two bridges use one base address. */
TEST_F(W38xxTest, TheDisconnectDialogNamesTheBoardsOfItsOwnBridge)
{
    ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
    ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
    ASSERT_EQ(connectBoard("0_2_8000", "C"), 0);
    ASSERT_EQ(connectBoard("0_2_9000", "D"), 0);
    const auto v = window->getSysInterfaceVector();
    ASSERT_EQ(v.size(), 4);
    const struct {
        int from;
        QStringList texts;
        QList<int> indexes;
    } cases[] = {
        {0, {"All boards", "A - V1 - bridge 0_1 [0x8000]", "B - V1 - bridge 0_1 [0x9000]"}, {-1, 0, 1}},
        {2, {"All boards", "C - V1 - bridge 0_2 [0x8000]", "D - V1 - bridge 0_2 [0x9000]"}, {-1, 2, 3}},
    };
    for (const auto &c : cases) {
        window->disconnectFromSystem(c.from);
        QDisconnectDialog *dialog = window->findChild<QDisconnectDialog *>();
        ASSERT_TRUE(dialog) << c.from;
        QStringList texts;
        QList<int> indexes;
        for (QRadioButton *b : dialog->findChildren<QRadioButton *>()) {
            texts << b->text();
            indexes << b->property("idx").toInt();
        }
        EXPECT_EQ(texts, c.texts) << c.from;
        EXPECT_EQ(indexes, c.indexes) << c.from;
        delete dialog;
    }
    EXPECT_EQ(window->getSysInterfaceVector().size(), 4) << "only asked";
}

/* Every board of a group has an interface and a saved file of its own,
 * and every one carries the name typed for the group: the save dialog
 * names each by its board, as the disconnect dialog does, and any other
 * system by its own name. */
TEST_F(W38xxTest, TheSaveDialogNamesEachBoard)
{
    ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
    ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
    ASSERT_EQ(connectBoard("0_2_8000", "C"), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate")), 0);
    QStringList texts;
    auto answered = koru_test::answerNextModal<QSaveCustDialog>(
        [&](QSaveCustDialog *d) {
            for (QCheckBox *box : d->boxes())
                texts << box->text();
            d->buttons()->button(QDialogButtonBox::Cancel)->click();
        },
        5000, koru_test::AfterAnswer::CloseAfterBound);
    window->saveCustomizedViews();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(texts, (QStringList{"A - V1 - bridge 0_1 [0x8000]", "B - V1 - bridge 0_1 [0x9000]",
                                  "C - V1 - bridge 0_2 [0x8000]", "Crate"}));
}

/* Load connects each saved board again under the name the operator gave it
 * (the load dialog asks no user for VME boards); a name given there wins. */
TEST_F(W38xxTest, LoadKeepsTheOperatorsBoardNames)
{
    ASSERT_EQ(connectBoard("0_1_8000", "Left"), 0);
    const QMultiHash<QString, QVariant> saved = KORUHVUtils::KORUHVCreateHashFromNodeVector(
        window->getSysInterfaceVector()[0]->getSystemNode(), true, false);
    for (const QString &given : {QString(), QStringLiteral("Right")}) {
        window->disconnectDialogCallback(0);
        ASSERT_TRUE(window->getSysInterfaceVector().isEmpty());
        fakehv::queueInit(vmeBoard("V1"));
        window->loadCustomizedViewCallback({new QMultiHash<QString, QVariant>(saved)}, {given}, {QString()},
                                           false);
        const auto v = window->getSysInterfaceVector();
        ASSERT_EQ(v.size(), 1);
        const QVector<KORUHVNode *> boards = v[0]->getSystemNode()->getChildren();
        ASSERT_FALSE(boards.isEmpty());
        EXPECT_EQ(boards[0]->getSysName(), given.isEmpty() ? QStringLiteral("Left") : given);
    }
}

/* A write to one board of a group whose device stops during the write's
 * wait: the write may still take effect, and the box that says the board
 * is lost lists it, named as the window names the board (Board01, not the
 * slot 0 each board of a group has). Its sentence says that the other
 * boards still answer only while one does: when the other board stops too
 * (shown lost while the first box is open), the box says so. The group's
 * status bar says the write too. */
TEST_F(W38xxTest, AWriteOneLostBoardLeftUnansweredIsSaidWhileItsGroupLives)
{
    const struct {
        const char *name;
        bool otherStops;
        const char *said;
    } cases[] = {
        {"the other board still answers", false, "the other boards of its group still answer"},
        {"the other board stops too", true, "nor is any other board of its group"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
        fakehv::System withSet = vmeBoard("V1");
        withSet.crate[0].channels[0].params.push_back({"VSet", {0, 2, fakehv::Raw::f32(10.f)}});
        fakehv::queueInit(withSet);
        ASSERT_EQ(window->connectSystem(5, 4, QStringLiteral("0_1_9000"), QStringLiteral("VME"),
                                        QStringLiteral("B"), QString()),
                  0);
        const auto v = window->getSysInterfaceVector();
        ASSERT_EQ(v.size(), 2);
        const QVector<KORUHVNode *> boards = v[0]->getSystemNode()->getChildren();
        ASSERT_EQ(boards.size(), 2);
        KORUHVNode *vset = nullptr;
        for (KORUHVNode *p : boards[1]->channelNumbered(0)->getParameters())
            if (p->getNodeName() == QLatin1String("VSet"))
                vset = p;
        ASSERT_TRUE(vset);
        ASSERT_EQ(vset->getSysHandle(), v[1]->getSystemHandle());
        fakehv::System &device = fakehv::system(v[1]->getSystemHandle());
        device.crate[0].channels[0].find("VSet")->setCode = 4;
        device.writeFailure = KORUHV_WRITE_NO_ANSWER;
        KORUHVWriteAction action;
        ASSERT_TRUE(action.write(vset, QVariant(20.f)).mayTakeEffect());

        QString box;
        {
            koru_test::ModalAnswerer answer(koru_test::clickButton());
            answer.then([&](QWidget *w) {
                auto *first = qobject_cast<QMessageBox *>(w);
                if (c.otherStops) {
                    /* The group's box opens over this one: answered by a
                     * timer of its own (this answer's timer is busy here). */
                    koru_test::ModalAnswerer over(koru_test::clickButton());
                    window->emitSystemDisconnected(v[0], 0, v[0]->getSerial());
                    waitUntil([&] { return first && first->text().contains(QLatin1String(c.said)); });
                }
                box = first ? first->text() : QString();
                koru_test::clickButton()(w);
            });
            window->emitSystemDisconnected(v[1], 0, v[1]->getSerial());
            ASSERT_TRUE(waitUntil([&] { return !box.isEmpty(); }));
        }
        EXPECT_TRUE(box.contains(QLatin1String(c.said))) << box.toStdString();
        EXPECT_EQ(box.contains(QLatin1String("still answer")), !c.otherStops) << box.toStdString();
        EXPECT_TRUE(box.contains(QLatin1String("VSet of Board01 / Chan000: 20 asked"))) << box.toStdString();
        EXPECT_TRUE(box.contains(QLatin1String("may still take effect"))) << box.toStdString();
        /* The kill's list names that channel the same way. */
        EXPECT_EQ(KORUHVWriteGate::targetName(boards[1]->channelNumbered(0)),
                  QStringLiteral("Board01 / Chan000"));
        if (!c.otherStops) {
            QSystemStatusBar *bar = v[0]->getSystemStatusBarWidget();
            ASSERT_TRUE(bar);
            EXPECT_TRUE(waitUntil([&] {
                return bar->unansweredWritesText().contains(QLatin1String("may still take effect"));
            })) << bar->unansweredWritesText().toStdString();
        }
        device.writeFailure = KORUHV_WRITE_NO_CAUSE;
    }
}

/* A script line over a group whose first board leaves its write unanswered:
 * the run stops there, and the line's write to the other board, which still
 * answers, is not sent after the stop, nor said "written": it is said as
 * not tried, and listed with the writes never sent. */
TEST_F(W38xxTest, AScriptStoppedByOneBoardSendsNothingToTheOthers)
{
    fakehv::System a = vmeBoard("V1"), b = vmeBoard("V1");
    for (fakehv::System *s : {&a, &b})
        s->crate[0].channels[0].params.push_back({"VSet", {0, 2, fakehv::Raw::f32(10.f)}});
    fakehv::queueInit(a);
    ASSERT_EQ(window->connectSystem(5, 4, QStringLiteral("0_1_8000"), QStringLiteral("VME"),
                                    QStringLiteral("A"), QString()),
              0);
    fakehv::queueInit(b);
    ASSERT_EQ(window->connectSystem(5, 4, QStringLiteral("0_1_9000"), QStringLiteral("VME"),
                                    QStringLiteral("B"), QString()),
              0);
    const auto v = window->getSysInterfaceVector();
    ASSERT_EQ(v.size(), 2);
    KORUHVNode *group = v[0]->getSystemNode();
    ASSERT_EQ(group->getChildren().size(), 2);
    const int stops = group->getChildren()[0]->getSysHandle();
    const int answers = group->getChildren()[1]->getSysHandle();
    ASSERT_NE(stops, answers);
    fakehv::system(stops).crate[0].channels[0].find("VSet")->setCode = 4;
    fakehv::system(stops).writeFailure = KORUHV_WRITE_NO_ANSWER;
    fakehv::clearCalls();

    KORUHVScriptExecutor exec;
    exec.setSystemNode(group);
    QString log;
    bool done = false;
    QObject::connect(&exec, &KORUHVScriptExecutor::fragment, [&](const QString &f) { log += f; });
    QObject::connect(&exec, &KORUHVScriptExecutor::finished, [&](int) { done = true; });
    ASSERT_TRUE(exec.start(QStringLiteral("set VSet * 30;")));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    exec.setSystemNode(nullptr);

    int toOther = 0;
    for (const fakehv::Call &call : fakehv::callsOf("KORUHV_SetChParam"))
        toOther += call.handle == answers;
    EXPECT_EQ(toOther, 0) << "sent after the run stopped";
    EXPECT_FLOAT_EQ(fakehv::system(answers).crate[0].channels[0].find("VSet")->value.asF32(), 10.f);
    const QString said = QStringLiteral("<b>NOT WRITTEN</b> - SET [VSet] for bd[1] ch[0] to [30]: ");
    const int at = log.indexOf(said);
    ASSERT_GE(at, 0) << log.toStdString();
    const int from = at + int(said.size());
    const QString why = log.mid(from, log.indexOf(QLatin1Char('<'), from) - from);
    EXPECT_TRUE(why.startsWith(QLatin1String("not tried: "))) << why.toStdString();
    EXPECT_EQ(KORUHVWriteGate::skippedWrites(answers).size(), 1) << "listed with the writes never sent";
    fakehv::system(stops).writeFailure = KORUHV_WRITE_NO_CAUSE;
}

/* A write to a board of a group that is kept back says which board, as the
 * tree names it, and the board's own system: every board's texts would
 * otherwise read alike. */
TEST_F(W38xxTest, AWriteKeptBackNamesItsBoard)
{
    fakehv::System a = vmeBoard("V1"), b = vmeBoard("V1");
    for (fakehv::System *s : {&a, &b})
        s->crate[0].channels[0].params.push_back({"VSet", {0, 2, fakehv::Raw::f32(10.f)}});
    fakehv::queueInit(a);
    ASSERT_EQ(window->connectSystem(5, 4, QStringLiteral("0_1_8000"), QStringLiteral("VME"),
                                    QStringLiteral("Vme5"), QString()),
              0);
    fakehv::queueInit(b);
    ASSERT_EQ(window->connectSystem(5, 4, QStringLiteral("0_1_9000"), QStringLiteral("VME"),
                                    QStringLiteral("Vme6"), QString()),
              0);
    const auto v = window->getSysInterfaceVector();
    ASSERT_EQ(v.size(), 2);
    const QVector<KORUHVNode *> boards = v[0]->getSystemNode()->getChildren();
    ASSERT_EQ(boards.size(), 2);
    const auto vset = [&](int board) {
        for (KORUHVNode *p : boards[board]->channelNumbered(0)->getParameters())
            if (p->getNodeName() == QLatin1String("VSet"))
                return p;
        return static_cast<KORUHVNode *>(nullptr);
    };
    const struct {
        const char *name;
        int board;
        const char *said;
    } cases[] = {
        {"silent", 0, "not tried: Board00 (Vme5) of VME did not answer an earlier write"},
        {"shown lost", 1, "not written: Board01 (Vme6) of VME is shown lost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KORUHVNode *node = vset(c.board);
        ASSERT_TRUE(node);
        fakehv::System &device = fakehv::system(node->getSysHandle());
        KORUHVWriteAction action;
        if (c.board == 0) {
            device.crate[0].channels[0].find("VSet")->setCode = 4;
            device.writeFailure = KORUHV_WRITE_NO_ANSWER;
            ASSERT_TRUE(action.write(node, QVariant(20.f)).mayTakeEffect());
        } else {
            koru_test::ModalAnswerer answer(koru_test::clickButton());
            window->emitSystemDisconnected(v[1], 0, v[1]->getSerial());
            ASSERT_TRUE(waitUntil([&] { return KORUHVWriteGate::isShownLost(node->getSysHandle()); }));
        }
        EXPECT_EQ(action.write(node, QVariant(21.f)).text, QLatin1String(c.said));
        device.writeFailure = KORUHV_WRITE_NO_CAUSE;
        device.crate[0].channels[0].find("VSet")->setCode = 0;
    }
}
