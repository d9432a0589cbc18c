/* Cells of the channel table and the custom view written through the
 * gate: every target the device did not take is marked and counted, a
 * write that got no answer looks its own and is said once its system is
 * shown lost, and a target another client changed is not written over. */
#include "write_gate_fixture.h"

#include "KORUHVDeviceCall.h"
#include "ShellGlobals.h"

// A write to several cells (absolute or as an offset) marks every other
// target the device did not take (refused, unanswered, not tried after the
// first silence) as it marks one an offset leaves, and the table's notice
// counts them all.
TEST_F(WriteGate, EveryTargetOfSeveralCellsNotTakenIsMarkedAndCounted)
{
    QCustomTableWidget *table = channelTable();
    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate());
    ASSERT_TRUE(delegate);
    const int col = column(table, "V0Set");
    ASSERT_GE(col, 0);
    const struct {
        Case c;
        bool offset;
        const char *counted; // the notice's line for the other two targets
        const char *mark;    // in each other target's mark
    } cases[] = {
        {Case::Refused, false, "2 cell(s): refused by the device", "refused by the device"},
        {Case::NoAnswer, false, "2 cell(s): not tried: Crate did not answer an earlier write", "not tried"},
        {Case::Refused, true, "2 cell(s): refused by the device", "refused by the device"},
        {Case::NoAnswer, true, "2 cell(s): not tried: Crate did not answer an earlier write", "not tried"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(caseName(c.c)) + (c.offset ? ", offset" : ""));
        fakehv::System &device = fakehv::system(handle);
        setCodes(v0Sets(), c.c == Case::Refused ? 5 : 4);
        device.writeFailure = c.c == Case::Refused ? KORUHV_WRITE_REFUSED : KORUHV_WRITE_NO_ANSWER;
        editCells(table, {0, 1, 2}, c.offset ? QStringLiteral("5") : fresh(), c.c, c.offset);
        const QString notice = table->multiCellNotice();
        EXPECT_TRUE(notice.contains(QLatin1String("2 of the 3 selected cells"))) << notice;
        EXPECT_TRUE(notice.contains(QLatin1String(c.counted))) << notice;
        if (c.c == Case::NoAnswer) {
            EXPECT_FALSE(notice.contains(QLatin1String("refused"))) << notice;
        }
        for (int row : {1, 2}) {
            const QString mark = delegate->droppedInputAt(table->model()->index(row, col));
            EXPECT_TRUE(mark.contains(QLatin1String(c.mark))) << row << ": " << mark;
        }
        setCodes(v0Sets(), 0);
        device.writeFailure = KORUHV_WRITE_NO_CAUSE;
        KORUHVWriteGate::readBackNow(handle);
        if (QWidget *focus = QApplication::focusWidget())
            focus->clearFocus();
        QCoreApplication::processEvents();
    }
}

// A cell write left unanswered while the crate stops: the device may take it
// yet, so the cell never looks refused, and once the crate is shown lost
// (its table disabled, the cell's tip out of reach) the loss box and the
// status bar still say which write may take effect.
TEST_F(WriteGate, AnUnansweredCellLooksItsOwnAndIsSaidOnceTheSystemIsShownLost)
{
    QCustomTableWidget *table = channelTable();
    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate());
    ASSERT_TRUE(delegate);
    const int col = column(table, "V0Set");
    ASSERT_GE(col, 0);
    fakehv::System &device = fakehv::system(handle);
    setCodes(v0Sets(), 4);
    device.writeFailure = KORUHV_WRITE_NO_ANSWER;
    const QString said = editCells(table, {0}, QStringLiteral("777"), Case::NoAnswer);
    EXPECT_TRUE(said.contains(QLatin1String("may still take effect"))) << said;
    /* The operator leaves the cell: its editor goes, its mark stays. */
    table->setCurrentCell(1, col);
    QCoreApplication::processEvents();
    const QModelIndex cell = table->model()->index(0, col);
    ASSERT_TRUE(waitUntil([&] { return !delegate->droppedInputAt(cell).isEmpty(); }));
    EXPECT_TRUE(delegate->droppedInputAt(cell).contains(QLatin1String("may still take effect")))
        << delegate->droppedInputAt(cell).toStdString();
    EXPECT_TRUE(delegate->marksUnansweredAt(cell));

    /* The crate is shown lost, as its event stream ends. */
    koru_test::ModalAnswerer answer(koru_test::clickButton());
    window->emitSystemDisconnected(sys, 0, sys->getSerial());
    ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); }));
    const QString box = answer.seen().front().text;
    EXPECT_TRUE(box.contains(QLatin1String("is no longer connected"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QLatin1String("V0Set of Board00 / Chan000: 777 asked"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QLatin1String("may still take effect"))) << box.toStdString();
    EXPECT_FALSE(box.contains(QLatin1String("refused"))) << box.toStdString();
    EXPECT_FALSE(sys->getSystemSubwinWidget()->isEnabled())
        << "the premise: the lost crate's table is disabled";
    EXPECT_TRUE(sys->getSystemStatusBarWidget()->unansweredWritesText().contains(
        QLatin1String("may still take effect")));

    /* Still amber on the disabled table, never the refused red. */
    EXPECT_TRUE(delegate->marksUnansweredAt(cell));
    const QRect rect = table->visualRect(cell);
    const QImage image = table->viewport()->grab().toImage();
    EXPECT_TRUE(
        columnHasColour(image, rect.left() + 1, rect.top(), rect.bottom(), koruviews::unansweredColour()));
    EXPECT_FALSE(
        columnHasColour(image, rect.left() + 1, rect.top(), rect.bottom(), koruviews::refusedColour()));
    device.writeFailure = KORUHV_WRITE_NO_CAUSE;
    setCodes(v0Sets(), 0);
}

// Several cells: another client changes a selected cell other than the one
// typed in while the editor is open; the write to them all does not go over
// that change (it is marked and counted), and goes to the others.
TEST_F(WriteGate, SeveralCellsDoNotWriteOverATargetChangedWhileTheEditorWasOpen)
{
    QCustomTableWidget *table = channelTable();
    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate());
    ASSERT_TRUE(delegate);
    const int col = column(table, "V0Set");
    ASSERT_GE(col, 0);
    table->clearSelection();
    table->setCurrentCell(0, col);
    for (int r : {0, 1, 2})
        table->item(r, col)->setSelected(true);
    table->editItem(table->item(0, col));
    KORUHVWidgetItem *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        editor = table->viewport()->findChild<KORUHVWidgetItem *>(QString(), Qt::FindDirectChildrenOnly);
        return editor != nullptr;
    }));
    auto *spin = qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget());
    ASSERT_TRUE(spin);
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, "321");
    otherClientSets(channelParam(1, "V0Set"), 444.f);
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_FLOAT_EQ(deviceValue(channelParam(1, "V0Set")).toFloat(), 444.f) << "written over";
    EXPECT_FLOAT_EQ(deviceValue(channelParam(0, "V0Set")).toFloat(), 321.f);
    EXPECT_FLOAT_EQ(deviceValue(channelParam(2, "V0Set")).toFloat(), 321.f);
    const QString mark = delegate->droppedInputAt(table->model()->index(1, col));
    EXPECT_TRUE(mark.contains(QLatin1String("changed by the device meanwhile"))) << mark.toStdString();
    EXPECT_TRUE(table->multiCellNotice().contains(QLatin1String("1 of the 3 selected cells")))
        << table->multiCellNotice().toStdString();
}

// A channel written elsewhere (a group, the trip editor, a script) without
// an answer: its cell in the table shows the same amber mark until its
// value is read back.
TEST_F(WriteGate, ACellWrittenElsewhereWithoutAnAnswerLooksSoUntilReadBack)
{
    KORUHVNode *node = channelParam(1, "V0Set");
    fakehv::System &device = fakehv::system(handle);
    setCodes({node}, 4);
    device.writeFailure = KORUHV_WRITE_NO_ANSWER;
    EXPECT_FALSE(cellLooksUnanswered(node)) << "the premise: no mark before";
    KORUHVWriteAction action;
    EXPECT_TRUE(action.write(node, QVariant(555.f)).mayTakeEffect());
    EXPECT_TRUE(cellLooksUnanswered(node));
    setCodes({node}, 0);
    device.writeFailure = KORUHV_WRITE_NO_CAUSE;
    KORUHVWriteGate::readBackNow(handle);
    EXPECT_FALSE(cellLooksUnanswered(node)) << "read back: the device's value, no mark";
}

// Every device call's wait taking its event loop (a slow device): a value
// typed over several selected cells (absolute or as an offset, in the
// channel table and the custom view) or given to a group reaches every
// target, or each target not taken says so. The editor's own close, which
// the toolkit queues on Return and which runs during the first write's
// wait, must not end the action there.
TEST_F(WriteGate, SeveralCellsAreEachWrittenOrSaidWhenTheWaitsRunTheEventLoop)
{
    struct Path {
        const char *name;
        QCustomTableWidget *(*table)(WriteGate &); // null: the group
        bool offset;
    };
    const Path paths[] = {
        {"table", [](WriteGate &t) { return t.channelTable(); }, false},
        {"table, offset", [](WriteGate &t) { return t.channelTable(); }, true},
        {"custom view", [](WriteGate &t) { return t.customViewTable(); }, false},
        {"custom view, offset", [](WriteGate &t) { return t.customViewTable(); }, true},
        {"group", nullptr, false},
    };
    fakehv::System &device = fakehv::system(handle);
    /* The rack sends nothing here: not shown lost for its silence while
     * the slow walk lasts. The hooks go back however the test ends. */
    setRackSilenceForTest(koru_test::kHangGuardMs);
    struct Restore {
        ~Restore()
        {
            KORUHVDeviceCall::setQuietWaitForTest(20);
            setRackSilenceForTest(15000);
        }
    } restore;
    for (const Path &path : paths) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(path.name) + (refused ? ", refused" : ", taken"));
            QCustomTableWidget *table = path.table ? path.table(*this) : nullptr;
            if (path.table) {
                ASSERT_TRUE(table);
            }
            const QVector<KORUHVNode *> targets = v0Sets();
            QVector<float> expected;
            const QString typed = path.offset ? QStringLiteral("5") : fresh();
            for (KORUHVNode *n : targets)
                expected << (path.offset ? n->getNodeValue().KORUHVGetValue().toFloat() + 5.f
                                         : typed.toFloat());
            setCodes(targets, refused ? 5 : 0);
            device.writeFailure = refused ? KORUHV_WRITE_REFUSED : KORUHV_WRITE_NO_CAUSE;
            fakehv::clearCalls();

            KORUHVDeviceCall::setQuietWaitForTest(0);
            const QString said =
                table ? editCells(table, {0, 1, 2}, typed, Case::Refused, path.offset) : groupWrite(typed);
            QCoreApplication::processEvents();
            KORUHVDeviceCall::setQuietWaitForTest(20);

            EXPECT_EQ(fakehv::callsOf("KORUHV_SetChParam").size(), 3u) << "every target tried: " << said;
            for (int i = 0; i < targets.size(); ++i) {
                SCOPED_TRACE(i);
                if (!refused) {
                    EXPECT_FLOAT_EQ(deviceValue(targets[i]).toFloat(), expected[i]);
                    EXPECT_FLOAT_EQ(targets[i]->getNodeValue().KORUHVGetValue().toFloat(), expected[i]);
                } else if (table) {
                    /* Said by the edited cell's field while it is open, else
                     * by the cell's mark. */
                    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate());
                    ASSERT_TRUE(delegate);
                    const QString mark =
                        delegate->droppedInputAt(table->model()->index(i, column(table, "V0Set")));
                    EXPECT_TRUE(mark.contains(QLatin1String("refused")) ||
                                (i == 0 && said.contains(QLatin1String("refused"))))
                        << mark << " / " << said;
                }
            }
            if (refused && !table) {
                EXPECT_TRUE(said.contains(QLatin1String("Written to 0 of the 3 members"))) << said;
            }
            if (refused && table) {
                EXPECT_TRUE(table->multiCellNotice().contains(QLatin1String("refused by the device")))
                    << table->multiCellNotice();
            }

            /* The next case starts from what the device holds, nothing open
             * (a closed editor let go during a wait is freed here: the test
             * runs no event loop of its own). */
            setCodes(targets, 0);
            device.writeFailure = KORUHV_WRITE_NO_CAUSE;
            if (QWidget *focus = QApplication::focusWidget())
                focus->clearFocus();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (KORUHVNode *n : targets)
                n->setNodeValue(KORUHVNodeValue(deviceValue(n), QUALITY_GOOD, QDateTime::currentDateTime()));
            QCoreApplication::processEvents();
        }
    }
}
