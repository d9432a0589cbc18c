/* Every action made of several writes, through a device that stops after
 * its first write and is then shown lost (the dialog that wrote closing
 * with the loss): the one write sent got no answer and may still take
 * effect, every other was never sent, and the loss box says each of them,
 * and why. What is sent is read from the fake's record of calls. */
#include "SystemPanelStyles.h"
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

/* "V0Set of Board00 / Chan002", as the window names a write. */
QString whereOf(KORUHVNode *n)
{
    return QStringLiteral("%1 of Board00 / Chan%2")
        .arg(n->getNodeName())
        .arg(n->getChIdx(), 3, 10, QLatin1Char('0'));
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

// Every family whose KILL or TURN OFF ALL switches each channel off counts
// the channels that were on and are off now, never the switches sent: in
// its tip once every channel took it, and in its box when one refused: by
// "Pw" where the family has it, by the status word's "on" bit where it
// switches through its "ON" and "OFF" commands (TRIX HV), across every
// board of a W38XX group.
TEST_F(WriteGate, EveryFamilysSwitchOffCountsTheChannelsThatWereOn)
{
    enum class State { Pw, StatusWord };
    const auto family = [](State state, int boards) {
        fakehv::System s;
        for (int b = 0; b < boards; ++b) {
            fakehv::Board &board = s.addBoard(static_cast<unsigned short>(b), 3, "B", 1);
            for (auto &ch : board.channels) {
                if (state == State::Pw) {
                    ch.params.push_back({"Pw", {1, 2, Raw::u32(0)}});
                } else {
                    ch.params.push_back({"STAT", {2, 0, Raw::u32(0)}});
                    ch.params.push_back({"ON", {1, 1, Raw::u32(0)}});
                    ch.params.push_back({"OFF", {1, 1, Raw::u32(0)}});
                }
                ch.params.push_back({"VMon", {0, 0, Raw::f32(0.f)}});
            }
        }
        return s;
    };
    using Click = void (QSystemInformations::*)();
    const struct {
        const char *name;
        std::function<QSystemInterface *()> connect;
        State state;
        Click click;
        const char *system;
    } families[] = {
        {"L2290's KILL",
         [&]() {
             connect(QStringLiteral("10.0.0.5"), QStringLiteral("N"), family(State::Pw, 1), 6);
             return window->getSysInterfaceVector().back();
         },
         State::Pw, &QSystemInformations::killClicked, "N"},
        {"BQ71XXE's TURN OFF ALL",
         [&]() {
             connect(QStringLiteral("10.0.0.6"), QStringLiteral("E"), family(State::Pw, 1), 11);
             return window->getSysInterfaceVector().back();
         },
         State::Pw, &QSystemInformations::turnOffAllClicked, "E"},
        {"TRIX HV's TURN OFF ALL",
         [&]() {
             connect(QStringLiteral("10.0.0.7"), QStringLiteral("T"), family(State::StatusWord, 1), 13);
             return window->getSysInterfaceVector().back();
         },
         State::StatusWord, &QSystemInformations::turnOffAllClicked, "T"},
        {"a W38XX group's KILL",
         [&]() {
             QSystemInterface *first = nullptr;
             for (const char *address : {"0_1_8000", "0_1_9000"}) {
                 fakehv::queueInit(family(State::Pw, 1));
                 window->connectSystem(5, 4, QLatin1String(address), QStringLiteral("VME"),
                                       QLatin1String(address), QString());
                 if (!first)
                     first = window->getSysInterfaceVector().back();
             }
             return first;
         },
         State::Pw, &QSystemInformations::killClicked, nullptr},
    };
    for (const auto &f : families) {
        SCOPED_TRACE(f.name);
        QSystemInterface *sysIf = nullptr;
        {
            koru_test::ModalAnswerer any(koru_test::clickButton());
            sysIf = f.connect();
            for (const auto &seen : any.seen())
                ADD_FAILURE() << "a box at the connection: " << seen.text.toStdString();
        }
        ASSERT_TRUE(sysIf && sysIf->getSystemInfoWidget());
        /* Each channel's state, and its switch ("Pw", or "OFF" beside "STAT"). */
        QVector<KORUHVNode *> states, switches;
        for (KORUHVNode *board : sysIf->getSystemNode()->getChildren())
            for (KORUHVNode *channel : board->getChildren())
                for (KORUHVNode *p : channel->getParameters()) {
                    if (p->getNodeName() == QLatin1String(f.state == State::Pw ? "Pw" : "STAT"))
                        states << p;
                    if (p->getNodeName() == QLatin1String(f.state == State::Pw ? "Pw" : "OFF"))
                        switches << p;
                }
        ASSERT_GE(states.size(), 3);
        const QString name = f.system ? QString::fromLatin1(f.system) : sysIf->getSystemNode()->getNodeName();
        /* On: 1 in "Pw", the "on" bit (with "Up") in the status word; a
         * channel off and tripped is off. */
        const uint on = f.state == State::Pw ? 1u : 0x3u, off = f.state == State::Pw ? 0u : 0x40u;
        /* The last channel's switch refuses in the partial runs. */
        ASSERT_EQ(switches.size(), states.size());
        KORUHVNode *lastSwitch = switches.last();
        ASSERT_TRUE(deviceParam(lastSwitch));
        const int all = int(states.size());
        /* Channels on; whether the last channel refuses its switch (it is
         * off then, but for all on). */
        const struct {
            int wereOn;
            bool lastRefuses;
        } runs[] = {{2, false}, {0, false}, {all, false}, {0, true}, {2, true}, {all, true}};
        for (const auto &run : runs) {
            SCOPED_TRACE(testing::Message() << run.wereOn << " on, last refuses: " << run.lastRefuses);
            for (int i = 0; i < states.size(); ++i) {
                const uint v = i < run.wereOn ? on : off;
                states[i]->setNodeValue(
                    KORUHVNodeValue(QVariant(v), QUALITY_GOOD, QDateTime::currentDateTime()));
            }
            deviceParam(lastSwitch)->setCode = run.lastRefuses ? 5 : 0;
            QSystemInformations *panel = sysIf->getSystemInfoWidget();
            koru_test::ModalAnswerer yes(koru_test::clickButton(QStringLiteral("&Yes")));
            (panel->*f.click)();
            QStringList boxes;
            for (const auto &seen : yes.seen())
                boxes << seen.text;
            const QString said = boxes.join(QLatin1Char('\n'));
            if (!run.lastRefuses) {
                EXPECT_EQ(
                    panel->lastSwitchDoneText(),
                    QStringLiteral("%1 channel(s) of system %2 switched off.").arg(run.wereOn).arg(name))
                    << said.toStdString();
                continue;
            }
            const int offNow = run.wereOn == all ? all - 1 : run.wereOn;
            EXPECT_TRUE(said.contains(QLatin1String("refused to be switched off"))) << said.toStdString();
            EXPECT_TRUE(said.endsWith(QStringLiteral("\n\n%1 channel(s) switched off.").arg(offNow)))
                << said.toStdString();
        }
        deviceParam(lastSwitch)->setCode = 0;
        /* At most four systems at a time: the next family takes its place. */
        koru_test::ModalAnswerer any(koru_test::clickButton());
        while (window->getSysInterfaceVector().size() > 2)
            window->disconnectDialogCallback(int(window->getSysInterfaceVector().size()) - 1);
    }
}

// Every box that can be open across a system's loss keeps its way out: the
// loss box itself, a confirmation open when the loss lands, a command's
// result box shown over the panel the loss disabled. Each has its
// acknowledge or No button enabled, and Escape closes it; what it would
// write stays refused by the gate (nothing reaches the lost system).
TEST_F(WriteGate, EveryBoxOpenAcrossALossCanBeClosed)
{
    QSystemInformations *panel = sys->getSystemInfoWidget();
    struct Closed {
        QString text;
        bool wayOutEnabled = false;
        bool escapeClosed = false;
    };
    QVector<Closed> boxes;
    const auto closeWithEscape = [&](QWidget *w) {
        QPointer<QWidget> box(w);
        Closed c;
        auto *message = qobject_cast<QMessageBox *>(w);
        c.text = message ? message->text() : QString();
        if (message)
            for (QAbstractButton *b : message->buttons())
                if (message->standardButton(b) &
                    (QMessageBox::Ok | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Close))
                    c.wayOutEnabled = b->isEnabled();
        c.wayOutEnabled = c.wayOutEnabled && w->isEnabled();
        QTest::keyClick(w, Qt::Key_Escape);
        c.escapeClosed = waitUntil([&] { return !box || !box->isVisible(); });
        if (box && box->isVisible())
            qobject_cast<QDialog *>(box.data())->reject(); /* no hang on a dead box */
        boxes << c;
    };
    fakehv::clearCalls();
    {
        /* KILL asked; the loss lands while the question is open: it
         * disables the panel, as it does. */
        koru_test::ModalAnswerer answer(closeWithEscape);
        answer.then([&](QWidget *question) {
            panel->setEnabled(false);
            closeWithEscape(question);
        });
        panel->killClicked();
        ASSERT_TRUE(waitUntil([&] { return boxes.size() >= 1; }));
        panel->setEnabled(true);
    }
    {
        koru_test::ModalAnswerer answer(closeWithEscape);
        window->emitSystemDisconnected(sys, 0, sys->getSerial());
        ASSERT_TRUE(waitUntil([&] { return boxes.size() >= 2; }));
    }
    ASSERT_FALSE(panel->isEnabled()) << "the premise: the loss disabled the panel";
    {
        /* KILL asked again over the lost panel, Yes: the gate refuses it,
         * and says so in a box. */
        koru_test::ModalAnswerer answer(closeWithEscape);
        answer.then([&](QWidget *question) {
            auto *box = qobject_cast<QMessageBox *>(question);
            ASSERT_TRUE(box);
            box->button(QMessageBox::Yes)->click();
            if (box->isVisible())
                box->done(QMessageBox::Yes); /* a dead box: answered for it */
        });
        panel->killClicked();
        ASSERT_TRUE(waitUntil([&] { return boxes.size() >= 3; }));
    }
    const char *const names[] = {"a confirmation open when the loss landed", "the loss box",
                                 "a command's result box"};
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes[1].text.contains(QLatin1String("is no longer connected")))
        << boxes[1].text.toStdString();
    EXPECT_TRUE(boxes[2].text.contains(QLatin1String("is shown lost"))) << boxes[2].text.toStdString();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(boxes[i].wayOutEnabled) << boxes[i].text.toStdString();
        EXPECT_TRUE(boxes[i].escapeClosed) << boxes[i].text.toStdString();
    }
    EXPECT_TRUE(fakehv::callsOf("KORUHV_ExecComm").empty()) << "nothing sent to a system shown lost";
}

// The group value dialog says that the members do not all hold the same
// value only when live values differ: a member whose write got no answer,
// or that was never read, is said as such, never compared as the 0.0 it
// shows.
TEST_F(WriteGate, TheGroupDialogComparesOnlyLiveValues)
{
    const struct {
        const char *name;
        std::function<void(WriteGate &)> make;
        const char *said; /* empty: no notice */
        bool differ;
    } cases[] = {
        {"all alike", [](WriteGate &) {}, "", false},
        {"a member unanswered",
         [](WriteGate &t) {
             KORUHVNode *n = t.channelParam(1, "V0Set");
             t.setCodes({n}, 4);
             fakehv::system(t.handle).writeFailure = KORUHV_WRITE_NO_ANSWER;
             KORUHVWriteAction action;
             EXPECT_TRUE(action.write(n, QVariant(0.f)).mayTakeEffect());
             t.setCodes({n}, 0);
             fakehv::system(t.handle).writeFailure = KORUHV_WRITE_NO_CAUSE;
         },
         "may still take effect", false},
        {"a member another client changed",
         [](WriteGate &t) { t.otherClientSets(t.channelParam(2, "V0Set"), 444.f); }, "444", true},
    };
    groupWrite(QStringLiteral("10"));
    ASSERT_FALSE(window->getGroups().isEmpty()) << "the group, all at 10";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int ch = 0; ch < 3; ++ch)
            otherClientSets(channelParam(ch, "V0Set"), 10.f);
        c.make(*this);
        window->getUi()->menuViewGroups->actions().at(0)->trigger();
        auto *value = qobject_cast<QSetGroupValueDialog *>(window->customizationsController()->lastDialog());
        ASSERT_TRUE(value);
        value->show();
        auto *notice = value->findChild<QLabel *>(QStringLiteral("membersNotice"));
        const QString said = notice && notice->isVisibleTo(value) ? notice->text() : QString();
        if (*c.said)
            EXPECT_TRUE(said.contains(QLatin1String(c.said))) << said.toStdString();
        else
            EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        EXPECT_EQ(said.contains(QLatin1String("do not all hold the same value")), c.differ)
            << said.toStdString();
        value->close();
        delete value;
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
    /* The look of neither state: not the supply's off nor its on look. */
    const QStringList stateLooks = {syspanel::selectedLook(), syspanel::unselectedLook(),
                                    syspanel::pressedLook(), syspanel::litLook()};
    const auto looksUnread = [&](Cmd cmd) {
        QPushButton *b = panel->commandButton(cmd);
        for (const QString &state : stateLooks)
            if (b->styleSheet().startsWith(state))
                return false;
        /* Drawn grey: the sheet holds, grey over its own look. */
        b->ensurePolished();
        return b->toolTip() == KORUHVNode::unreadValueTip() && !b->isChecked() &&
               b->palette().color(QPalette::ButtonText) == QColor(0x8c, 0x8c, 0x8c);
    };
    for (Cmd cmd : {Cmd::Pw48, Cmd::RecoveryFlag, Cmd::ResetFlagCfg})
        EXPECT_TRUE(looksUnread(cmd))
            << int(cmd) << ": " << panel->commandButton(cmd)->toolTip().toStdString() << " "
            << panel->commandButton(cmd)->styleSheet().toStdString();
    const QString before = panel->commandButton(Cmd::Pw48)->styleSheet();
    /* The rack that has them shows them live. */
    EXPECT_NE(rackSys->getSystemInfoWidget()->commandButton(Cmd::Pw48)->toolTip(),
              KORUHVNode::unreadValueTip());

    fakehv::clearCalls();
    {
        koru_test::ModalAnswerer yes(koru_test::clickButton(QStringLiteral("&Yes")));
        QTest::mouseClick(panel->commandButton(Cmd::Pw48), Qt::LeftButton);
    }
    EXPECT_TRUE(looksUnread(Cmd::Pw48)) << "no supply-on look after a click";
    EXPECT_EQ(panel->commandButton(Cmd::Pw48)->styleSheet(), before) << "a click changes no look";
    /* Selecting and leaving the panel gives it no state's look either. */
    panel->setSelected(true);
    EXPECT_TRUE(looksUnread(Cmd::Pw48));
    panel->setSelected(false);
    EXPECT_EQ(panel->commandButton(Cmd::Pw48)->styleSheet(), before);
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
