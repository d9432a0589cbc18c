// The operator's cell follows the device: another client changes the value
// while the operator is on a cell (after Return, or with the editor a
// single click opened) and the cell shows the new value as its neighbour
// does. Only an editor the operator typed in keeps the typed text; it says
// that the value changed under it, and its next Return shows the change and
// writes nothing. Every kind of cell: a number, a register word, a text,
// an on/off and an enumeration choice, and a number in the custom view.
#include "AppGlobals.h"
#include "FakeWrapper.h"
#include "KORUHVMirrorNode.h"
#include "KORUHVWidgetItem.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "qt_gtest_print.h"
#include "views_fake_support.h"
#include "views_support.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using fakehv::Raw;

class LiveCell : public vt::TableWindowTest {
protected:
    void TearDown() override
    {
        custom.reset();
        customRoot.reset();
        vt::TableWindowTest::TearDown();
    }
    /* A system as the device holds it, in a shown table window: channels of
     * a number, a register word, a name, an on/off and an enumeration. */
    void freshSystem()
    {
        custom.reset();
        customRoot.reset();
        window.reset();
        tree.reset();
        fakehv::reset();
        fakehv::System sys;
        fakehv::Board &b = sys.addBoard(0, 3);
        for (size_t i = 0; i < b.channels.size(); ++i) {
            auto &ch = b.channels[i];
            ch.name = "ch" + std::to_string(i);
            ch.params = {
                {"V0Set", vt::fakeParam(0, Raw::f32(32.0f), vt::limits(0, 3000))},
                {"Reg", vt::fakeParam(4, Raw::u32(0x20))},
                {"Name", vt::fakeParam(5, Raw::text("HV"))},
                {"Pw", vt::fakeParam(1, Raw::u32(0),
                                     {{"Onstate", Raw::text("On")}, {"Offstate", Raw::text("Off")}})},
                {"Mode", vt::fakeParam(6, Raw::u32(0),
                                       {{"Minval", Raw::f32(0)},
                                        {"Maxval", Raw::f32(2)},
                                        {"Enum", Raw::enumTexts({"Slow", "Mid", "Fast"})}})}};
        }
        showWindow(fakehv::addSystem(sys), {1200, 400});
    }

    /* The custom view over the same tree, every channel and parameter in it,
     * shown and active. */
    QCustomTableWidget *showCustomView()
    {
        for (KORUHVNode *ch : tree->getChildren()[0]->getChildren()) {
            ch->setEnabledInCustomView(true);
            for (KORUHVNode *p : ch->getParameters())
                p->setEnabledInCustomView(true);
        }
        customRoot = std::make_unique<KORUHVNode>();
        customRoot->KORUHVPrepareNode("customView", NODE_GROUP, -1, -1, "", "", "");
        customRoot->addChildNode(tree.get());
        custom.reset(KORUHVCreateSubWindow(nullptr, nullptr, 4, true, customRoot.get(), "CustomView", {}));
        custom->resize(1200, 400);
        custom->show();
        custom->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(custom.get(), koru_test::kHangGuardMs));
        return custom->getTableWidget();
    }
    static int columnOf(QCustomTableWidget *t, const QString &name)
    {
        for (int c = 0; c < t->columnCount(); ++c)
            if (t->horizontalHeaderItem(c)->text() == name)
                return c;
        return -1;
    }
    static KORUHVWidgetItem *editorIn(QCustomTableWidget *t)
    {
        for (KORUHVWidgetItem *i :
             t->viewport()->findChildren<KORUHVWidgetItem *>(Qt::FindDirectChildrenOnly))
            if (!i->isCancelled())
                return i;
        return nullptr;
    }
    /* What the open editor shows: a typed field's text, a choice's entry. */
    static QString shown(KORUHVWidgetItem *e)
    {
        QWidget *f = e->getValueFieldWidget();
        if (auto *edit = qobject_cast<QLineEdit *>(f))
            return edit->text();
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(f))
            return spin->text().trimmed();
        if (auto *combo = qobject_cast<QComboBox *>(f))
            return combo->itemText(combo->currentIndex());
        return {};
    }
    static bool looksRefused(KORUHVWidgetItem *e)
    {
        return e->getValueFieldWidget()->styleSheet().contains(QLatin1String("#ff3030"));
    }

    std::unique_ptr<KORUHVNode> customRoot;
    std::unique_ptr<QSubWindow> custom;
};

enum class On { AfterReturn, ClickOpened, Typed };

struct LiveCase {
    const char *column;
    bool inCustomView;
    On on;
    const char *typed;    // On::AfterReturn, On::Typed: the text typed before Return
    QVariant other;       // the value another client sets
    const char *newText;  // the cell's (or open editor's) text for it, start
    const char *keptText; // On::Typed: what the editor keeps
};

const LiveCase liveCases[] = {
    {"V0Set", false, On::AfterReturn, "55", 444.0f, "444.0", nullptr},
    {"V0Set", false, On::ClickOpened, nullptr, 444.0f, "444.0", nullptr},
    {"V0Set", false, On::Typed, "55", 444.0f, "444.0", "55"},
    {"Reg", false, On::AfterReturn, "37", 0x1BC, "000001BC", nullptr},
    {"Reg", false, On::ClickOpened, nullptr, 0x1BC, "000001BC", nullptr},
    {"Reg", false, On::Typed, "37", 0x1BC, "000001BC", "37"},
    {"Name", false, On::AfterReturn, "HX", QStringLiteral("Other"), "Other", nullptr},
    {"Name", false, On::ClickOpened, nullptr, QStringLiteral("Other"), "Other", nullptr},
    {"Name", false, On::Typed, "XY", QStringLiteral("Other"), "Other", "XY"},
    {"Pw", false, On::AfterReturn, nullptr, true, "On", nullptr},
    {"Pw", false, On::ClickOpened, nullptr, true, "On", nullptr},
    {"Mode", false, On::AfterReturn, nullptr, 2, "Fast", nullptr},
    {"Mode", false, On::ClickOpened, nullptr, 2, "Fast", nullptr},
    {"V0Set", true, On::AfterReturn, "55", 444.0f, "444.0", nullptr},
    {"V0Set", true, On::ClickOpened, nullptr, 444.0f, "444.0", nullptr},
    {"V0Set", true, On::Typed, "55", 444.0f, "444.0", "55"},
};

TEST_F(LiveCell, TheCellTheOperatorIsOnShowsAnotherClientsValue)
{
    for (const LiveCase &c : liveCases) {
        const char *how[] = {"after Return", "editor opened by a click", "typed in"};
        SCOPED_TRACE(std::string(c.column) + (c.inCustomView ? " in the custom view, " : ", ") +
                     how[int(c.on)]);
        freshSystem();
        QCustomTableWidget *t = c.inCustomView ? showCustomView() : table;
        const int col = columnOf(t, QString::fromLatin1(c.column));
        ASSERT_GE(col, 0);
        const int row = 1;
        KORUHVNode *n = QCustomTableWidget::cellNode(t->item(row, col));
        KORUHVNode *neighbour = QCustomTableWidget::cellNode(t->item(row + 1, col));
        ASSERT_TRUE(n && neighbour);

        // A single click on the cell opens its editor.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(row, col)).center());
        ASSERT_TRUE(vt::waitFor([&] { return editorIn(t) != nullptr; }));
        KORUHVWidgetItem *editor = editorIn(t);
        QWidget *field = editor->getValueFieldWidget();
        if (c.typed) {
            if (auto *edit = qobject_cast<QLineEdit *>(field))
                edit->selectAll();
            else if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
                spin->selectAll();
            QTest::keyClicks(field, QString::fromLatin1(c.typed));
        }
        if (c.on == On::AfterReturn) {
            QTest::keyClick(field, Qt::Key_Return);
            ASSERT_TRUE(vt::waitFor([&] { return editorIn(t) == nullptr; }));
            ASSERT_EQ(t->currentItem(), t->item(row, col)) << "still the current cell";
        }

        // The other client's value comes to the cell and to its neighbour.
        n->setNodeValue(vt::good(c.other));
        neighbour->setNodeValue(vt::good(c.other));
        const QString want = QString::fromLatin1(c.newText);
        ASSERT_TRUE(vt::waitFor([&] { return t->item(row + 1, col)->text().contains(want); }))
            << t->item(row + 1, col)->text().toStdString();
        if (c.on == On::AfterReturn) {
            EXPECT_TRUE(vt::waitFor([&] { return t->item(row, col)->text().contains(want); }))
                << "the current cell shows " << t->item(row, col)->text().toStdString();
            continue;
        }
        ASSERT_EQ(editorIn(t), editor) << "the editor stays open";
        if (c.on == On::ClickOpened) {
            EXPECT_EQ(shown(editor), want) << "the open field follows the device";
            EXPECT_FALSE(looksRefused(editor));
            fakehv::clearCalls();
            vt::key(Qt::Key_Escape, t);
            ASSERT_TRUE(vt::waitFor([&] { return editorIn(t) == nullptr; }));
            EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChParam").empty());
            EXPECT_TRUE(t->item(row, col)->text().contains(want)) << t->item(row, col)->text().toStdString();
            continue;
        }
        // Typed in: the text stays, the change is said on the field, and the
        // next Return shows it and writes nothing.
        EXPECT_EQ(shown(editor), QString::fromLatin1(c.keptText));
        EXPECT_TRUE(looksRefused(editor));
        EXPECT_TRUE(field->toolTip().contains(QLatin1String("changed to"))) << field->toolTip().toStdString();
        fakehv::clearCalls();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::qWait(20);
        EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChParam").empty() &&
                    fakehv::callsOf("KORUHV_SetChName").empty());
        ASSERT_EQ(editorIn(t), editor);
        EXPECT_EQ(shown(editor), QString::fromLatin1(c.keptText));
        vt::key(Qt::Key_Escape, t);
        ASSERT_TRUE(vt::waitFor([&] { return editorIn(t) == nullptr; }));
    }
}

} // namespace
