/* Every way the window writes, through the same cases, in the real main
 * window over the fake wrapper: a refusal, a device that does not answer
 * (the write may still take effect: never said refused or not written,
 * nothing more sent to that system in the same action, and the window ends
 * up showing what the device holds once it answers again), a system shown
 * lost (nothing sent, said so), and another client's change under an open
 * field (nothing written over it). What is sent is read from the fake's
 * record of calls, what the device holds from its values. */
#include "write_gate_fixture.h"

namespace {

/* One way of writing: what it does, the wrapper function it calls, the
 * nodes it writes, and what the window said of it. */
struct Path {
    const char *name;
    const char *function;
    /* Sends to more than one item in one action. */
    bool several;
    /* Has a field whose shown value another client can change meanwhile. */
    bool showsValue;
    /* Writes the value (or does the command); Changed: another client
     * changes the value after the field shows it. Returns what was said. */
    std::function<QString(WriteGate &, Case)> run;
    /* The nodes it writes (read back after no answer); none for a command. */
    std::function<QVector<KORUHVNode *>(WriteGate &)> targets;
    /* Writes to the rack, not to the crate. */
    bool rack = false;
};

const std::vector<Path> &paths()
{
    static const std::vector<Path> all = {
        {"table cell", "KORUHV_SetChParam", false, true,
         [](WriteGate &t, Case c) { return t.editCells(t.channelTable(), {0}, t.fresh(), c); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.channelParam(0, "V0Set")}; }},
        {"multi-cell", "KORUHV_SetChParam", true, false,
         [](WriteGate &t, Case c) {
             return t.editCells(t.channelTable(), {0, 1, 2}, t.fresh(), c);
         },
         [](WriteGate &t) { return t.v0Sets(); }},
        {"offset", "KORUHV_SetChParam", true, false,
         [](WriteGate &t, Case c) {
             return t.editCells(t.channelTable(), {0, 1, 2}, QStringLiteral("5"), c, true);
         },
         [](WriteGate &t) { return t.v0Sets(); }},
        {"custom view", "KORUHV_SetChParam", false, true,
         [](WriteGate &t, Case c) {
             QCustomTableWidget *table = t.customViewTable();
             return table ? t.editCells(table, {0}, t.fresh(), c) : QStringLiteral("no custom view");
         },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.channelParam(0, "V0Set")}; }},
        {"Groups", "KORUHV_SetChParam", true, true,
         [](WriteGate &t, Case c) { return t.groupWrite(t.fresh(), c); },
         [](WriteGate &t) { return t.v0Sets(); }},
        {"board panel", "KORUHV_SetBdParam", false, true,
         [](WriteGate &t, Case c) { return t.boardField(t.fresh(), c); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.boardParam("VLim")}; }},
        {"system panel field", "KORUHV_SetSysProp", false, true,
         [](WriteGate &t, Case c) { return t.systemField(t.fresh(), c); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("SymbolicName")}; }},
        {"flag dialog", "KORUHV_SetSysProp", false, true,
         [](WriteGate &t, Case c) {
             size_t reads = 0;
             const QString said = t.flagDialog(c, &reads);
             if (c == Case::Lost) {
                 EXPECT_EQ(reads, 0u) << "nothing read from a system shown lost";
             }
             return said;
         },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("GenSignCfg")}; }},
        {"trip dialog", "KORUHV_SetChParam", true, true, [](WriteGate &t, Case c) { return t.tripLines(c); },
         [](WriteGate &t) {
             return QVector<KORUHVNode *>{t.channelParam(0, "TripInt"), t.channelParam(1, "TripInt")};
         }},
        {"fan", "KORUHV_SetSysProp", false, false, [](WriteGate &t, Case) { return t.fanSpeed(); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("HVFanSpeed")}; }},
        {"fan low speed (its flag first)", "KORUHV_SetSysProp", false, false,
         [](WriteGate &t, Case) { return t.lowFanSpeed(); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("LowFanEnable")}; }},
        {"KILL", "KORUHV_ExecComm", false, false,
         [](WriteGate &t, Case) { return t.panelCommand(&QSystemInformations::killClicked); },
         [](WriteGate &) { return QVector<KORUHVNode *>{}; }},
        {"CLEAR ALARM", "KORUHV_ExecComm", false, false,
         [](WriteGate &t, Case) { return t.panelCommand(&QSystemInformations::clearAlarmClicked); },
         [](WriteGate &) { return QVector<KORUHVNode *>{}; }},
        {"turn off all (the L2290's KILL)", "KORUHV_SetChParam", true, false,
         [](WriteGate &t, Case) { return t.panelCommand(&QSystemInformations::turnOffAllClicked); },
         [](WriteGate &t) {
             return QVector<KORUHVNode *>{t.channelParam(0, "Pw"), t.channelParam(1, "Pw"),
                                          t.channelParam(2, "Pw")};
         }},
        {"script", "KORUHV_SetChParam", true, false,
         [](WriteGate &t, Case) {
             return t.script(QStringLiteral("set V0Set 0{0,1,2} %1; wait 1; set V0Set 0{0} %2;")
                                 .arg(t.fresh(), t.fresh()));
         },
         [](WriteGate &t) { return t.v0Sets(); }},
        {"level switch (TECH INFO)", "KORUHV_SetSysProp", false, false,
         [](WriteGate &t, Case) { return t.levelSwitch(&QSystemInformations::techInfoClicked, false); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("OutputLevel")}; }},
        {"rack level switch (TECH INFO)", "KORUHV_SetSysProp", false, false,
         [](WriteGate &t, Case) { return t.levelSwitch(&QSystemInformations::techInfoP8080Clicked, true); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("Logic", true)}; }, true},
        {"48V PW", "KORUHV_SetSysProp", false, false, [](WriteGate &t, Case) { return t.pw48(); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("ACDCPwr", true)}; }, true},
        {"HW reset bit", "KORUHV_SetSysProp", false, false,
         [](WriteGate &t, Case) { return t.hvFlag(&QSystemInformations::resetHVClicked); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("RstRecFlag", true)}; }, true},
        {"HW recovery bit", "KORUHV_SetSysProp", false, false,
         [](WriteGate &t, Case) { return t.hvFlag(&QSystemInformations::recoveryHVClicked); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("RstRecFlag", true)}; }, true},
        {"48V I limit", "KORUHV_SetSysProp", false, true, [](WriteGate &t, Case c) { return t.acdcIlim(c); },
         [](WriteGate &t) { return QVector<KORUHVNode *>{t.property("ACDCIlim", true)}; }, true},
    };
    return all;
}

} // namespace

TEST_F(WriteGate, EveryPathGoesThroughTheOneRule)
{
    for (const Path &path : paths()) {
        for (Case c : {Case::Refused, Case::RefusedNegative, Case::NoAnswer, Case::Lost, Case::Changed}) {
            if (c == Case::Changed && !path.showsValue)
                continue;
            SCOPED_TRACE(std::string(path.name) + ", " + caseName(c));
            QSystemInterface *target = path.rack ? rackSys : sys;
            const int h = target->getSystemHandle();
            fakehv::System &device = fakehv::system(h);
            device.codes.clear();
            device.commandCodes.clear();
            device.writeFailure = KORUHV_WRITE_NO_CAUSE;
            const bool command = std::string(path.function) == "KORUHV_ExecComm";
            const QVector<KORUHVNode *> targets = path.targets(*this);
            const bool refusal = c == Case::Refused || c == Case::RefusedNegative;
            if (refusal || c == Case::NoAnswer) {
                const int code = c == Case::Refused ? 5 : c == Case::RefusedNegative ? -2 : 4;
                if (command)
                    device.commandCodes = {{"Kill", code}, {"ClearAlarm", code}};
                setCodes(targets, code);
                device.writeFailure = refusal ? KORUHV_WRITE_REFUSED : KORUHV_WRITE_NO_ANSWER;
            }
            if (c == Case::Lost)
                target->getSystemNode()->setConnectionStatus(CONN_KO); /* as the window shows a loss */
            QVector<QVariant> before;
            for (KORUHVNode *n : targets)
                before << n->getNodeValue().KORUHVGetValue();
            fakehv::clearCalls();

            QElapsedTimer took;
            took.start();
            const QString said = path.run(*this, c);
            const size_t sent = fakehv::callsOf(path.function).size();
            if (qEnvironmentVariableIsSet("KORU_GATE_TRACE"))
                std::fprintf(stderr, "%s, %s: %lld ms, sent %zu: %s\n", path.name, caseName(c),
                             static_cast<long long>(took.elapsed()), sent, qPrintable(said));
            EXPECT_FALSE(said.contains(QLatin1String("cannot be closed"))) << said;
            /* A switch of its own after a write without answer: marked amber. */
            if (c == Case::NoAnswer && std::string(path.name).rfind("level switch", 0) == 0) {
                EXPECT_TRUE(said.contains(QLatin1String("[switch: amber]"))) << said;
            }

            switch (c) {
            case Case::Refused:
            case Case::RefusedNegative:
                EXPECT_GE(sent, 1u);
                EXPECT_TRUE(said.contains(QLatin1String("refused")) ||
                            said.contains(QLatin1String("was not carried out")) ||
                            said.contains(QLatin1String("ERROR</b> - SET")))
                    << said;
                EXPECT_FALSE(said.contains(QLatin1String("may still take effect"))) << said;
                /* Whatever the sign of the device's status. */
                EXPECT_FALSE(said.contains(QLatin1String("not sent")) ||
                             said.contains(QLatin1String("does not fit")))
                    << said;
                for (int i = 0; i < targets.size(); ++i)
                    EXPECT_TRUE(sameValue(targets[i]->getNodeValue().KORUHVGetValue(), before[i]))
                        << "a refused write keeps the old value";
                break;
            case Case::NoAnswer: {
                EXPECT_EQ(sent, 1u) << "nothing more to a system that left a write of this action unanswered";
                EXPECT_TRUE(said.contains(QLatin1String("may still take effect"))) << said;
                EXPECT_FALSE(said.contains(QLatin1String("refused"))) << said;
                EXPECT_FALSE(said.contains(QLatin1String("ERROR</b> - SET"))) << said;
                EXPECT_FALSE(said.contains(QLatin1String("not carried out"))) << said;
                /* The system that is to answer is named. */
                if (said.contains(QLatin1String("answers again"))) {
                    EXPECT_TRUE(said.contains(target->getSysName() + QStringLiteral(" answers again")))
                        << said;
                }
                /* Said where a lost system's disabled table and panels cannot
                 * hide it, whichever path wrote. */
                QSystemStatusBar *bar = target->getSystemStatusBarWidget();
                EXPECT_TRUE(waitUntil([&] {
                    return bar->unansweredWritesText().contains(QLatin1String("may still take effect"));
                }));
                /* The device took the write after all; once the system answers
                 * again, the window shows what it holds. */
                device.commandCodes.clear();
                setCodes(targets, 0);
                if (!targets.isEmpty() && sent > 0) {
                    const fakehv::Call call = fakehv::callsOf(path.function).front();
                    KORUHVNode *first = nullptr;
                    for (KORUHVNode *n : targets)
                        if (fakehv::Param *p = deviceParam(n);
                            p && (n->getNodeType() != NODE_CHANNEL_PARAM ||
                                  call.list == std::vector<unsigned short>{n->getChIdx()}))
                            first = n;
                    if (!first)
                        first = targets.front();
                    if (fakehv::Param *p = deviceParam(first))
                        p->value = call.value;
                    else if (fakehv::SysProp *sp = deviceProp(first))
                        sp->value = call.value;
                    ASSERT_FALSE(call.value.bytes.empty());
                    EXPECT_FALSE(sameValue(first->getNodeValue().KORUHVGetValue(), deviceValue(first)))
                        << "the premise: the device took the write the window could not confirm";
                    EXPECT_GE(KORUHVWriteGate::readBacksPending(h), 1);
                    /* Its cell says it too, whichever path wrote. */
                    if (first->getNodeType() == NODE_CHANNEL_PARAM) {
                        EXPECT_TRUE(cellLooksUnanswered(first)) << qPrintable(first->getNodeName());
                    }
                    EXPECT_TRUE(bar->unansweredWritesTip().contains(first->getNodeName()))
                        << bar->unansweredWritesTip();
                    KORUHVWriteGate::systemAnswered(h);
                    EXPECT_TRUE(waitUntil([&] { return KORUHVWriteGate::readBacksPending(h) == 0; }));
                    EXPECT_TRUE(sameValue(first->getNodeValue().KORUHVGetValue(), deviceValue(first)))
                        << "shows " << first->getNodeValue().KORUHVGetValue().toString().toStdString()
                        << ", the device holds " << deviceValue(first).toString().toStdString();
                }
                KORUHVWriteGate::systemAnswered(h);
                EXPECT_TRUE(waitUntil([&] { return bar->unansweredWritesText().isEmpty(); }))
                    << "answered again: nothing left unanswered";
                break;
            }
            case Case::Lost:
                EXPECT_EQ(sent, 0u) << "nothing to a system shown lost";
                EXPECT_TRUE(said.contains(QLatin1String("is shown lost"))) << said;
                target->getSystemNode()->setConnectionStatus(CONN_OK);
                break;
            case Case::Changed:
                EXPECT_EQ(sent, 0u) << "nothing written over another client's change";
                /* The gate's own words, or the dialogs' account of the change. */
                EXPECT_TRUE(said.contains(QLatin1String("changed")) ||
                            said.contains(QLatin1String("Changed by another client")))
                    << said;
                EXPECT_FLOAT_EQ(deviceValue(targets.front()).toFloat(), 444.f);
                break;
            }
            /* The next case starts from values the device holds, with no
             * field open. */
            if (QWidget *focus = QApplication::focusWidget())
                focus->clearFocus();
            QCoreApplication::processEvents();
            setCodes(targets, 0);
            device.commandCodes.clear();
            for (KORUHVNode *n : targets) {
                if (qEnvironmentVariableIsSet("KORU_GATE_TRACE"))
                    std::fprintf(stderr, "  %s shows %s, device %s\n", qPrintable(n->getNodeName()),
                                 qPrintable(n->getNodeValue().KORUHVGetValue().toString()),
                                 qPrintable(deviceValue(n).toString()));
                if (!sameValue(n->getNodeValue().KORUHVGetValue(), deviceValue(n)))
                    n->setNodeValue(
                        KORUHVNodeValue(deviceValue(n), QUALITY_GOOD, QDateTime::currentDateTime()));
                if (n->getNodeType() != NODE_CHANNEL_PARAM)
                    target->updateValueForNodeInWidget(n); /* as the next event shows it */
            }
            QCoreApplication::processEvents();
        }
    }
}

/* A technical-information dialog left open while its system is shown lost:
 * its NIM/TTL switch hears the loss at once (disabled, grey, its tip says
 * why), the crate's and the rack's alike. */
TEST_F(WriteGate, AnOpenNimTtlSwitchHearsItsSystemsLoss)
{
    struct Case {
        const char *what;
        void (QSystemInformations::*open)();
        bool ofRack;
    };
    for (const Case &c : {Case{"crate", &QSystemInformations::techInfoClicked, false},
                          Case{"rack", &QSystemInformations::techInfoP8080Clicked, true}}) {
        SCOPED_TRACE(c.what);
        QSystemInterface *target = c.ofRack ? rackSys : sys;
        bool before = false, after = true;
        QString tip;
        auto reached = koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                auto *sw = d->findChild<QAbstractButton *>(QStringLiteral("levelSwitch"));
                if (!sw)
                    return;
                before = sw->isEnabled();
                koru_test::ModalAnswerer box(koru_test::clickButton());
                window->handleSystemDisconnected(target, 0, target->getSerial());
                after = sw->isEnabled();
                tip = sw->toolTip();
            },
            koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
        (target->getSystemInfoWidget()->*c.open)();
        ASSERT_TRUE(*reached);
        EXPECT_TRUE(before) << "the premise: a live system's switch takes clicks";
        EXPECT_FALSE(after) << "the open dialog's switch still takes clicks on a system shown lost";
        EXPECT_TRUE(tip.contains(QLatin1String("shown lost"))) << tip.toStdString();
    }
}
