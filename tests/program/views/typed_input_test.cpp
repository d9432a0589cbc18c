// What the operator types is what a cell writes: a keystroke a number field
// refuses (a letter, a comma, a decimal too many, a digit past its range, a
// pasted text that is no number) is shown refused with the character and
// why, the field keeps the text as typed, refused characters and all, and
// no Return writes it until the operator corrects it: no other number is
// ever left ready to write. The same by the keys, by a paste and by the
// on-screen keyboard, in the C, German and French locales. A text field
// (a name) shows what it kept, and writes it only on a second Return. A
// cell whose node changed while it was open shows the change on Return and
// writes nothing; only a Return after it writes.
#include "FakeWrapper.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"
#include "QVirtualKeyboard.h"
#include "locale_scope.h"
#include "qt_gtest_print.h"
#include "views_fake_support.h"
#include "views_support.h"

#include <QAbstractSpinBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

using fakehv::Raw;

class TypedInput : public vt::TableWindowTest {
protected:
    void SetUp() override
    {
        fakehv::reset();
        fakehv::System sys;
        fakehv::Board &b = sys.addBoard(0, 2);
        for (auto &ch : b.channels)
            ch.params = {{"V0Set", vt::fakeParam(0, Raw::f32(2700.0f), vt::limits(0, 3000))},
                         {"Name", vt::fakeParam(5, Raw::text("HV"))}};
        showWindow(fakehv::addSystem(sys), {800, 300});
        vset = column("V0Set");
        ASSERT_GE(vset, 0);
    }
    KORUHVWidgetItem *open(int col)
    {
        table->setCurrentCell(0, col);
        table->editItem(table->item(0, col));
        vt::waitFor([&] { return openEditor() != nullptr; });
        return openEditor();
    }
    KORUHVNode *cell(int col) const { return QCustomTableWidget::cellNode(table->item(0, col)); }
    static QString shown(KORUHVWidgetItem *e)
    {
        if (auto *edit = qobject_cast<QLineEdit *>(e->getValueFieldWidget()))
            return edit->text();
        return qobject_cast<QAbstractSpinBox *>(e->getValueFieldWidget())->text().trimmed();
    }
    static bool looksRefused(KORUHVWidgetItem *e)
    {
        return e->getValueFieldWidget()->styleSheet().contains(QLatin1String("#ff3030"));
    }
    std::vector<fakehv::Call> writes() const { return fakehv::callsOf("KORUHV_SetChParam"); }
    void closeEditor()
    {
        vt::key(Qt::Key_Escape, table);
        vt::waitFor([&] { return openEditor() == nullptr; });
    }

    int vset = -1;
};

enum class By { Keys, Paste, OnScreenKeyboard };

struct TypedCase {
    By by;
    const char *typed;            // By::Paste: the keys before "|", then a paste of the rest
    const char *shown;            // what the field shows
    const char *refused;          // the refused characters, named in the tip; "" when none
    std::optional<float> written; // by the first Return; none: never, until corrected
};

const TypedCase typedCases[] = {
    {By::Keys, "1e3", "1e3", "\"e\"", {}},
    {By::Keys, "1.5e2", "1.5e2", "\"e\" not taken: no exponent", {}},
    {By::Keys, "12,5", "12,5", "\",\" not taken", {}},
    {By::Keys, "-0", "-0", "", 0.0f},
    {By::Keys, "0x10", "0x10", "\"x\"", {}},
    {By::Keys, "1.25", "1.25", "\"5\" not taken: at most 1 decimal", {}}, // one decimal
    {By::Keys, "2147483648", "2147483648", "\"8\" not taken: \"2147483648\" is out of the field's range", {}},
    {By::Paste, "5|1e3", "51e3", "pasted text \"1e3\"", {}},
    {By::Paste, "5|12,5", "512,5", "pasted text \"12,5\"", {}},
    {By::Paste, "|2500", "2500", "", 2500.0f},
    {By::OnScreenKeyboard, "1e3", "1e3", "\"e\"", {}},
    {By::OnScreenKeyboard, "0x10", "0x10", "\"x\"", {}},
    {By::OnScreenKeyboard, "12,5", "12.5", "", 12.5f}, // its "," key types the decimal point
};

TEST_F(TypedInput, ARefusedKeystrokeStaysInTheFieldAndNoReturnWritesAnotherNumber)
{
    const struct {
        const char *lcAll;
        QLocale locale;
    } locales[] = {{"C", QLocale::c()},
                   {"de_DE.UTF-8", QLocale(QLocale::German, QLocale::Germany)},
                   {"fr_FR.UTF-8", QLocale(QLocale::French, QLocale::France)}};
    const QLocale saved;
    for (const auto &l : locales) {
        koru_test::LocaleScope scope(l.lcAll);
        QLocale::setDefault(l.locale);
        for (const TypedCase &c : typedCases) {
            const char *by[] = {"keys", "paste", "on-screen keyboard"};
            SCOPED_TRACE(std::string(l.lcAll) + ", " + by[int(c.by)] + ": " + c.typed);
            KORUHVWidgetItem *editor = open(vset);
            ASSERT_TRUE(editor);
            auto *spin = qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget());
            ASSERT_TRUE(spin);
            spin->setFocus();
            spin->selectAll();
            QTest::keyClick(spin, Qt::Key_Backspace);
            const QString all = QString::fromLatin1(c.typed);
            if (c.by == By::OnScreenKeyboard) {
                // Its keys as it sends them to the field it types into.
                QVirtualKeyboard kb;
                for (QChar k : all) {
                    auto ev = kb.getKeyEventObject(k);
                    ASSERT_TRUE(ev);
                    QCoreApplication::sendEvent(spin, ev.get());
                }
            } else {
                QTest::keyClicks(spin, all.section(QLatin1Char('|'), 0, 0));
                if (c.by == By::Paste) {
                    QGuiApplication::clipboard()->setText(all.section(QLatin1Char('|'), 1));
                    QTest::keySequence(spin, QKeySequence::Paste);
                }
            }
            EXPECT_EQ(shown(editor), QString::fromLatin1(c.shown));
            fakehv::clearCalls();
            if (c.written) {
                EXPECT_FALSE(looksRefused(editor)) << spin->toolTip().toStdString();
                QTest::keyClick(spin, Qt::Key_Return);
                const auto sets = writes();
                ASSERT_EQ(sets.size(), 1u) << "a Return writes once";
                EXPECT_FLOAT_EQ(sets[0].value.asF32(), *c.written);
            } else {
                EXPECT_TRUE(looksRefused(editor)) << spin->styleSheet().toStdString();
                EXPECT_TRUE(spin->toolTip().contains(QString::fromLatin1(c.refused)))
                    << spin->toolTip().toStdString();
                for (int press = 0; press < 2; ++press) {
                    QTest::keyClick(spin, Qt::Key_Return);
                    QTest::qWait(20); // a queued close of the editor would run here
                    EXPECT_TRUE(writes().empty()) << "Return " << press + 1 << " wrote another number";
                    ASSERT_EQ(openEditor(), editor) << "the cell stays open";
                    EXPECT_EQ(shown(editor), QString::fromLatin1(c.shown)) << "kept as typed";
                    EXPECT_TRUE(looksRefused(editor));
                }
                // Corrected, the text is written on the first Return.
                spin->selectAll();
                QTest::keyClicks(spin, QStringLiteral("2600"));
                EXPECT_FALSE(looksRefused(editor)) << spin->toolTip().toStdString();
                QTest::keyClick(spin, Qt::Key_Return);
                const auto sets = writes();
                ASSERT_EQ(sets.size(), 1u);
                EXPECT_FLOAT_EQ(sets[0].value.asF32(), 2600.0f);
            }
            vt::waitFor([&] { return openEditor() == nullptr; });
            // The device takes the value back: the next case starts from 2700.
            cell(vset)->setNodeValue(vt::good(QVariant(2700.0f)));
            fakehv::system(h).crate[0].channels[0].find("V0Set")->value = Raw::f32(2700.0f);
        }
    }
    QLocale::setDefault(saved);
}

// Leaving the cell (a click on another cell) with a refused character in
// it writes nothing either: the cell keeps the mark and says what was typed.
TEST_F(TypedInput, LeavingAFieldThatHoldsARefusedCharacterWritesNothing)
{
    KORUHVWidgetItem *editor = open(vset);
    ASSERT_TRUE(editor);
    auto *spin = qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget());
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("12,5"));
    fakehv::clearCalls();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(1, vset)).center());
    QTest::qWait(20);
    EXPECT_TRUE(writes().empty());
    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate());
    const QString mark = delegate->droppedInputAt(table->model()->index(0, vset));
    EXPECT_TRUE(mark.contains(QLatin1String("\"12,5\""))) << mark.toStdString();
    EXPECT_FLOAT_EQ(cell(vset)->getNodeValue().KORUHVGetValue().toFloat(), 2700.0f);
    closeEditor();
}

// A digit that takes the number past the field's range is refused for
// that reason, not as a character that is no digit.
TEST_F(TypedInput, ADigitPastTheFieldsRangeSaysWhy)
{
    KORUHVWidgetItem *editor = open(vset);
    ASSERT_TRUE(editor);
    auto *spin = qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget());
    spin->setFocus();
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClicks(spin, QStringLiteral("2147483648"));
    EXPECT_EQ(shown(editor), QStringLiteral("2147483648")) << "kept as typed, never cut";
    const QString tip = spin->toolTip();
    EXPECT_TRUE(tip.contains(QLatin1String("\"8\" not taken: \"2147483648\" is out of the field's range")))
        << tip.toStdString();
    EXPECT_FALSE(tip.contains(QLatin1String("only digits"))) << tip.toStdString();
    closeEditor();
}

// The operator corrects instead of confirming: the text emptied (or a
// character taken away) is a correction, and its Return writes at once.
TEST_F(TypedInput, ACorrectedTextIsWrittenOnTheFirstReturn)
{
    KORUHVWidgetItem *editor = open(vset);
    ASSERT_TRUE(editor);
    auto *spin = qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget());
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("1e3"));
    ASSERT_TRUE(looksRefused(editor));
    QTest::keyClick(spin, Qt::Key_Backspace); // "1e3" becomes "1"
    QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClicks(spin, QStringLiteral("000"));
    EXPECT_FALSE(looksRefused(editor));
    fakehv::clearCalls();
    QTest::keyClick(spin, Qt::Key_Return);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_FLOAT_EQ(writes()[0].value.asF32(), 1000.0f);
}

// A text cell refuses the comma as every field does: shown, not dropped.
TEST_F(TypedInput, ACommaInATextCellIsShownRefused)
{
    KORUHVWidgetItem *editor = open(column(QStringLiteral("Name")));
    ASSERT_TRUE(editor);
    auto *edit = qobject_cast<QLineEdit *>(editor->getValueFieldWidget());
    ASSERT_TRUE(edit);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("A,B"));
    EXPECT_EQ(edit->text(), QStringLiteral("AB"));
    EXPECT_TRUE(looksRefused(editor));
    EXPECT_TRUE(edit->toolTip().contains(QLatin1String("\",\""))) << edit->toolTip().toStdString();
    fakehv::clearCalls();
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_TRUE(writes().empty()) << "the first Return on a text that lost a character writes nothing";
    closeEditor();
}

// Opened on 2700; another client sets 1222 while the cell is open. A field
// with nothing typed shows 1222 at once, and its Return writes nothing (no
// change); a typed one keeps 3000 and its first Return shows the change.
TEST_F(TypedInput, ReturnOnACellWhoseNodeChangedShowsTheChangeFirst)
{
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed 3000" : "nothing typed");
        KORUHVWidgetItem *editor = open(vset);
        ASSERT_TRUE(editor);
        auto *spin = qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget());
        EXPECT_EQ(shown(editor), QStringLiteral("2700.0"));
        if (typed) {
            spin->selectAll();
            QTest::keyClicks(spin, QStringLiteral("3000"));
        }
        cell(vset)->setNodeValue(vt::good(QVariant(1222.0f))); // the event of the other client
        EXPECT_EQ(shown(editor), typed ? QStringLiteral("3000") : QStringLiteral("1222.0"));
        fakehv::clearCalls();
        QTest::keyClick(spin, Qt::Key_Return);
        QTest::qWait(20);
        EXPECT_TRUE(writes().empty()) << "Return wrote a value the operator did not see as current";
        if (!typed) {
            vt::waitFor([&] { return openEditor() == nullptr; });
            EXPECT_TRUE(table->item(0, vset)->text().startsWith("1222.0"));
            cell(vset)->setNodeValue(vt::good(QVariant(2700.0f)));
            continue;
        }
        ASSERT_EQ(openEditor(), editor) << "the cell stays open and shows the change";
        EXPECT_TRUE(spin->toolTip().contains(QLatin1String("1222"))) << spin->toolTip().toStdString();
        EXPECT_EQ(shown(editor), QStringLiteral("3000"));
        // Seen: the next Return writes what the field shows.
        QTest::keyClick(spin, Qt::Key_Return);
        const auto sets = writes();
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_FLOAT_EQ(sets[0].value.asF32(), 3000.0f);
        vt::waitFor([&] { return openEditor() == nullptr; });
        cell(vset)->setNodeValue(vt::good(QVariant(2700.0f)));
    }
}

} // namespace

// A node that changed while the cell was open, whether Return said so
// first or not: leaving the cell in any way writes nothing, the cell shows
// the node's value and says what was not written. Without such a change,
// leaving writes the typed value as it always did; a text typed after the
// change was said is new input and is written on leaving.
TEST_F(TypedInput, LeavingACellAfterItSaidItsNodeChangedWritesNothing)
{
    enum class Leave { Tab, ClickAnotherCell, FocusElsewhere };
    enum class Change { None, SaidByReturn, Unseen };
    const struct {
        const char *what;
        int column; // -1: V0Set
        Leave leave;
        Change changed;      // another client changed the node (and Return said so)
        bool typedAfter;     // the operator typed again after Return said it
        const char *written; // nullptr: nothing
    } cases[] = {
        {"number, Tab", -1, Leave::Tab, Change::SaidByReturn, false, nullptr},
        {"number, click on another cell", -1, Leave::ClickAnotherCell, Change::SaidByReturn, false, nullptr},
        {"number, focus elsewhere", -1, Leave::FocusElsewhere, Change::SaidByReturn, false, nullptr},
        {"text, click on another cell", 1, Leave::ClickAnotherCell, Change::SaidByReturn, false, nullptr},
        {"number, no change: written", -1, Leave::ClickAnotherCell, Change::None, false, "2900"},
        {"text, no change: written", 1, Leave::Tab, Change::None, false, "HX"},
        {"number typed again after the change: written", -1, Leave::Tab, Change::SaidByReturn, true, "2900"},
        {"number, unseen change, Tab", -1, Leave::Tab, Change::Unseen, false, nullptr},
        {"number, unseen change, click on another cell", -1, Leave::ClickAnotherCell, Change::Unseen, false,
         nullptr},
        {"number, unseen change, focus elsewhere", -1, Leave::FocusElsewhere, Change::Unseen, false, nullptr},
        {"text, unseen change, Tab", 1, Leave::Tab, Change::Unseen, false, nullptr},
    };
    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate());
    ASSERT_TRUE(delegate);
    const int name = column("Name");
    ASSERT_GE(name, 0);
    auto *elsewhere = new QLineEdit(window.get()); // another field of the window
    elsewhere->show();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int col = c.column < 0 ? vset : name;
        const bool text = col == name;
        KORUHVNode *n = cell(col);
        n->setNodeValue(vt::good(text ? QVariant(QStringLiteral("HV")) : QVariant(2700.0f)));
        KORUHVWidgetItem *editor = open(col);
        ASSERT_TRUE(editor);
        QWidget *field = editor->getValueFieldWidget();
        auto typeOver = [&](const QString &t) {
            if (auto *edit = qobject_cast<QLineEdit *>(field))
                edit->selectAll();
            else
                qobject_cast<QAbstractSpinBox *>(field)->selectAll();
            QTest::keyClicks(field, t);
        };
        typeOver(text ? QStringLiteral("HX") : QStringLiteral("3000"));
        fakehv::clearCalls();
        if (c.changed == Change::Unseen) {
            n->setNodeValue(vt::good(text ? QVariant(QStringLiteral("HW")) : QVariant(1222.0f)));
        } else if (c.changed == Change::SaidByReturn) {
            n->setNodeValue(vt::good(text ? QVariant(QStringLiteral("HW")) : QVariant(1222.0f)));
            QTest::keyClick(field, Qt::Key_Return);
            ASSERT_EQ(openEditor(), editor) << "Return said the change";
            ASSERT_TRUE(field->toolTip().contains(QLatin1String("while this field was open")));
            if (c.typedAfter)
                typeOver(QStringLiteral("2900"));
        } else if (!text) {
            typeOver(QStringLiteral("2900"));
        }
        switch (c.leave) {
        case Leave::Tab:
            QTest::keyClick(field, Qt::Key_Tab);
            break;
        case Leave::ClickAnotherCell:
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualItemRect(table->item(1, col)).center());
            break;
        case Leave::FocusElsewhere:
            elsewhere->setFocus();
            break;
        }
        // Focus elsewhere in the window leaves the field; the cell's editor
        // may stay open, showing the node's value.
        const bool stays = c.leave == Leave::FocusElsewhere;
        ASSERT_TRUE(vt::waitFor([&] { return stays ? elsewhere->hasFocus() : openEditor() != editor; }));
        QTest::qWait(20);
        std::vector<fakehv::Call> sets;
        for (const fakehv::Call &call : fakehv::calls())
            if (call.function.rfind("KORUHV_Set", 0) == 0)
                sets.push_back(call);
        if (!c.written) {
            EXPECT_TRUE(sets.empty()) << "leaving wrote the typed value the cell had said was not written";
            QString said;
            if (stays && openEditor() == editor) {
                EXPECT_EQ(editor->getStringDataAndExpUnit(), n->cellText())
                    << "the field shows the node's value";
                said = editor->refusalReason();
            } else {
                EXPECT_EQ(table->item(0, col)->text(), n->cellText()) << "the cell shows the node's value";
                said = delegate->droppedInputAt(table->model()->index(0, col));
            }
            EXPECT_TRUE(said.contains(QLatin1String("while this field was open")) &&
                        said.contains(text ? QLatin1String("\"HX\"") : QLatin1String("\"3000")) &&
                        said.contains(QLatin1String("not written")))
                << said.toStdString();
        } else {
            ASSERT_EQ(sets.size(), 1u) << "leaving writes what was typed";
            if (text)
                EXPECT_EQ(sets[0].value.asText(), c.written);
            else
                EXPECT_FLOAT_EQ(sets[0].value.asF32(), 2900.0f);
        }
        // Close whatever the leaving opened.
        if (KORUHVWidgetItem *open = openEditor()) {
            open->getValueFieldWidget()->setFocus();
            closeEditor();
        }
    }
}
// A channel name longer than the wrapper carries (11 characters) is refused
// in the field with a message naming it and why, on Return and on leaving;
// a name of 11 characters is written.
TEST_F(TypedInput, ATooLongChannelNameIsRefusedWithWhy)
{
    const int name = column("Name");
    ASSERT_GE(name, 0);
    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate());
    ASSERT_TRUE(delegate);
    const auto nameWrites = [] { return fakehv::callsOf("KORUHV_SetChName"); };
    for (const char *longName : {"ABCDEFGHIJKL", "TwentyCharacterName1"}) {
        SCOPED_TRACE(longName);
        KORUHVWidgetItem *editor = open(name);
        ASSERT_TRUE(editor);
        auto *edit = qobject_cast<QLineEdit *>(editor->getValueFieldWidget());
        ASSERT_TRUE(edit);
        edit->selectAll();
        QTest::keyClicks(edit, QLatin1String(longName));
        fakehv::clearCalls();
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::qWait(20);
        EXPECT_TRUE(nameWrites().empty());
        ASSERT_EQ(openEditor(), editor) << "the name stays in the open cell";
        EXPECT_TRUE(looksRefused(editor));
        const QString why = QStringLiteral("at most 11 characters, \"%1\" has %2")
                                .arg(QLatin1String(longName))
                                .arg(qstrlen(longName));
        EXPECT_TRUE(edit->toolTip().contains(why)) << edit->toolTip().toStdString();
        // Left for another cell: still nothing, and the cell says why.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualItemRect(table->item(1, name)).center());
        ASSERT_TRUE(vt::waitFor([&] { return openEditor() != editor; }));
        EXPECT_TRUE(nameWrites().empty());
        const QString said = delegate->droppedInputAt(table->model()->index(0, name));
        EXPECT_TRUE(said.contains(why) && said.contains(QLatin1String("Name"))) << said.toStdString();
        if (KORUHVWidgetItem *other = openEditor()) {
            other->getValueFieldWidget()->setFocus();
            closeEditor();
        }
    }
    KORUHVWidgetItem *editor = open(name);
    ASSERT_TRUE(editor);
    auto *edit = qobject_cast<QLineEdit *>(editor->getValueFieldWidget());
    edit->selectAll();
    QTest::keyClicks(edit, "ABCDEFGHIJK");
    fakehv::clearCalls();
    QTest::keyClick(edit, Qt::Key_Return);
    const auto sets = nameWrites();
    ASSERT_EQ(sets.size(), 1u) << "eleven characters are a name";
    EXPECT_EQ(sets[0].name, "ABCDEFGHIJK");
    vt::waitFor([&] { return openEditor() == nullptr; });
}
