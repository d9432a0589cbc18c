// The program's input widgets, the clickable label and the on/off switch,
// driven by keys and mouse as the operator does.
#include "KORUHVLostLook.h"
#include "KORUHVSwitch.h"
#include "QCustomComboBox.h"
#include "QCustomDoubleSpinBox.h"
#include "QCustomLabel.h"
#include "QCustomLineEdit.h"
#include "QCustomSpinBox.h"

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Expected style sheet of a panel line edit once a key has been typed into it.
const QString editingSheet = "background:#383838; border: 2px solid #98bd40; color: #bfff27;";

// One key press, whether the edit is set as a table cell's child, and whether the edit accepts the
// press.
struct KeyCase {
    Qt::Key key;
    bool tableChild;
    bool accepted; // reaches the base (and is accepted there)
};

TEST(LineEdit, KeysByMode)
{
    // In a table the arrows and the comma are left unaccepted, so Qt would offer them to the
    // parent table. Outside a table Left is accepted, but the comma is still refused. A letter is
    // accepted in both modes.
    const KeyCase cases[] = {
        {Qt::Key_Left, true, false}, {Qt::Key_Down, true, false},   {Qt::Key_Comma, true, false},
        {Qt::Key_Left, false, true}, {Qt::Key_Comma, false, false}, {Qt::Key_A, true, true},
    };
    for (const KeyCase &c : cases) {
        // A new edit for each case, so one case's table mode cannot carry over into the next.
        QCustomLineEdit edit(true, nullptr);
        if (c.tableChild)
            edit.setIsTableWidgetChild();
        edit.setText("ab");
        // Only the printable keys carry text, since the text, not the key code, is what a line
        // edit inserts; the arrows carry none.
        QKeyEvent ev(QEvent::KeyPress, c.key, Qt::NoModifier,
                     c.key == Qt::Key_Comma ? ","
                     : c.key == Qt::Key_A   ? "a"
                                            : "");
        QApplication::sendEvent(&edit, &ev);
        EXPECT_EQ(ev.isAccepted(), c.accepted) << c.key << " table " << c.tableChild;
        // Checked in every case, including the accepted ones.
        EXPECT_FALSE(edit.text().contains(',')) << "a comma is never inserted";
    }
}

TEST(SpinBoxes, CommaRefusedAndDotIsTheSeparator)
{
    // The German locale's decimal separator is a comma, so this is the case where a comma would be
    // taken. The C locale is restored below so that later tests keep their default.
    QLocale::setDefault(QLocale(QLocale::German));
    QCustomDoubleSpinBox d(false, nullptr);
    d.setDecimals(2);
    d.setRange(-100, 100);
    d.show();
    // Selecting all makes the typed text replace the current value instead of adding to it.
    d.selectAll();
    QTest::keyClicks(&d, "1,5");
    EXPECT_FALSE(d.text().contains(','));
    d.selectAll();
    QTest::keyClicks(&d, "2.25");
    EXPECT_DOUBLE_EQ(d.value(), 2.25);
    EXPECT_EQ(d.text(), "2.25");
    QLocale::setDefault(QLocale::c());

    QCustomSpinBox s(false, nullptr);
    s.setIsTableWidgetChild();
    // In table mode the Up key is left for the table and does not step the value.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    s.setValue(3);
    QApplication::sendEvent(&s, &up);
    EXPECT_EQ(s.value(), 3) << "arrows stay with the table";
    EXPECT_FALSE(up.isAccepted());
}

// Typed and not confirmed: when the focus leaves for another window (a box
// that shows by itself, a popup) the text stays as typed; when it leaves
// for good the spin box shows its value's text, as it always did.
TEST(SpinBoxes, TypedTextStaysAsTypedWhileTheFocusIsInAnotherWindow)
{
    // A focus loss to another window or a popup keeps the typed text; a Tab away shows the value's
    // text again.
    const struct {
        Qt::FocusReason reason;
        bool staysTyped;
    } reasons[] = {
        {Qt::ActiveWindowFocusReason, true}, {Qt::PopupFocusReason, true}, {Qt::TabFocusReason, false}};
    for (const auto &r : reasons) {
        QCustomDoubleSpinBox d(false, nullptr);
        d.setDecimals(1);
        d.setRange(-10000, 10000);
        QCustomSpinBox i(false, nullptr);
        i.setRange(-10000, 10000);
        const struct {
            QAbstractSpinBox *spin;
            const char *typed;
            const char *valueText;
        } fields[] = {{&d, "4321", "4321.0"}, {&i, "0042", "42"}};
        for (const auto &f : fields) {
            SCOPED_TRACE(std::string(f.typed) + " reason " + std::to_string(int(r.reason)));
            f.spin->show();
            f.spin->selectAll();
            QTest::keyClicks(f.spin, f.typed);
            // The assertion ends the whole test if typing did not land, so the focus check never
            // runs on stale text.
            ASSERT_EQ(f.spin->text(), QLatin1String(f.typed));
            // The focus-out is sent directly, so the widget never really loses the focus; only the
            // event's reason differs between cases.
            QFocusEvent out(QEvent::FocusOut, r.reason);
            QApplication::sendEvent(f.spin, &out);
            EXPECT_EQ(f.spin->text(), QLatin1String(r.staysTyped ? f.typed : f.valueText));
        }
    }
}

TEST(InputWidgets, StyleByMode)
{
    // Three edits that differ only in mode; the dialog edit is given its own sheet before typing.
    QCustomLineEdit panel(false, nullptr), dialog(false, nullptr), cell(false, nullptr);
    dialog.setIsDialogChild();
    dialog.setStyleSheet("x:y;");
    cell.setIsTableWidgetChild();
    for (QCustomLineEdit *e : {&panel, &dialog, &cell}) {
        QTest::keyClick(e, Qt::Key_A);
    }
    EXPECT_EQ(panel.styleSheet(), editingSheet);
    EXPECT_EQ(dialog.styleSheet(), "x:y;") << "a dialog field keeps its look";
    EXPECT_EQ(cell.styleSheet(), "background:transparent;");
    // After the focus leaves, the dialog edit's sheet is empty, not its earlier "x:y;".
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&dialog, &out);
    EXPECT_EQ(dialog.styleSheet(), "") << "rest style sheet after losing the focus";

    QCustomSpinBox ro(false, nullptr);
    ro.setReadOnly(true);
    ro.show();
    // A click on a read-only spin box must not switch it to the editing look.
    QTest::mouseClick(&ro, Qt::LeftButton);
    EXPECT_EQ(ro.styleSheet(), "") << "a read-only field keeps its look";
}

// The grey of a value that is not live, over every kind of sheet a field
// has: drawn grey (the sheet parses, its colour loses), and the field's own
// sheet given back once live. A sheet of rules (a button's looks per state,
// a text colour of its own among them) took the grey as bare declarations,
// which Qt refused whole: the field lost its look and was not grey.
TEST(GreyLook, EverySheetTurnsGreyAndGetsItsOwnBack)
{
    // Static so that a lambda with no captures can collect the messages and still convert to a
    // QtMessageHandler. It is cleared first because its contents outlive each run.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { warnings << text; });
    // No sheet; bare declarations; rule sets where only the disabled state has a colour; and rule
    // sets whose enabled state has its own text colour.
    const char *const sheets[] = {
        "",
        "color: #bfff27; background: #383838;",
        "QPushButton:enabled { border: 1px solid lightgrey; background: #7fec2f; } "
        "QPushButton:disabled { background: grey; color: black; }",
        "QPushButton:enabled { color: #bfff27; background: #747474; } "
        "QPushButton:disabled { color: black; }",
    };
    for (const char *own : sheets) {
        SCOPED_TRACE(own);
        QPushButton button(QStringLiteral("KILL"));
        button.setStyleSheet(QLatin1String(own));
        button.show();
        KORUHVGreyValueLook(&button, true);
        // Polishing applies the style sheet to the palette before the palette is read.
        button.ensurePolished();
        EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor(0x8c, 0x8c, 0x8c));
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        // Grey is applied a second time before removal, and the restore must still give back the
        // exact original sheet.
        KORUHVGreyValueLook(&button, true);
        KORUHVGreyValueLook(&button, false);
        EXPECT_EQ(button.styleSheet(), QLatin1String(own));
        warnings.clear();
    }
    // Restores the handler that was installed before this test.
    qInstallMessageHandler(before);
}

TEST(ComboBox, SpaceWrapsInTableAndWheelNeverChanges)
{
    QCustomComboBox combo;
    combo.addItems({"a", "b", "c"});
    combo.setCurrentIndex(2);
    combo.setIsTableWidgetChild();
    EXPECT_EQ(combo.objectName(), "tableWidgetChild");
    // Space steps forward through the items and wraps: index 2 goes to 0, then 0 goes to 1.
    QTest::keyClick(&combo, Qt::Key_Space);
    EXPECT_EQ(combo.currentIndex(), 0);
    QTest::keyClick(&combo, Qt::Key_Space);
    EXPECT_EQ(combo.currentIndex(), 1);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&combo, &left);
    EXPECT_FALSE(left.isAccepted());

    // An angle delta of -120 is one notch down; the index must stay 1 and the event must be left
    // for the parent.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&combo, &wheel);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_FALSE(wheel.isAccepted());
}

TEST(ComboBox, ClearTextOnlyInTable)
{
    QCustomComboBox cell, panel;
    for (QCustomComboBox *c : {&cell, &panel}) {
        c->addItems({"On", "Off"});
        c->setCurrentIndex(1);
        c->setAlignmentRight();
    }
    cell.setIsTableWidgetChild();
    // The cell's displayed text is emptied but its current index stays 1; the panel combo ignores
    // the call.
    cell.clearComboCurrentText();
    panel.clearComboCurrentText();
    EXPECT_EQ(cell.lineEdit()->text(), "");
    EXPECT_EQ(cell.currentIndex(), 1);
    EXPECT_EQ(panel.lineEdit()->text(), "Off");
    EXPECT_TRUE(cell.lineEdit()->isReadOnly());
    EXPECT_EQ(cell.itemData(0, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight));
}

TEST(Label, ClickIsLeftPressThenRelease)
{
    QCustomLabel label;
    label.resize(40, 20);
    label.show();
    QSignalSpy spy(&label, &QCustomLabel::clicked);
    QTest::mouseClick(&label, Qt::RightButton);
    EXPECT_EQ(spy.count(), 0);
    // Press, then focus loss, then release: a press that loses the focus in between emits nothing.
    QTest::mousePress(&label, Qt::LeftButton);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&label, &out);
    QTest::mouseRelease(&label, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 0);
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
}

// Expected switch layout for a size and state: the track, the knob, the text box and the font
// pixel size.
struct GeometryCase {
    int w, h;
    bool checked;
    QRect track, knob, text;
    int font;
};

TEST(Switch, GeometryTable)
{
    const GeometryCase cases[] = {
        {120, 30, true, QRect(2, 2, 116, 26), QRect(94, 4, 22, 22), QRect(QPoint(4, 4), QPoint(89, 25)), 15},
        {100, 60, false, QRect(2, 2, 96, 46), QRect(4, 4, 42, 42), QRect(QPoint(50, 4), QPoint(95, 45)), 25},
    };
    for (const GeometryCase &c : cases) {
        const KORUHVSwitchGeometry g = KORUHVSwitchGeometryFor(c.w, c.h, c.checked);
        EXPECT_EQ(g.track, c.track);
        EXPECT_EQ(g.knob, c.knob);
        EXPECT_EQ(g.textBox, c.text);
        EXPECT_EQ(g.fontPixelSize, c.font);
    }
}

TEST(Switch, PaintsItsColoursAndFollowsClicks)
{
    KORUHVSwitch sw("ON", "OFF", 1, nullptr);
    sw.resize(120, 30);
    EXPECT_EQ(sw.minimumSize(), QSize(60, 30));
    QImage off = sw.grab().toImage();
    // The point (8,8) is inside the knob while off, and (110,24) is on the track's far end. After
    // a click the knob is sampled at (100,10) and the track at (6,24).
    EXPECT_EQ(off.pixelColor(8, 8), QColor(88, 88, 88)) << "knob fill, off";
    EXPECT_EQ(off.pixelColor(110, 24), QColor(205, 205, 205)) << "track fill, off";
    QSignalSpy clicked(&sw, &QAbstractButton::clicked);
    sw.show();
    QTest::mouseClick(&sw, Qt::LeftButton);
    EXPECT_EQ(sw.getCurrentString(), "ON");
    QImage on = sw.grab().toImage();
    EXPECT_EQ(on.pixelColor(100, 10), QColor(Qt::white)) << "knob fill, on";
    EXPECT_EQ(on.pixelColor(6, 24), QColor(104, 204, 56)) << "track fill, on";
    sw.setChecked(false);
    // setChecked changes the state without emitting clicked, so the count stays at the one real
    // click.
    EXPECT_EQ(clicked.count(), 1) << "setChecked does not click";
    EXPECT_EQ(sw.getCurrentString(), "OFF");

    // Disabled (its system shown lost), it looks so in either state: no
    // live green nor live grey, and a click changes nothing.
    sw.setEnabled(false);
    for (bool state : {true, false}) {
        sw.setChecked(state);
        const QImage grey = sw.grab().toImage();
        EXPECT_NE(grey.pixelColor(6, 24), QColor(104, 204, 56)) << state;
        EXPECT_NE(grey.pixelColor(110, 24), QColor(205, 205, 205)) << state;
        // In each state the knob is sampled where that state puts it, and none of the live colours
        // may show.
        EXPECT_NE(grey.pixelColor(state ? 100 : 8, state ? 10 : 8),
                  state ? QColor(Qt::white) : QColor(88, 88, 88))
            << state;
    }
    // A click on the disabled switch leaves both the click count and the text unchanged.
    QTest::mouseClick(&sw, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(sw.getCurrentString(), "OFF");

    QWidget holder;
    auto *l = new QVBoxLayout(&holder);
    auto *small = new KORUHVSwitch("", "", 1, &holder);
    l->addWidget(small);
    // The holder is far smaller than the switch's minimum, and the layout must still give the
    // switch at least 60x30.
    holder.resize(10, 10);
    holder.show();
    EXPECT_GE(small->width(), 60);
    EXPECT_GE(small->height(), 30);
}

} // namespace
