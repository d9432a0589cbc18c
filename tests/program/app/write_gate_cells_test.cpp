/* Cells of the channel table and the custom view written through the
 * gate: every target the device did not take is marked and counted, a
 * write that got no answer looks its own and is said once its system is
 * shown lost, and a target another client changed is not written over. */
#include "write_gate_fixture.h"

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
