/* The window never waits on a device: a register board whose calls answer
 * late or never, and a crate that stopped, hold only their own work. While
 * one is connected or written, a timer on the GUI thread keeps firing every
 * 100 ms, the connection's progress says what it waits for, and a value
 * another system changed meanwhile reaches its cell; Cancel and Exit end a
 * connection that waits. Against the real wrapper, the tests' own register
 * stand-in (its delay knob) and a crate simulator process stopped with
 * SIGSTOP. */
/* First: the simulator's headers use words that Qt defines as macros. */
#include "boards/board_hooks.h"
#include "crate/crate_transport.h"
#include "crate/p8080_backend.h"
#include "local_events_hooks.h"

#include "KORUHVConfig.h"
#include "KORUHVDeviceCall.h"
#include "KORUHVEventServer.h"
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWriteGate.h"
#include "MainWindow.h"
#include "QBoardInformations.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "ShellGlobals.h"
#include "app_test_support.h"
#include "sim_process.h"
#include "standin_devices.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr int kBoard = 1, kUnit = 3;
/* The unit's VMon of channel 0 and what the test changes it to. */
constexpr uint32_t kUnitVMon0 = 0x1040;
/* Far above a 100 ms timer's period, far below any wait the tests make. */
constexpr qint64 kLongestGapMs = 2000;

class DeviceWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(knobs.load()) << dlerror();
        knobs.reset();
        koruhv::BoardTiming t;
        t.pollMs = 100;
        t.keepAliveMs = 250;
        /* A board held on purpose is not the loss these tests look at. */
        t.silenceMs = 60000;
        t.calibrationMs = 1;
        koruhv::Board_SetTimingForTests(t);
        /* Far above the longest call the tests hold. */
        koruhv::LocalEvents_SetReadWaitForTests(60000);
        env = std::make_unique<ShellTestEnvironment>();
        startTestEventServer();
        window = new MainWindow;
        window->show();
    }
    void TearDown() override
    {
        /* A call still held would keep the window's threads. */
        if (knobs.delay)
            for (int id : {kBoard, kUnit})
                knobs.delay(id, 0);
        stopEventServer();
        delete window;
        window = nullptr;
        koruhv::LocalEvents_SetReadWaitForTests(0);
        koruhv::Board_SetTimingForTests(koruhv::BoardTiming{});
        env.reset();
        knobs.unload();
    }
    QSystemInterface *connect(int type, int link, const char *address, const char *name,
                              const char *user = "", const char *password = "")
    {
        ModalAnswerer answer(clickButton());
        const int rc = window->connectSystem(type, link, QLatin1String(address), QLatin1String(name),
                                             QLatin1String(user), QLatin1String(password));
        if (rc != 0)
            return nullptr;
        return byAddress(address);
    }
    QSystemInterface *byAddress(const char *address) const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getSysInitParam() == QLatin1String(address))
                return s;
        return nullptr;
    }
    static KORUHVNode *node(QSystemInterface *s, const char *name, int channel, int slot = 0)
    {
        return KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QLatin1String(name), slot,
                                                           channel);
    }
    static QCustomTableWidget *table(QSystemInterface *s)
    {
        return s->getSystemSubwinWidget() ? s->getSystemSubwinWidget()->getTableWidget() : nullptr;
    }
    static QTableWidgetItem *cell(QCustomTableWidget *t, KORUHVNode *n)
    {
        for (int r = 0; t && r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c)
                if (QCustomTableWidget::cellNode(t->item(r, c)) == n)
                    return t->item(r, c);
        return nullptr;
    }
    /* Opens the editor on the table's current cell and types into its
     * field, all selected first; the field, or null when none opened. */
    static QWidget *typeIntoEditor(QCustomTableWidget *t, QTableWidgetItem *current, const QString &text)
    {
        t->editItem(current);
        KORUHVWidgetItem *editor = nullptr;
        if (!waitUntil([&] {
                editor = t->viewport()->findChild<KORUHVWidgetItem *>(QString(), Qt::FindDirectChildrenOnly);
                return editor != nullptr;
            }))
            return nullptr;
        QWidget *field = editor->getValueFieldWidget();
        field->setFocus();
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
            spin->selectAll();
        QTest::keyClicks(field, text);
        return field;
    }
    /* The healthy unit, its VMon of channel 0 live at 111.1 V. */
    QSystemInterface *connectUnit()
    {
        knobs.addUnit(kUnit, 0, 1);
        knobs.poke(kUnit, kUnitVMon0, 1111);
        QSystemInterface *u = connect(KORUHV_SYSTYPE_BQ71XX, 3, "0_1", "Unit");
        if (!u)
            return nullptr;
        unitCell = cell(table(u), node(u, "VMon", 0));
        if (!unitCell || !waitUntil([&] { return unitCell->text().contains(QLatin1String("111.1")); }))
            return nullptr;
        return u;
    }
    /* The unit's cell shows the value the test gave its register. */
    bool unitCellChanged() const { return unitCell && unitCell->text().contains(QLatin1String("222.2")); }
    QAction *exitAction() const
    {
        for (QAction *a : window->findChildren<QAction *>())
            if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q))
                return a;
        return nullptr;
    }

    standin::Knobs knobs;
    std::unique_ptr<ShellTestEnvironment> env;
    MainWindow *window = nullptr;
    QTableWidgetItem *unitCell = nullptr;
};

/* How the device answers: late (ms) or never (released by the test once
 * it saw what it looks for). */
struct Late {
    const char *name;
    int delayMs;
};

const Late kLate[] = {{"late", 50}, {"never", -1}};

} // namespace

/* A W38XX board whose every call answers 50 ms late (some 27 s of open and
 * build) or not at all: the window goes on, the progress says what it waits
 * for, the unit's changed value reaches its cell meanwhile, and the board
 * connects once it answers. */
TEST_F(DeviceWait, ConnectingABoardThatAnswersLateHoldsNothingElse)
{
    for (const Late &late : kLate) {
        SCOPED_TRACE(late.name);
        knobs.reset();
        QSystemInterface *u = connectUnit();
        ASSERT_TRUE(u);
        knobs.addBoard(kBoard, 1, 2, 0xee000000);
        knobs.delay(kBoard, late.delayMs);
        bool poked = false, seen = false, said = false;
        GuiWatch watch([&] {
            if (!poked) {
                knobs.poke(kUnit, kUnitVMon0, 2222);
                poked = true;
            }
            if (auto *p = window->findChild<QProgressDialog *>())
                said = said || (p->isVisible() &&
                                p->labelText() == QStringLiteral("Please wait while 1_2_ee000000 is "
                                                                 "fetching data.."));
            if (poked && !seen && knobs.waiting() > 0 && unitCellChanged())
                seen = true;
            if (seen && late.delayMs < 0)
                knobs.delay(kBoard, 0);
        });
        QSystemInterface *b = connect(KORUHV_SYSTYPE_W38XX, 4, "1_2_ee000000", "Vme");
        watch.stop();
        EXPECT_TRUE(b) << "the board connects once it answers";
        EXPECT_TRUE(said) << "the progress names what it waits for";
        EXPECT_TRUE(seen) << "the unit's value did not reach its cell while the board was waited on";
        EXPECT_LT(watch.longest, kLongestGapMs) << "the GUI thread stood still";
        ModalAnswerer answer(clickButton());
        while (!window->getSysInterfaceVector().isEmpty())
            window->disconnectDialogCallback(int(window->getSysInterfaceVector().size() - 1));
        knobs.delay(kBoard, 0);
    }
}

/* Cancel on the progress, or File > Exit, ends a connection that waits on
 * a board answering late: nothing of it stays, its handle is closed, and
 * Exit closes the window once the connection let go. */
TEST_F(DeviceWait, CancelAndExitEndAConnectionThatWaits)
{
    for (const bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "Exit" : "Cancel");
        knobs.reset();
        knobs.addBoard(kBoard, 1, 2, 0xee000000);
        knobs.delay(kBoard, 50);
        QElapsedTimer since;
        since.start();
        bool asked = false;
        GuiWatch watch([&] {
            auto *p = window->findChild<QProgressDialog *>();
            if (asked || since.elapsed() < 1000 || !p || !p->isVisible())
                return;
            asked = true;
            if (exit) {
                ASSERT_TRUE(exitAction());
                exitAction()->trigger();
                return;
            }
            QAbstractButton *cancel = p->findChild<QAbstractButton *>();
            ASSERT_TRUE(cancel && cancel->isVisible()) << "the connection's progress offers Cancel";
            /* As the operator presses it: through the window system. */
            QTest::mouseClick(p->windowHandle(), Qt::LeftButton, {},
                              cancel->mapTo(p, cancel->rect().center()));
        });
        EXPECT_FALSE(connect(KORUHV_SYSTYPE_W38XX, 4, "1_2_ee000000", "Vme"));
        watch.stop();
        /* The window let go while the open still goes on, its calls held by
         * the board (looked at over time: between two calls none is held);
         * the open closes what it opened once it ends. */
        EXPECT_TRUE(waitUntil([&] { return knobs.waiting() > 0; }))
            << "the window waited for the open to end";
        knobs.delay(kBoard, 0);
        EXPECT_TRUE(asked);
        EXPECT_LT(watch.longest, kLongestGapMs);
        EXPECT_TRUE(window->getSysInterfaceVector().isEmpty());
        EXPECT_TRUE(waitUntil([&] { return knobs.openHandles() == 0; })) << "the board's handle stays open";
        if (exit) {
            EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); })) << "Exit did not end the program";
        }
    }
}

/* A board write answering 3 s late or not at all: meanwhile the window
 * goes on and the unit's changed value reaches its cell; the write lands
 * once the board answers. */
TEST_F(DeviceWait, ABoardWriteThatAnswersLateHoldsNoOtherValue)
{
    QSystemInterface *u = connectUnit();
    ASSERT_TRUE(u);
    knobs.addBoard(kBoard, 1, 2, 0xee000000);
    QSystemInterface *b = connect(KORUHV_SYSTYPE_W38XX, 4, "1_2_ee000000", "Vme");
    ASSERT_TRUE(b);
    int written = 5;
    for (const Late &late : {Late{"late", 3000}, Late{"never", -1}}) {
        SCOPED_TRACE(late.name);
        knobs.poke(kUnit, kUnitVMon0, 1111);
        ASSERT_TRUE(waitUntil([&] { return unitCell->text().contains(QLatin1String("111.1")); }));
        QBoardInformations *panel = b->getBoardInfoWidget();
        ASSERT_TRUE(panel && panel->getInternalWidget());
        KORUHVWidgetItem *ilk = nullptr;
        for (KORUHVWidgetItem *f : panel->getInternalWidget()->findChildren<KORUHVWidgetItem *>())
            if (f->getReferenceNode() == node(b, "BdIlk", -1))
                ilk = f;
        ASSERT_TRUE(ilk);
        knobs.delay(kBoard, late.delayMs);
        bool poked = false, seen = false;
        GuiWatch watch([&] {
            if (!poked && knobs.waiting() > 0) {
                knobs.poke(kUnit, kUnitVMon0, 2222);
                poked = true;
            }
            if (poked && !seen && knobs.waiting() > 0 && unitCellChanged())
                seen = true;
            if (seen && late.delayMs < 0)
                knobs.delay(kBoard, 0);
        });
        QWidget *w = ilk->getValueFieldWidget();
        w->setFocus();
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(w))
            spin->selectAll();
        else if (auto *line = qobject_cast<QLineEdit *>(w))
            line->selectAll();
        QTest::keyClicks(w, QString::number(written));
        ASSERT_TRUE(w->isEnabled()) << "the board is shown lost";
        {
            ModalAnswerer answer(clickButton());
            QTest::keyClick(w, Qt::Key_Return);
        }
        watch.stop();
        knobs.delay(kBoard, 0);
        EXPECT_EQ(knobs.peek(kBoard, 0x10), written)
            << "the write lands once the board answers: " << ilk->refusalReason().toStdString();
        EXPECT_TRUE(seen) << "the unit's value did not reach its cell while the write waited";
        EXPECT_LT(watch.longest, kLongestGapMs) << "the GUI thread stood still";
        ++written;
    }
}

/* A crate simulator process stopped (SIGSTOP) while a channel's V0Set is
 * written from its table: the write waits for the link's bound (moved to
 * 3 s here) while the window goes on and the unit's changed value reaches
 * its cell; the write is then said to have got no answer. */
TEST_F(DeviceWait, AWriteToAStoppedCrateHoldsNoOtherValue)
{
    QSystemInterface *u = connectUnit();
    ASSERT_TRUE(u);
    const char *address = "127.0.0.76";
    const unsigned short port = freeLoopbackPort(address);
    koruhv::CrateTransport_SetPortForTest(port);
    koruhv::CrateTransport_SetTimeoutsForTest(3000, 3000);
    SimProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral(KORU_SIM_PROGRAM),
                          {QStringLiteral("crate"), QStringLiteral("--preset"), QStringLiteral("small"),
                           QStringLiteral("--address"), QLatin1String(address), QStringLiteral("--port"),
                           QString::number(port)}));
    ASSERT_TRUE(sim.waitForOutput({"listening on"}, koru_test::kHangGuardMs))
        << "the simulator did not start";
    QSystemInterface *c = connect(KORUHV_SYSTYPE_HX4400, 0, address, "Crate", "admin", "admin");
    ASSERT_TRUE(c);
    KORUHVNode *v0 = node(c, "V0Set", 0);
    QCustomTableWidget *t = table(c);
    QTableWidgetItem *v0Cell = cell(t, v0);
    ASSERT_TRUE(v0 && v0Cell);

    ASSERT_TRUE(sim.stop());
    bool poked = false, written = false, seen = false;
    GuiWatch watch([&] {
        if (!poked) {
            knobs.poke(kUnit, kUnitVMon0, 2222);
            poked = true;
        }
        seen = seen || (!written && unitCellChanged());
    });
    t->setCurrentItem(v0Cell);
    QWidget *field = typeIntoEditor(t, v0Cell, QStringLiteral("321"));
    ASSERT_TRUE(field);
    {
        ModalAnswerer answer(clickButton());
        QTest::keyClick(field, Qt::Key_Return);
        written = true;
    }
    watch.stop();
    sim.resume();
    EXPECT_TRUE(seen) << "the unit's value did not reach its cell while the crate's write waited";
    EXPECT_LT(watch.longest, kLongestGapMs) << "the GUI thread stood still";
    EXPECT_EQ(v0->getNodeValue().KORUHVGetQuality(), QUALITY_WRITE_FAILED)
        << "the unanswered write is not marked";

    /* The crate answers again before it is stopped for the command: the
     * link the unanswered write left behind is whole again (else the
     * command could fail at once, with no wait to show). */
    const int handle = c->getSystemHandle();
    ASSERT_TRUE(waitUntil([&] {
        unsigned short slot = 0, channel = 0;
        float value = 0;
        return KORUHV_GetChParam(handle, slot, "V0Set", 1, &channel, &value) == 0;
    })) << "the crate did not answer again";

    /* A command to the stopped crate (KILL, as GLOBAL ON/OFF and CLEAR
     * ALARM go): its wait shows what it waits for, under the busy cursor. */
    ASSERT_TRUE(sim.stop());
    QString waitSaid;
    bool busy = false;
    GuiWatch commandWatch([&] {
        auto *p = window->findChild<QProgressDialog *>(QStringLiteral("commandWait"));
        if (p && p->isVisible())
            waitSaid = p->labelText();
        busy = busy || (QGuiApplication::overrideCursor() &&
                        QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor);
    });
    {
        ModalAnswerer answer(clickButton(QStringLiteral("&Yes")));
        c->getSystemInfoWidget()->killClicked();
    }
    commandWatch.stop();
    sim.resume();
    EXPECT_EQ(waitSaid, QStringLiteral("Please wait while Crate answers the command \"Kill\".."))
        << "no word while it waits";
    EXPECT_TRUE(busy) << "no busy cursor while it waits";
    EXPECT_FALSE(window->findChild<QProgressDialog *>(QStringLiteral("commandWait")))
        << "the wait's text stays";
    {
        ModalAnswerer answer(clickButton());
        while (!window->getSysInterfaceVector().isEmpty())
            window->disconnectDialogCallback(int(window->getSysInterfaceVector().size() - 1));
    }
    sim.kill();
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
    koruhv::CrateTransport_SetPortForTest(0);
}

/* A value typed over three selected V0Set cells of a crate simulator
 * process stopped (SIGSTOP) before the Return: the crate is shown lost
 * while the first write waits (its stream ends then), which clears the
 * table's selection. The loss box says the first write as one that may
 * still take effect and the two others as never sent; once the crate runs
 * again it holds their old values. */
TEST_F(DeviceWait, CellsNeverSentAfterALossDuringTheFirstWriteAreSaid)
{
    const char *address = "127.0.0.78";
    const unsigned short port = freeLoopbackPort(address);
    koruhv::CrateTransport_SetPortForTest(port);
    koruhv::CrateTransport_SetTimeoutsForTest(3000, 3000);
    SimProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral(KORU_SIM_PROGRAM),
                          {QStringLiteral("crate"), QStringLiteral("--preset"), QStringLiteral("small"),
                           QStringLiteral("--address"), QLatin1String(address), QStringLiteral("--port"),
                           QString::number(port)}));
    ASSERT_TRUE(sim.waitForOutput({"listening on"}, koru_test::kHangGuardMs))
        << "the simulator did not start";
    QSystemInterface *c = connect(KORUHV_SYSTYPE_HX4400, 0, address, "Crate", "admin", "admin");
    ASSERT_TRUE(c);
    QCustomTableWidget *t = table(c);
    QVector<KORUHVNode *> v0;
    QVector<QTableWidgetItem *> cells;
    for (int ch : {0, 1, 2}) {
        v0 << node(c, "V0Set", ch);
        ASSERT_TRUE(v0.last());
        cells << cell(t, v0.last());
        ASSERT_TRUE(cells.last());
    }
    const auto held = [&](int i) {
        return KORUHVUtils::KORUHVGetChannelParameterChanged(c->getSystemHandle(), 0, QStringLiteral("V0Set"),
                                                             v0[i]->getChIdx(), v0[i]->getParWrapperType())
            .KORUHVGetValue()
            .toFloat();
    };
    const float before1 = held(1), before2 = held(2);
    const float typed = std::max({before1, before2, held(0)}) + 7.f;

    t->clearSelection();
    t->setCurrentItem(cells[0]);
    for (QTableWidgetItem *item : cells)
        item->setSelected(true);
    QWidget *field = typeIntoEditor(t, cells[0], QString::number(typed));
    ASSERT_TRUE(field);

    ASSERT_TRUE(sim.stop());
    /* The loss lands once the write waits (under the busy cursor). */
    bool lossDuringWait = false;
    GuiWatch watch([&] {
        if (!lossDuringWait && QGuiApplication::overrideCursor() &&
            QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor) {
            lossDuringWait = true;
            window->emitSystemDisconnected(c, 0, c->getSerial());
        }
    });
    QStringList said;
    {
        ModalAnswerer answer(clickButton());
        QTest::keyClick(field, Qt::Key_Return);
        for (const auto &s : answer.seen())
            said << s.text;
    }
    watch.stop();
    sim.resume();
    ASSERT_TRUE(lossDuringWait) << "the premise: the loss came while the first write waited";
    QString lossBox;
    for (const QString &text : said)
        if (text.contains(QLatin1String("is no longer connected")))
            lossBox = text;
    EXPECT_TRUE(lossBox.contains(QLatin1String("may still take effect"))) << lossBox.toStdString();
    for (int i : {1, 2}) {
        const QString where = KORUHVWriteGate::targetName(v0[i]) + QStringLiteral(": ");
        const int at = lossBox.indexOf(where);
        EXPECT_TRUE(at >= 0 && lossBox.mid(at, lossBox.indexOf(QLatin1Char('\n'), at) - at)
                                   .contains(QLatin1String("not written: Crate is shown lost")))
            << where.toStdString() << " is not said as never sent:\n"
            << lossBox.toStdString();
    }
    /* The crate runs again: the two others were never sent. */
    EXPECT_FLOAT_EQ(held(1), before1);
    EXPECT_FLOAT_EQ(held(2), before2);
    {
        ModalAnswerer answer(clickButton());
        while (!window->getSysInterfaceVector().isEmpty())
            window->disconnectDialogCallback(int(window->getSysInterfaceVector().size() - 1));
    }
    sim.kill();
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
    koruhv::CrateTransport_SetPortForTest(0);
}

namespace {

/* A crate's loss box shown, however soon it closed again. */
class LossBoxSeen : public QObject {
public:
    LossBoxSeen() { qApp->installEventFilter(this); }
    ~LossBoxSeen() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (auto *box = qobject_cast<QMessageBox *>(o); box && e->type() == QEvent::Show)
            seen = seen || box->text().contains(QLatin1String("is no longer connected"));
        return false;
    }
    bool seen = false;
};

} // namespace

/* Exit while a write to a stopped crate simulator process waits, and the
 * crate's loss box comes up inside that wait (as the real program's loss
 * does some seconds in), before or after Exit was asked: nobody answers the
 * box, and the program still ends once the write's call returned. A box
 * left open would hold the write's wait, and the program with it. */
TEST_F(DeviceWait, ExitEndsTheProgramWhateverBoxCameUpDuringAWrite)
{
    const char *address = "127.0.0.79";
    const unsigned short port = freeLoopbackPort(address);
    koruhv::CrateTransport_SetPortForTest(port);
    koruhv::CrateTransport_SetTimeoutsForTest(3000, 3000);
    struct Row {
        const char *name;
        bool exitFirst;
    };
    for (const Row &row : {Row{"the loss box, then Exit", false}, Row{"Exit, then the loss box", true}}) {
        SCOPED_TRACE(row.name);
        if (!window) {
            window = new MainWindow;
            window->show();
        }
        SimProcess sim;
        ASSERT_TRUE(sim.start(QStringLiteral(KORU_SIM_PROGRAM),
                              {QStringLiteral("crate"), QStringLiteral("--preset"), QStringLiteral("small"),
                               QStringLiteral("--address"), QLatin1String(address), QStringLiteral("--port"),
                               QString::number(port)}));
        ASSERT_TRUE(sim.waitForOutput({"listening on"}, koru_test::kHangGuardMs))
            << "the simulator did not start";
        QSystemInterface *c = connect(KORUHV_SYSTYPE_HX4400, 0, address, "Crate", "admin", "admin");
        ASSERT_TRUE(c);
        QCustomTableWidget *t = table(c);
        QTableWidgetItem *v0Cell = cell(t, node(c, "V0Set", 0));
        ASSERT_TRUE(v0Cell);
        t->setCurrentItem(v0Cell);
        QWidget *field = typeIntoEditor(t, v0Cell, QStringLiteral("321"));
        ASSERT_TRUE(field);
        ASSERT_TRUE(sim.stop());

        /* Under the write's busy cursor: Exit and the loss, in the row's
         * order, the loss as the program delivers it (queued). A box still
         * open long after the write's bound is answered here, as the
         * operator would have had to. */
        const QPointer<MainWindow> w(window);
        const quint64 serial = c->getSerial();
        int step = 0;
        bool answeredHere = false;
        LossBoxSeen boxUp;
        QElapsedTimer since;
        GuiWatch watch([&] {
            const bool busy = QGuiApplication::overrideCursor() &&
                              QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (step == 0 && busy) {
                since.start();
                step = 1;
            }
            const bool exitNow = row.exitFirst ? step == 1 : step == 2 && boxUp.seen;
            const bool lossNow = row.exitFirst ? step == 2 : step == 1;
            if (exitNow) {
                ASSERT_TRUE(exitAction());
                exitAction()->trigger();
                ++step;
            } else if (lossNow) {
                QTimer::singleShot(0, w, [w, c, serial] {
                    if (w)
                        w->emitSystemDisconnected(c, 0, serial);
                });
                ++step;
            }
            if (box && step > 0 && since.elapsed() > 20000) {
                answeredHere = true;
                box->reject();
            }
        });
        QTest::keyClick(field, Qt::Key_Return);
        sim.resume();
        EXPECT_TRUE(waitUntil([&] { return !w || !w->isVisible(); })) << "Exit did not end the program";
        watch.stop();
        EXPECT_EQ(step, 3) << "the premise: Exit and the loss came while the write waited";
        EXPECT_TRUE(boxUp.seen) << "the premise: the loss box came up";
        EXPECT_FALSE(answeredHere) << "the program ended only once its box was answered";
        delete window;
        window = nullptr;
        sim.kill();
    }
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
    koruhv::CrateTransport_SetPortForTest(0);
}

/* GLOBAL ON to a rack simulator process stopped (SIGSTOP) before the
 * command: the rack is shown lost while the command still waits for its
 * answer (its stream ends then, as it does some seconds into the link's
 * bound), and the loss box, up during that wait, says the command as one
 * that may still take effect, as the command's own box does once its wait
 * ends. */
TEST_F(DeviceWait, ARackLostWhileItsGlobalOnWaitsSaysTheCommandMayStillTakeEffect)
{
    const char *address = "127.0.0.77";
    const unsigned short port = freeLoopbackPort(address);
    SimProcess keyOut;
    ASSERT_TRUE(keyOut.start(QStringLiteral(KORU_SIM_PROGRAM),
                             {QStringLiteral("p8080"), QStringLiteral("--print-key")}));
    ASSERT_TRUE(keyOut.waitForOutput({"END PUBLIC KEY-----\n"}, koru_test::kHangGuardMs));
    const QByteArray key = keyOut.said;
    SimProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral(KORU_SIM_PROGRAM),
                          {QStringLiteral("p8080"), QStringLiteral("--preset"), QStringLiteral("small"),
                           QStringLiteral("--no-ramp"), QStringLiteral("--address"), QLatin1String(address),
                           QStringLiteral("--port"), QString::number(port), QStringLiteral("--event-port"),
                           QString::number(freeLoopbackPort(address))}));
    ASSERT_TRUE(sim.waitForOutput({"listening on"}, koru_test::kHangGuardMs))
        << "the simulator did not start";
    koruhv::P8080_SetPortForTest(port);
    koruhv::P8080_SetPublicKeyForTest(key.constData());
    koruhv::CrateTransport_SetTimeoutsForTest(0, 3000);
    QSystemInterface *rack = connect(KORUHV_SYSTYPE_P8080, 0, address, "Rack", "admin", "admin");
    ASSERT_TRUE(rack && rack->getSystemInfoWidget());

    ASSERT_TRUE(sim.stop());
    /* The loss lands once the command waits, as the rack's stream ends. */
    bool lossDuringWait = false;
    GuiWatch watch([&] {
        auto *p = window->findChild<QProgressDialog *>(QStringLiteral("commandWait"));
        if (!lossDuringWait && p && p->isVisible()) {
            lossDuringWait = true;
            window->emitSystemDisconnected(rack, 0, rack->getSerial());
        }
    });
    QStringList said;
    {
        ModalAnswerer answer(clickButton(QStringLiteral("&Yes")));
        rack->getSystemInfoWidget()->globalOnClicked();
        for (const auto &s : answer.seen())
            said << s.text;
    }
    watch.stop();
    ASSERT_TRUE(lossDuringWait);
    QString lossBox;
    for (const QString &text : said)
        if (text.contains(QLatin1String("is no longer connected")))
            lossBox = text;
    EXPECT_TRUE(lossBox.contains(QLatin1String("may still take effect")) &&
                lossBox.contains(QLatin1String("command GlobalOn")))
        << "the loss box does not say the command:\n"
        << said.join(QLatin1String("\n--\n")).toStdString();
    EXPECT_FALSE(said.join(QLatin1Char('\n')).contains(QLatin1String("refused")))
        << said.join(QLatin1String("\n--\n")).toStdString();
    sim.resume();
    {
        ModalAnswerer answer(clickButton());
        while (!window->getSysInterfaceVector().isEmpty())
            window->disconnectDialogCallback(int(window->getSysInterfaceVector().size() - 1));
    }
    sim.kill();
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
    koruhv::P8080_SetPortForTest(0);
    koruhv::P8080_SetPublicKeyForTest(nullptr);
}

/* Input comes from the window system to a window first, then to its
 * widgets. A box that comes up during a device call's wait (a loss) takes
 * its answer that way, and a connection's Cancel is pressed that way: the
 * wait holds the operator's other input, never theirs. */
TEST(DeviceCallInput, ABoxThatComesUpDuringAWaitTakesItsAnswerFromTheWindowSystem)
{
    std::atomic<bool> release{false};
    bool boxClosed = false, answeredInTime = false;
    QElapsedTimer since;
    since.start();
    QTimer::singleShot(200, [&] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Lost"), QStringLiteral("The system is lost."),
                        QMessageBox::Ok);
        QTimer::singleShot(300, &box, [&box] {
            box.activateWindow();
            QTest::keyClick(box.windowHandle(), Qt::Key_Return);
        });
        box.exec();
        boxClosed = true;
        answeredInTime = since.elapsed() < koru_test::kHangGuardMs;
        release = true;
    });
    KORUHVDeviceCall::setQuietWaitForTest(0);
    KORUHVDeviceCall::run([&] {
        QElapsedTimer bound;
        bound.start();
        while (!release && bound.elapsed() < koru_test::kHangGuardMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    KORUHVDeviceCall::setQuietWaitForTest(20);
    EXPECT_TRUE(boxClosed) << "the box's Return was held by the wait";
    EXPECT_TRUE(answeredInTime) << "the box closed only once the wait gave up";
}
