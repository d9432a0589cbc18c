/* Every action made of several writes, through a device that stops after
 * its first write and is then shown lost (the dialog that wrote closing
 * with the loss): the one write sent got no answer and may still take
 * effect, every other was never sent, and the loss box says each of them,
 * and why. What is sent is read from the fake's record of calls. */
#include "write_gate_fixture.h"

#include <cctype>

namespace {

/* One action of several writes: how the operator runs it, and the nodes
 * it writes. */
struct Action {
    const char *name;
    std::function<void(WriteGate &)> run;
    std::function<QVector<KORUHVNode *>(WriteGate &)> targets;
};

/* The trip editor: line 1 set on every channel, then OK or Apply. The
 * dialog is closed by a loss, as the window's own watch closes it. */
void tripEditor(WriteGate &t, MainWindow *window, bool ok)
{
    auto *dialog = new QTripHandlingDialog(0, t.root(), nullptr);
    QObject::connect(window, &MainWindow::systemConnectionLost, dialog, &QWidget::close);
    dialog->show();
    QTableWidget *table = dialog->boardTables().value(0);
    ASSERT_TRUE(table);
    for (int ch : {0, 1, 2}) {
        for (QPushButton *b : dialog->findChildren<QPushButton *>(QStringLiteral("colorButt")))
            if (b->property("line").toInt() == 1)
                b->click();
        emit table->itemClicked(table->item(ch, 0));
    }
    dialog->getButtonBox()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Apply)->click();
}

QVector<KORUHVNode *> tripLinesOf(WriteGate &t)
{
    return {t.channelParam(0, "TripInt"), t.channelParam(1, "TripInt"), t.channelParam(2, "TripInt")};
}

class WriteGateLoss : public WriteGate, public ::testing::WithParamInterface<int> {
public:
    static const std::vector<Action> &actions();
    MainWindow *mainWindow() const { return window; }
};

const std::vector<Action> &WriteGateLoss::actions()
{
    static const std::vector<Action> all = {
        {"several cells",
         [](WriteGate &t) {
             t.editCells(t.channelTable(), {0, 1, 2}, t.fresh(), Case::NoAnswer);
         },
         [](WriteGate &t) { return t.v0Sets(); }},
        {"an offset",
         [](WriteGate &t) {
             t.editCells(t.channelTable(), {0, 1, 2}, QStringLiteral("5"), Case::NoAnswer, true);
         },
         [](WriteGate &t) { return t.v0Sets(); }},
        {"the group value dialog", [](WriteGate &t) { t.groupWrite(t.fresh(), Case::NoAnswer); },
         [](WriteGate &t) { return t.v0Sets(); }},
        {"the trip editor's Apply",
         [](WriteGate &t) { tripEditor(t, static_cast<WriteGateLoss &>(t).mainWindow(), false); },
         tripLinesOf},
        {"the trip editor's OK",
         [](WriteGate &t) { tripEditor(t, static_cast<WriteGateLoss &>(t).mainWindow(), true); },
         tripLinesOf},
        {"a script",
         [](WriteGate &t) {
             const QString log = t.script(QStringLiteral("set V0Set 0{0,1,2} %1;").arg(t.fresh()));
             EXPECT_EQ(log.count(QLatin1String("not tried: Crate did not answer an earlier write")), 2)
                 << log.toStdString();
         },
         [](WriteGate &t) { return t.v0Sets(); }},
        {"TURN OFF ALL", [](WriteGate &t) { t.panelCommand(&QSystemInformations::turnOffAllClicked); },
         [](WriteGate &t) {
             return QVector<KORUHVNode *>{t.channelParam(0, "Pw"), t.channelParam(1, "Pw"),
                                          t.channelParam(2, "Pw")};
         }},
    };
    return all;
}

/* "V0Set of slot 0, channel 2", as the window names a write. */
QString whereOf(KORUHVNode *n)
{
    return QStringLiteral("%1 of slot %2, channel %3")
        .arg(n->getNodeName())
        .arg(n->getBdSlotNr())
        .arg(n->getChIdx());
}

} // namespace

TEST_P(WriteGateLoss, TheLossBoxSaysEveryWriteOfAnActionCutShortBySilence)
{
    const Action &a = actions().at(size_t(GetParam()));
    SCOPED_TRACE(a.name);
    const QVector<KORUHVNode *> targets = a.targets(*this);
    ASSERT_EQ(targets.size(), 3);
    for (KORUHVNode *n : targets)
        ASSERT_TRUE(n);
    fakehv::System &device = fakehv::system(handle);
    setCodes(targets, 4);
    device.writeFailure = KORUHV_WRITE_NO_ANSWER;
    fakehv::clearCalls();
    a.run(*this);
    const std::vector<fakehv::Call> sent = fakehv::callsOf("KORUHV_SetChParam");
    ASSERT_EQ(sent.size(), 1u) << "nothing more to a system that left a write of this action unanswered";
    ASSERT_EQ(sent.front().list.size(), 1u);
    const unsigned first = sent.front().list.front();
    /* A batch may still come before the loss (a status, or events sent
     * before the stop) while the device leaves every read unanswered: no
     * answer to the writes, so what the action kept back is still said. */
    device.codes["KORUHV_GetChParam"] = 5;
    KORUHVWriteGate::readBackNow(handle);
    device.codes.erase("KORUHV_GetChParam");

    /* The crate is shown lost, as its event stream ends: a dialog that
     * wrote closes. */
    koru_test::ModalAnswerer answer(koru_test::clickButton());
    window->emitSystemDisconnected(sys, 0, sys->getSerial());
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &s : answer.seen())
            if (s.text.contains(QLatin1String("is no longer connected")))
                return true;
        return false;
    }));
    QString box;
    for (const auto &s : answer.seen())
        if (s.text.contains(QLatin1String("is no longer connected")))
            box = s.text;
    int notTried = 0;
    for (KORUHVNode *n : targets) {
        const QString where = whereOf(n);
        const int at = box.indexOf(where + QLatin1Char(':'));
        ASSERT_GE(at, 0) << where.toStdString() << " is not said:\n" << box.toStdString();
        const QString line = box.mid(at, box.indexOf(QLatin1Char('\n'), at) - at);
        if (n->getChIdx() == first) {
            EXPECT_TRUE(line.endsWith(QLatin1String("asked"))) << line.toStdString();
        } else {
            EXPECT_TRUE(line.contains(QLatin1String("not tried: Crate did not answer an earlier write")))
                << line.toStdString();
            ++notTried;
        }
    }
    EXPECT_EQ(notTried, 2) << box.toStdString();
    EXPECT_TRUE(box.contains(QLatin1String("may still take effect"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QLatin1String("never sent"))) << box.toStdString();
    EXPECT_FALSE(box.contains(QLatin1String("refused"))) << box.toStdString();
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QTripHandlingDialog *>(w) && w->isVisible()) << "closed by the loss";
    setCodes(targets, 0);
    device.writeFailure = KORUHV_WRITE_NO_CAUSE;
}

INSTANTIATE_TEST_SUITE_P(EveryActionOfSeveralWrites, WriteGateLoss,
                         ::testing::Range(0, int(WriteGateLoss::actions().size())),
                         [](const ::testing::TestParamInfo<int> &info) {
                             std::string name;
                             for (const char *c = WriteGateLoss::actions().at(size_t(info.param)).name; *c;
                                  ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// TURN OFF ALL taken by every channel: its tip counts the channels that were
// on and are off now, not the switches sent.
TEST_F(WriteGate, TurnOffAllCountsTheChannelsThatWereOn)
{
    QSystemInformations *panel = sys->getSystemInfoWidget();
    const struct {
        QVector<int> on;
        const char *said;
    } cases[] = {
        {{1, 1, 1}, "3 channel(s) of system Crate switched off."},
        {{1, 0, 1}, "2 channel(s) of system Crate switched off."},
        {{0, 0, 0}, "0 channel(s) of system Crate switched off."},
    };
    for (const auto &c : cases) {
        for (int ch = 0; ch < 3; ++ch) {
            KORUHVNode *pw = channelParam(ch, "Pw");
            deviceParam(pw)->value = Raw::u32(uint32_t(c.on[ch]));
            pw->setNodeValue(
                KORUHVNodeValue(QVariant(uint(c.on[ch])), QUALITY_GOOD, QDateTime::currentDateTime()));
        }
        fakehv::clearCalls();
        const QString boxes = panelCommand(&QSystemInformations::turnOffAllClicked);
        EXPECT_EQ(fakehv::callsOf("KORUHV_SetChParam").size(), 3u);
        EXPECT_EQ(panel->lastSwitchDoneText(), QLatin1String(c.said)) << boxes.toStdString();
    }
}

// A rack without the 48 V switch and the HV reset and recovery word (the
// small preset): 48V PW, HW Recovery and HW Reset do nothing there, and
// show it with the could-not-be-read look and its tip, before and after a
// click; a click writes nothing and turns no button to a state the device
// never took.
TEST_F(WriteGate, ButtonsWithoutTheirItemDoNothingAndLookUnread)
{
    fakehv::System small = gateRack();
    std::erase_if(small.props, [](const auto &p) {
        return p.first == "ACDCPwr" || p.first == "ACDCStatus" || p.first == "RstRecFlag";
    });
    ASSERT_EQ(connect(QStringLiteral("10.0.0.3"), QStringLiteral("Small"), small, 16), 0);
    QSystemInterface *smallSys = window->getSysInterfaceVector().back();
    QSystemInformations *panel = smallSys->getSystemInfoWidget();
    ASSERT_TRUE(panel);
    using syspanel::Cmd;
    const auto looksUnread = [&](Cmd cmd) {
        QPushButton *b = panel->commandButton(cmd);
        return b->toolTip() == KORUHVNode::unreadValueTip() && !b->isChecked();
    };
    for (Cmd cmd : {Cmd::Pw48, Cmd::RecoveryFlag, Cmd::ResetFlagCfg})
        EXPECT_TRUE(looksUnread(cmd))
            << int(cmd) << ": " << panel->commandButton(cmd)->toolTip().toStdString();
    /* The rack that has them shows them live. */
    EXPECT_NE(rackSys->getSystemInfoWidget()->commandButton(Cmd::Pw48)->toolTip(),
              KORUHVNode::unreadValueTip());

    fakehv::clearCalls();
    {
        koru_test::ModalAnswerer yes(koru_test::clickButton(QStringLiteral("&Yes")));
        QTest::mouseClick(panel->commandButton(Cmd::Pw48), Qt::LeftButton);
    }
    EXPECT_TRUE(looksUnread(Cmd::Pw48)) << "no supply-on look after a click";
    for (auto open : {&QSystemInformations::resetHVClicked, &QSystemInformations::recoveryHVClicked}) {
        QStringList bits;
        koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                for (QPushButton *b : d->findChildren<QPushButton *>())
                    if (b->text() != QLatin1String("OK") && b->text() != QLatin1String("&OK")) {
                        bits << b->toolTip();
                        b->click();
                    }
            },
            koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
        (panel->*open)();
        EXPECT_FALSE(bits.isEmpty());
        for (const QString &tip : bits)
            EXPECT_EQ(tip, KORUHVNode::unreadValueTip());
    }
    for (Cmd cmd : {Cmd::Pw48, Cmd::RecoveryFlag, Cmd::ResetFlagCfg})
        EXPECT_TRUE(looksUnread(cmd)) << int(cmd);
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetSysProp").empty()) << "nothing written";
}

// A value typed into a field, not confirmed, while another system's loss
// box takes the keys: nothing is written, and the field keeps the look and
// the text of a field worked on, never those of a written value, under the
// box and after it closed. Walked for a panel field and the table's cell
// editor.
TEST_F(WriteGate, TypedTextKeepsItsWorkingLookWhileAnotherSystemsLossBoxHasTheKeys)
{
    const struct {
        const char *name;
        std::function<QAbstractSpinBox *()> field;
    } fields[] = {
        {"a panel field",
         [&]() -> QAbstractSpinBox * {
             auto *item = sys->getBoardInfoWidget()->getInternalWidget()->findChild<KORUHVWidgetItem *>(
                 QStringLiteral("%0:0:VLim").arg(handle));
             return item ? qobject_cast<QAbstractSpinBox *>(item->getValueFieldWidget()) : nullptr;
         }},
        {"the table's cell editor",
         [&]() -> QAbstractSpinBox * {
             QCustomTableWidget *table = channelTable();
             const int col = column(table, "V0Set");
             if (col < 0)
                 return nullptr;
             table->clearSelection();
             table->setCurrentCell(2, col);
             table->item(2, col)->setSelected(true);
             /* Typed on the cell: its editor opens with the first key. */
             table->setFocus(Qt::MouseFocusReason);
             QTest::keyClick(table, Qt::Key_4);
             KORUHVWidgetItem *editor = nullptr;
             waitUntil([&] {
                 editor =
                     table->viewport()->findChild<KORUHVWidgetItem *>(QString(), Qt::FindDirectChildrenOnly);
                 return editor != nullptr && !editor->isCancelled();
             });
             return editor ? qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget()) : nullptr;
         }},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.name);
        if (!rackSys)
            break;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QPointer<QAbstractSpinBox> spin = f.field();
        ASSERT_TRUE(spin);
        spin->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitUntil([&] { return spin->hasFocus(); }));
        if (spin->text() != QLatin1String("4"))
            spin->selectAll();
        QTest::keyClicks(spin, spin->text() == QLatin1String("4") ? "321" : "4321");
        const QString working = spin->styleSheet();
        const QString typed = spin->text();
        fakehv::clearCalls();
        QString underBox = QStringLiteral("no box"), textUnderBox;
        bool focusLeft = false;
        {
            koru_test::ModalAnswerer answer([&](QWidget *w) {
                /* The box takes the keys once it is the active window. */
                focusLeft =
                    waitUntil([&] { return QApplication::activeWindow() == w && spin && !spin->hasFocus(); });
                if (spin) {
                    underBox = spin->styleSheet();
                    textUnderBox = spin->text();
                }
                koru_test::clickButton()(w);
            });
            window->emitSystemDisconnected(rackSys, 0, rackSys->getSerial());
            ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); }));
        }
        EXPECT_TRUE(focusLeft) << "the premise: the box took the keys";
        EXPECT_EQ(underBox, working) << "drawn like a written value";
        EXPECT_EQ(textUnderBox, typed) << "the typed text shown as a written value";
        ASSERT_TRUE(spin) << "the field stays open with what was typed";
        QApplication::processEvents();
        EXPECT_EQ(spin->styleSheet(), working) << "after the box closed";
        EXPECT_EQ(spin->text(), typed) << "after the box closed";
        EXPECT_TRUE(fakehv::callsOf("KORUHV_SetBdParam").empty()) << "nothing written by the box";
        EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChParam").empty()) << "nothing written by the box";
        /* The next row loses another system: the rack comes back. */
        spin->clearFocus();
        ASSERT_EQ(connect(QStringLiteral("10.0.0.4"), QStringLiteral("Rack2"), gateRack(), 16), 0);
        rackSys = window->getSysInterfaceVector().back();
    }
}
