/* A cell editor across a loss, in the order the real program meets it:
 * the operator's write is sent and waits (a stopped device answers
 * nothing), and during that wait the window shows the system lost, which
 * disables the system's views and takes the keys from the field. From the
 * send the field says that it waits for an answer; from the loss it shows
 * the device's last known value in the lost look, still marked as a write
 * that may take effect, never as one not written; typed text that was
 * refused gives way to that value too. */
#include "write_gate_fixture.h"

#include <QThread>

#include <atomic>

namespace {

struct Across {
    const char *name;
    QCustomTableWidget *(*table)(WriteGate &);
    /* What the operator typed: a value written, or one refused (out of
     * the parameter's limits), which writes nothing. */
    const char *typed;
    bool sent;
};

const Across acrossCases[] = {
    {"ChannelTableWrite", [](WriteGate &t) { return t.channelTable(); }, "444", true},
    {"CustomViewWrite", [](WriteGate &t) { return t.customViewTable(); }, "444", true},
    {"ChannelTableRefusedText", [](WriteGate &t) { return t.channelTable(); }, "3333", false},
    {"CustomViewRefusedText", [](WriteGate &t) { return t.customViewTable(); }, "3333", false},
};

/* What the field shows at one moment. */
struct FieldSeen {
    bool present = false;
    QString text, tip;
    bool waitingMark = false, refusedMark = false, grey = false, takesInput = true;
};

FieldSeen seeField(QCustomTableWidget *table)
{
    FieldSeen s;
    auto *editor =
        table ? table->viewport()->findChild<KORUHVWidgetItem *>(QString(), Qt::FindDirectChildrenOnly)
              : nullptr;
    auto *spin = editor ? qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget()) : nullptr;
    if (!spin)
        return s;
    s.present = true;
    s.text = spin->text().trimmed();
    s.tip = spin->toolTip() + QLatin1Char('\n') + editor->toolTip();
    s.waitingMark = editor->showsUnansweredWrite();
    s.refusedMark = editor->isInputRefused() && !editor->showsUnansweredWrite();
    s.grey = spin->styleSheet().contains(QLatin1String("#8c8c8c"));
    s.takesInput = !spin->isReadOnly() && spin->isEnabled();
    return s;
}

class WaitingLook : public WriteGate, public ::testing::WithParamInterface<Across> {};

TEST_P(WaitingLook, TheFieldShowsTheWaitAndThenTheLostLookNeverANotWritten)
{
    const Across &c = GetParam();
    QCustomTableWidget *table = c.table(*this);
    ASSERT_TRUE(table);
    KORUHVNode *node = channelParam(0, "V0Set");
    const QString lastKnown = QString::number(node->getNodeValue().KORUHVGetValue().toFloat(), 'f', 0);
    fakehv::System &device = fakehv::system(handle);
    setCodes({node}, 4);
    device.writeFailure = KORUHV_WRITE_NO_ANSWER;
    fakehv::clearCalls();

    QPointer<MainWindow> w(window);
    QSystemInterface *crate = sys;
    FieldSeen atSend, atLoss, after;
    koru_test::ModalAnswerer answer(koru_test::clickButton());
    /* The loss box: what the field shows while it is up. */
    answer.then([&](QWidget *box) {
        atLoss = seeField(table);
        koru_test::clickButton()(box);
    });
    const auto loseCrate = [w, crate] {
        if (w)
            w->emitSystemDisconnected(crate, 0, crate->getSerial());
    };
    std::atomic<bool> shown{false};
    fakehv::setBeforeChannelWrite([&] {
        /* The write is sent: the window, waiting for it, sees the field
         * first, then the loss. */
        QMetaObject::invokeMethod(
            w.data(), [&] { atSend = seeField(table); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            w.data(),
            [&, loseCrate] {
                loseCrate();
                shown = true;
            },
            Qt::QueuedConnection);
        QElapsedTimer bound;
        bound.start();
        while (!shown && bound.elapsed() < koru_test::kHangGuardMs)
            QThread::msleep(5);
    });
    struct Unhook {
        ~Unhook() { fakehv::setBeforeChannelWrite({}); }
    } unhook;
    editCells(table, {0}, QString::fromLatin1(c.typed), Case::NoAnswer);
    if (!c.sent) {
        ASSERT_TRUE(seeField(table).refusedMark) << "the premise: the typed text is refused";
        loseCrate();
    }
    after = seeField(table);
    device.writeFailure = KORUHV_WRITE_NO_CAUSE;
    setCodes({node}, 0);

    EXPECT_EQ(fakehv::callsOf("KORUHV_SetChParam").size(), c.sent ? 1u : 0u);
    if (c.sent) {
        ASSERT_TRUE(atSend.present) << "no field at the send";
        EXPECT_TRUE(atSend.waitingMark) << "the write waits without a mark:\n" << atSend.tip;
        EXPECT_FALSE(atSend.tip.contains(QLatin1String("not written"))) << atSend.tip;
    }
    for (const auto &[when, seen] :
         {std::pair{"while the loss box is up", atLoss}, {"after the write", after}}) {
        SCOPED_TRACE(when);
        if (!c.sent && std::string(when) != "after the write")
            continue;
        ASSERT_TRUE(seen.present) << "no field";
        EXPECT_FALSE(seen.tip.contains(QLatin1String("not written"))) << seen.tip;
        EXPECT_FALSE(seen.refusedMark) << seen.tip;
        EXPECT_EQ(seen.text, lastKnown) << "the field shows what was typed, not the device's last value";
        EXPECT_TRUE(seen.grey) << "the field is not in the lost look";
        EXPECT_FALSE(seen.takesInput);
        EXPECT_EQ(seen.waitingMark, c.sent) << seen.tip;
        if (c.sent) {
            EXPECT_TRUE(seen.tip.contains(QLatin1String("may still take effect"))) << seen.tip;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AcrossALoss, WaitingLook, ::testing::ValuesIn(acrossCases),
                         [](const ::testing::TestParamInfo<Across> &info) { return info.param.name; });

} // namespace
