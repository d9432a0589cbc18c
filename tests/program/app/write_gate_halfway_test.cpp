/* An action of several writes whose system stops after taking the first:
 * the window shows the system lost while that write still waits, and the
 * action's other writes are never sent. Each is said, wherever the action
 * came from: the loss box lists them with the unanswered first write, and
 * the write gate keeps them listed once the action ended. */
#include "write_gate_fixture.h"

#include <QThread>

#include <atomic>

namespace {

struct Halfway {
    const char *name;
    const char *param;
    /* What the operator does: writes the same parameter of channels 0, 1
     * and 2, in that order; the answerer answers its boxes and dialogs. */
    void (*act)(WriteGate &, koru_test::ModalAnswerer &);
};

void tableWrite(WriteGate &t, QCustomTableWidget *table, bool offset)
{
    ASSERT_TRUE(table);
    t.editCells(table, {0, 1, 2}, offset ? QStringLiteral("5") : t.fresh(), Case::NoAnswer, offset);
}

/* The trip editor, opened from the table as the operator opens it (the
 * window closes it when a system is lost): line 1 on each channel, then
 * Apply, or OK. */
void tripEditor(WriteGate &t, koru_test::ModalAnswerer &answer, bool ok)
{
    bool reached = false;
    {
        answer.then([&](QWidget *w) {
            auto *dialog = qobject_cast<QTripHandlingDialog *>(w);
            if (!dialog) {
                koru_test::rejectModal()(w);
                return;
            }
            reached = true;
            QPointer<QTripHandlingDialog> open(dialog);
            QTableWidget *table = dialog->boardTables().value(0);
            for (int ch : {0, 1, 2}) {
                for (QPushButton *b : dialog->findChildren<QPushButton *>(QStringLiteral("colorButt")))
                    if (b->property("line").toInt() == 1)
                        b->click();
                emit table->itemClicked(table->item(ch, 0));
            }
            /* Clicked once the answerer's look is over: its next look
             * answers the loss box that comes up during the write. */
            QTimer::singleShot(0, dialog, [open, ok] {
                open->getButtonBox()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Apply)->click();
                if (open && open->isVisible())
                    open->reject();
            });
        });
        t.sys->getSystemSubwinWidget()->handleCreateDialogForTripHandling(0);
    }
    EXPECT_TRUE(reached) << "the premise: the trip editor opened";
}

const Halfway halfwayCases[] = {
    {"ChannelTable", "V0Set",
     [](WriteGate &t, koru_test::ModalAnswerer &) { tableWrite(t, t.channelTable(), false); }},
    {"ChannelTableOffset", "V0Set",
     [](WriteGate &t, koru_test::ModalAnswerer &) { tableWrite(t, t.channelTable(), true); }},
    {"CustomView", "V0Set",
     [](WriteGate &t, koru_test::ModalAnswerer &) { tableWrite(t, t.customViewTable(), false); }},
    {"GroupValue", "V0Set", [](WriteGate &t, koru_test::ModalAnswerer &) { t.groupWrite(t.fresh()); }},
    {"TripEditorApply", "TripInt",
     [](WriteGate &t, koru_test::ModalAnswerer &a) { tripEditor(t, a, false); }},
    {"TripEditorOk", "TripInt", [](WriteGate &t, koru_test::ModalAnswerer &a) { tripEditor(t, a, true); }},
    {"ScriptLine", "V0Set",
     [](WriteGate &t, koru_test::ModalAnswerer &) {
         t.script(QStringLiteral("set V0Set 0{0,1,2} %1; set V0Set 0{0} 7;").arg(t.fresh()));
     }},
};

class WriteGateHalfway : public WriteGate, public ::testing::WithParamInterface<Halfway> {};

TEST_P(WriteGateHalfway, TheWritesNeverSentAreSaidAndNothingMoreGoes)
{
    const Halfway &c = GetParam();
    QVector<KORUHVNode *> targets;
    for (int ch : {0, 1, 2})
        targets << channelParam(ch, c.param);
    fakehv::System &device = fakehv::system(handle);
    setCodes(targets, 4);
    device.writeFailure = KORUHV_WRITE_NO_ANSWER;
    fakehv::clearCalls();

    /* The crate stops right after taking the first write: the window shows
     * it lost (its event stream ended) while that write waits. */
    std::atomic<bool> fired{false}, shown{false};
    QPointer<MainWindow> w(window);
    QSystemInterface *crate = sys;
    fakehv::setBeforeChannelWrite([&] {
        if (fired.exchange(true))
            return;
        QMetaObject::invokeMethod(
            w.data(),
            [&, w, crate] {
                if (w)
                    w->emitSystemDisconnected(crate, 0, crate->getSerial());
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
    koru_test::ModalAnswerer answer(koru_test::clickButton());
    c.act(*this, answer);
    ASSERT_TRUE(shown.load()) << "the premise: the loss came while the first write waited";

    EXPECT_EQ(fakehv::callsOf("KORUHV_SetChParam").size(), 1u) << "nothing more to a system shown lost";
    QString box;
    for (const auto &s : answer.seen())
        if (s.text.contains(QLatin1String("is no longer connected")))
            box = s.text;
    ASSERT_FALSE(box.isEmpty()) << "no loss box";
    const auto lineOf = [](const QString &text, const QString &start) {
        const int at = text.indexOf(start);
        return at < 0 ? QString() : text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at);
    };
    const QString first = lineOf(box, KORUHVWriteGate::targetName(targets[0]) + QLatin1Char(':'));
    EXPECT_TRUE(first.contains(QLatin1String("still waiting for the answer"))) << box;
    EXPECT_TRUE(box.contains(QLatin1String("may still take effect"))) << box;
    ASSERT_TRUE(box.contains(QLatin1String("never sent"))) << box;
    const QString kept = KORUHVWriteGate::skippedWrites(handle).join(QLatin1Char('\n'));
    /* The first write was sent and waits: it is never said as not written. */
    const QString firstWhere = KORUHVWriteGate::targetName(targets[0]) + QLatin1Char(':');
    EXPECT_TRUE(lineOf(kept, firstWhere).isEmpty()) << "the write that waits is said as never sent:\n"
                                                    << kept;
    EXPECT_FALSE(lineOf(box, firstWhere).contains(QLatin1String("not written"))) << box;
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        const QString where = KORUHVWriteGate::targetName(targets[i]) + QLatin1Char(':');
        EXPECT_TRUE(lineOf(box, where).contains(QLatin1String("not written: Crate is shown lost")))
            << where << " in the loss box:\n"
            << box;
        EXPECT_TRUE(lineOf(kept, where).contains(QLatin1String("not written: Crate is shown lost")))
            << where << " among the writes never sent, once the action ended:\n"
            << kept;
    }
    device.writeFailure = KORUHV_WRITE_NO_CAUSE;
    setCodes(targets, 0);
}

/* The same actions, the system still shown live when its first write got
 * no answer (a slow device): the writes the action then kept back are said
 * at once, whatever closed the dialog that wrote: the system's status bar
 * lists them with why, and their cells are marked. */
TEST_P(WriteGateHalfway, AfterASilenceTheWritesNeverSentAreSaidAtOnce)
{
    const Halfway &c = GetParam();
    QVector<KORUHVNode *> targets;
    for (int ch : {0, 1, 2})
        targets << channelParam(ch, c.param);
    fakehv::System &device = fakehv::system(handle);
    setCodes(targets, 4);
    device.writeFailure = KORUHV_WRITE_NO_ANSWER;
    fakehv::clearCalls();
    koru_test::ModalAnswerer answer(koru_test::clickButton());
    c.act(*this, answer);

    EXPECT_EQ(fakehv::callsOf("KORUHV_SetChParam").size(), 1u) << "nothing more to a silent system";
    EXPECT_FALSE(KORUHVWriteGate::isShownLost(handle)) << "the premise: the system is still shown live";
    QSystemStatusBar *bar = sys->getSystemStatusBarWidget();
    ASSERT_TRUE(bar);
    const auto tipLine = [bar](KORUHVNode *n) {
        const QString tip = bar->unansweredWritesTip(),
                      where = KORUHVWriteGate::targetName(n) + QLatin1Char(':');
        const int at = tip.indexOf(where);
        return at < 0 ? QString() : tip.mid(at, tip.indexOf(QLatin1Char('\n'), at) - at);
    };
    EXPECT_TRUE(waitUntil([&] { return tipLine(targets[2]).contains(QLatin1String("not tried")); }))
        << bar->unansweredWritesTip().toStdString();
    EXPECT_TRUE(bar->unansweredWritesText().contains(QLatin1String("2 write(s) never sent")))
        << bar->unansweredWritesText().toStdString();
    EXPECT_TRUE(tipLine(targets[0]).contains(QLatin1String("asked"))) << "the unanswered write";
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(tipLine(targets[i]).contains(QLatin1String("not tried: Crate did not answer")))
            << bar->unansweredWritesTip().toStdString();
        EXPECT_TRUE(cellDrawn(targets[i], koruviews::refusedColour())) << "the cell of a write never sent";
    }
    device.writeFailure = KORUHV_WRITE_NO_CAUSE;
    setCodes(targets, 0);
}

INSTANTIATE_TEST_SUITE_P(SeveralWrites, WriteGateHalfway, ::testing::ValuesIn(halfwayCases),
                         [](const ::testing::TestParamInfo<Halfway> &info) { return info.param.name; });

} // namespace
