/* The keyboard over every table and view of values, in every window mode:
 * a value reaches the device only from the cells the operator chose, by
 * the keys meant for it. Each view (a system's channel table, the custom
 * view's table, the BOARDS page) in each mode (tabbed, tiled, floated)
 * takes the same keys: digits after the set-value header's menu, keys with
 * Ctrl, Alt or Meta, the Window menu's shortcuts, Escape, Return and a
 * click on another cell. Keys go where the window system sends them: to
 * the focused widget of the active window. Fake wrapper, real widgets. */
#include "KORUHVMirrorNode.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "MainWindowUi.h"
#include "QBoardInformations.h"
#include "QCustomTableWidget.h"
#include "QFloatingWindow.h"
#include "QSubWindow.h"
#include "QSystemInterface.h"
#include "modal_answer.h"
#include "shell_fixture.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <tuple>

namespace {

using fakehv::Raw;

constexpr int kChannels = 12;

/* A crate whose board has twelve channels with a current and a voltage set
 * point each; channel k holds V0Set 100 + k and I0Set 10 + k (ch1 and ch10
 * both begin with "1", as a type-ahead search would find them). */
fakehv::System keysCrate()
{
    fakehv::System s = ShellTest::crate(16, kChannels);
    fakehv::Board &b = s.crate[0];
    b.params.push_back({"HVLim", {0, 2, Raw::f32(2000.f)}}); /* a second field to click */
    for (size_t k = 0; k < b.channels.size(); ++k) {
        auto &ch = b.channels[k];
        ch.name = "ch" + std::to_string(k);
        const std::map<std::string, Raw> range = {{"Minval", Raw::f32(0.f)}, {"Maxval", Raw::f32(3000.f)}};
        ch.params.insert(ch.params.begin(), {"V0Set", {0, 2, Raw::f32(100.f + float(k)), range}});
        ch.params.insert(ch.params.begin(), {"I0Set", {0, 2, Raw::f32(10.f + float(k)), range}});
    }
    return s;
}

enum class Mode { Tabbed, Tiled, Floated };
enum class View { Channels, CustomView, BoardPage };

const char *nameOf(Mode m)
{
    return m == Mode::Tabbed ? "tabbed" : m == Mode::Tiled ? "tiled" : "floated";
}
const char *nameOf(View v)
{
    return v == View::Channels ? "channel table" : v == View::CustomView ? "custom view" : "BOARDS page";
}

/* A write the fake device got: what, where, which value. */
struct Written {
    std::string name;
    int slot;
    int channel;
    float value;
    bool operator==(const Written &o) const
    {
        return name == o.name && slot == o.slot && channel == o.channel && value == o.value;
    }
};
std::ostream &operator<<(std::ostream &os, const Written &w)
{
    return os << w.name << " slot " << w.slot << " ch " << w.channel << " = " << w.value;
}

std::vector<Written> writesSinceCleared()
{
    std::vector<Written> out;
    for (const auto &c : fakehv::calls()) {
        if (c.function.rfind("KORUHV_Set", 0) != 0 && c.function != "KORUHV_ExecComm")
            continue;
        const float v = c.value.bytes.size() == 4 ? c.value.asF32() : -1.f;
        if (c.function == "KORUHV_SetChParam")
            for (unsigned short ch : c.list)
                out.push_back({c.name, c.slot, ch, v});
        else
            out.push_back({c.name, c.slot, -1, v});
    }
    return out;
}

class CellKeys : public ShellTest {
public:
    void SetUp() override
    {
        ShellTest::SetUp();
        window->resize(1280, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Keys"), keysCrate()), 0);
        crate = window->getSysInterfaceVector().value(0);
        ASSERT_TRUE(crate);
        for (KORUHVNode *b : crate->getSystemNode()->getChildren())
            for (KORUHVNode *ch : b->getChildren()) {
                ch->setEnabledInCustomView(true);
                for (KORUHVNode *p : ch->getParameters())
                    p->setEnabledInCustomView(true);
            }
        window->customViewCreationDialogCallback();
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getIsCustomView())
                custom = s;
        ASSERT_TRUE(custom);
    }

    void setMode(Mode m)
    {
        if (m == Mode::Tabbed)
            window->tabMdiAreaViews();
        else if (m == Mode::Tiled)
            window->tileMdiAreaViews();
        else
            window->floatMdiAreaViews();
        QCoreApplication::processEvents();
    }
    Mode shownMode() const
    {
        const Ui_MainWindow *ui = window->getUi();
        return ui->menuFloat->isChecked()  ? Mode::Floated
               : ui->menuTile->isChecked() ? Mode::Tiled
                                           : Mode::Tabbed;
    }

    QSubWindow *viewOf(View v) const
    {
        return (v == View::CustomView ? custom : crate)->getSystemSubwinWidget();
    }
    QCustomTableWidget *tableOf(View v) const { return viewOf(v)->getTableWidget(); }

    /* The top-level window the view is in (its floating window when floated),
     * activated, and the view itself brought to the front in the area. */
    void bringForward(View v)
    {
        QWidget *w = v == View::BoardPage ? static_cast<QWidget *>(window) : viewOf(v);
        if (v != View::BoardPage) {
            const int index = (v == View::CustomView ? custom : crate)->getWidgetIndex();
            window->setCurrentSubWindowIndex(index);
        } else {
            window->setCurrentBoardsInfoWidget(crate->getWidgetIndex());
        }
        QWidget *top = w->window();
        top->raise();
        top->activateWindow();
        waitUntil([top] { return QApplication::activeWindow() == top; }, 5000);
        QCoreApplication::processEvents();
        /* A floated table's activation may come late on a loaded machine,
         * and the BOARDS page follows the table that took the keys: the
         * crate's page is chosen again once the windows have settled. */
        if (v == View::BoardPage) {
            window->setCurrentBoardsInfoWidget(crate->getWidgetIndex());
            waitUntil([this] { return !boardFields().isEmpty(); }, 5000);
        }
    }

    /* A key as the window system delivers it: to the focused widget of the
     * active window. */
    static void press(Qt::Key key, Qt::KeyboardModifiers mods = {})
    {
        QWidget *to = QApplication::focusWidget();
        if (!to)
            to = QApplication::activeWindow();
        ASSERT_TRUE(to) << "no window takes keys";
        QTest::keyClick(to, key, mods);
        QCoreApplication::processEvents();
    }
    static void type(const char *digits)
    {
        for (const char *c = digits; *c; ++c)
            press(Qt::Key(Qt::Key_0 + (*c - '0')));
    }

    int column(View v, const QString &name) const
    {
        QTableWidget *t = tableOf(v);
        for (int c = 0; c < t->columnCount(); ++c)
            if (t->horizontalHeaderItem(c) && t->horizontalHeaderItem(c)->text() == name)
                return c;
        return -1;
    }
    /* The row of channel k in the view's table. */
    int rowOf(View v, int k) const
    {
        QTableWidget *t = tableOf(v);
        const int col = column(v, QStringLiteral("V0Set"));
        for (int r = 0; r < t->rowCount(); ++r)
            if (KORUHVNode *n = QCustomTableWidget::cellNode(t->item(r, col)); n && n->getChIdx() == k)
                return r;
        return -1;
    }
    QPoint cellCentre(View v, int k, const QString &name = QStringLiteral("V0Set"))
    {
        QTableWidget *t = tableOf(v);
        QTableWidgetItem *cell = t->item(rowOf(v, k), column(v, name));
        t->scrollToItem(cell);
        return t->visualItemRect(cell).center();
    }
    void clickCell(View v, int k, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(tableOf(v)->viewport(), Qt::LeftButton, mods, cellCentre(v, k));
        QCoreApplication::processEvents();
    }

    /* The BOARDS page's number fields of the crate's board. */
    QVector<QLineEdit *> boardFields() const
    {
        QVector<QLineEdit *> out;
        for (KORUHVWidgetItem *e :
             crate->getBoardInfoWidget()->getInternalWidget()->findChildren<KORUHVWidgetItem *>())
            if (e->getReferenceNode() && e->getReferenceNode()->getAccessRights() != ACCESS_READ_ONLY)
                if (auto *line = e->findChild<QLineEdit *>(); line && line->isVisible())
                    out.append(line);
        return out;
    }
    void clickField(QLineEdit *line)
    {
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(4, line->height() / 2));
        if (QApplication::focusWidget() != line)
            line->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
    }

    /* Starts an edit where the operator chooses: channel 3's V0Set cell, or
     * the board page's first number field. */
    void choose(View v)
    {
        bringForward(v);
        if (v == View::BoardPage) {
            const QVector<QLineEdit *> fields = boardFields();
            ASSERT_FALSE(fields.isEmpty());
            clickField(fields.first());
            fields.first()->selectAll();
        } else {
            clickCell(v, 3);
        }
    }
    /* The operator leaves by a click on another cell (channel 5) or field. */
    void clickElsewhere(View v)
    {
        if (v == View::BoardPage) {
            const QVector<QLineEdit *> fields = boardFields();
            ASSERT_GE(fields.size(), 2);
            clickField(fields.last());
        } else {
            clickCell(v, 5);
        }
    }
    /* Ends any open editor without writing. */
    void settle(View)
    {
        if (QWidget *f = QApplication::focusWidget();
            f && qobject_cast<KORUHVWidgetItem *>(f->parentWidget())) {
            QTest::keyClick(f, Qt::Key_Escape);
            f->clearFocus();
        }
        QCoreApplication::processEvents();
    }

    /* The set-value header's menu over V0Set, answered by a click on
     * "Absolute", or by Escape. */
    void headerMenu(View v, bool escape)
    {
        QHeaderView *hh = tableOf(v)->horizontalHeader();
        const int section = column(v, QStringLiteral("V0Set"));
        const QPoint at(hh->sectionViewportPosition(section) + hh->sectionSize(section) / 2,
                        hh->height() / 2);
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at, hh->viewport()->mapToGlobal(at));
        QApplication::sendEvent(hh->viewport(), &ev);
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "no menu on the V0Set header";
        ASSERT_EQ(menu->objectName(), QStringLiteral("offsCtxMenu"));
        if (escape) {
            QTest::keyClick(menu, Qt::Key_Escape);
        } else {
            QAction *absolute = nullptr;
            for (QAction *a : menu->actions())
                if (a->text() == QLatin1String("Absolute"))
                    absolute = a;
            ASSERT_TRUE(absolute);
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(absolute).center());
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(QApplication::activePopupWidget());
        /* A window manager keeps the window active under its popup; the
         * offscreen platform hands the activation to the popup and drops it
         * with the popup. */
        if (!QApplication::activeWindow()) {
            QWidget *top = tableOf(v)->window();
            top->activateWindow();
            waitUntil([top] { return QApplication::activeWindow() == top; }, 5000);
        }
    }

    /* A right-click on headers that have no menu: a column header (the
     * first that is not a set value's) and the current row's header. */
    void rightClickHeadersWithoutMenu(View v)
    {
        QCustomTableWidget *t = tableOf(v);
        QHeaderView *hh = t->horizontalHeader();
        int section = -1;
        for (int c = 0; c < t->columnCount() && section < 0; ++c)
            if (QTableWidgetItem *h = t->horizontalHeaderItem(c);
                h && !h->text().endsWith(QLatin1String("Set"), Qt::CaseInsensitive))
                section = c;
        ASSERT_GE(section, 0);
        QHeaderView *vh = t->verticalHeader();
        const int row = std::max(0, t->currentRow());
        const QPoint points[] = {
            QPoint(hh->sectionViewportPosition(section) + hh->sectionSize(section) / 2, hh->height() / 2),
            QPoint(vh->width() / 2, vh->sectionViewportPosition(row) + vh->sectionSize(row) / 2)};
        QHeaderView *headers[] = {hh, vh};
        for (int i = 0; i < 2; ++i) {
            QWidget *port = headers[i]->viewport();
            QTest::mousePress(port, Qt::RightButton, {}, points[i]);
            QContextMenuEvent ev(QContextMenuEvent::Mouse, points[i], port->mapToGlobal(points[i]));
            QApplication::sendEvent(port, &ev);
            QTest::mouseRelease(port, Qt::RightButton, {}, points[i]);
            QCoreApplication::processEvents();
            EXPECT_FALSE(QApplication::activePopupWidget()) << "a menu on a header that has none";
        }
    }
    /* The tip on screen over the table, as the operator sees it a moment
     * after the key (a window that takes the focus closes a tool tip). */
    static QString tipShownOver(QCustomTableWidget *table)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QWidget *over : {static_cast<QWidget *>(table), table->viewport()})
            for (QLabel *l : over->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
                if (l->isVisible() && over->rect().contains(l->geometry()) && !l->text().isEmpty())
                    return l->text();
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    /* The keys go away from the open field and come back, as a window
     * system may hand them after a click outside the field: its text no
     * longer selected, the text cursor at its start. */
    static void focusAwayAndBack()
    {
        QWidget *f = QApplication::focusWidget();
        ASSERT_TRUE(f);
        f->clearFocus();
        QCoreApplication::processEvents();
        f->setFocus(Qt::OtherFocusReason);
        QLineEdit *line = qobject_cast<QLineEdit *>(f);
        if (!line)
            line = f->findChild<QLineEdit *>();
        ASSERT_TRUE(line);
        line->deselect();
        line->setCursorPosition(0);
        QCoreApplication::processEvents();
    }

    QSystemInterface *crate = nullptr;
    QSystemInterface *custom = nullptr;
};

/* What a case expects written, as (name, channel, value) on slot 0. */
std::vector<Written> v0(std::initializer_list<std::pair<int, float>> cells)
{
    std::vector<Written> out;
    for (const auto &[k, value] : cells)
        out.push_back({"V0Set", 0, k, value});
    return out;
}

TEST_F(CellKeys, EveryViewInEveryModeTakesTheSameKeys)
{
    ModalAnswerer answerer(koru_test::rejectModal(), 60000);
    const Mode modes[] = {Mode::Tabbed, Mode::Tiled, Mode::Floated};
    const View views[] = {View::Channels, View::CustomView, View::BoardPage};
    /* The board page's first field is its board's "HVMax" (3000). */
    const std::vector<Written> none;
    struct Case {
        const char *name;
        bool menu;
        bool tablesOnly;
        std::function<void(CellKeys &, View)> act;
        /* Expected writes: for a table, and for the board page. */
        std::vector<Written> table;
        std::vector<Written> board;
    };
    const Qt::Key shortcutKeys[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3};
    const Case cases[] = {
        {"select ch6 to ch9, header menu Absolute, type 175, Return", true, true,
         [](CellKeys &t, View v) {
             t.bringForward(v);
             t.clickCell(v, 6);
             t.clickCell(v, 9, Qt::ShiftModifier);
             t.headerMenu(v, false);
             EXPECT_NE(t.tableOf(v)->typingNotice().indexOf(QLatin1String("4 selected")), -1)
                 << t.tableOf(v)->typingNotice().toStdString();
             type("175");
             press(Qt::Key_Return);
         },
         v0({{6, 175.f}, {7, 175.f}, {8, 175.f}, {9, 175.f}}), none},
        {"select ch6 to ch9, header menu Escape, type 175, Return", true, true,
         [](CellKeys &t, View v) {
             t.bringForward(v);
             t.clickCell(v, 6);
             t.clickCell(v, 9, Qt::ShiftModifier);
             t.headerMenu(v, true);
             /* As the window system may leave it when the menu goes: the
              * table has the focus, its editor is still open. */
             t.tableOf(v)->setFocus(Qt::PopupFocusReason);
             type("175");
             press(Qt::Key_Return);
         },
         v0({{6, 175.f}, {7, 175.f}, {8, 175.f}, {9, 175.f}}), none},
        {"no cell chosen, header menu, type 175, Return: goes nowhere and says so", true, true,
         [](CellKeys &t, View v) {
             t.bringForward(v);
             t.clickCell(v, 6);
             t.settle(v);
             /* As a rebuild of the table leaves it: no current cell. */
             t.tableOf(v)->setCurrentIndex(QModelIndex());
             t.tableOf(v)->clearSelection();
             t.headerMenu(v, false);
             EXPECT_NE(t.tableOf(v)->typingNotice().indexOf(QLatin1String("nowhere")), -1)
                 << t.tableOf(v)->typingNotice().toStdString();
             type("175");
             press(Qt::Key_Return);
             EXPECT_NE(t.tableOf(v)->typingNotice().indexOf(QLatin1String("nowhere")), -1);
         },
         none, none},
        {"Alt, Ctrl, Meta with digits, then a click on another cell", false, false,
         [](CellKeys &t, View v) {
             t.choose(v);
             press(Qt::Key_4, Qt::AltModifier);
             press(Qt::Key_5, Qt::ControlModifier);
             press(Qt::Key_6, Qt::MetaModifier);
             press(Qt::Key_7, Qt::AltModifier | Qt::ShiftModifier);
             press(Qt::Key_Space, Qt::ControlModifier);
             press(Qt::Key_Up, Qt::ControlModifier);
             t.clickElsewhere(v);
         },
         none, none},
        {"the Window menu's shortcuts, then a click on another cell", false, false,
         [&shortcutKeys](CellKeys &t, View v) {
             const Mode was = t.shownMode();
             for (int i = 0; i < 3; ++i) {
                 t.choose(v);
                 press(shortcutKeys[i], Qt::AltModifier);
                 EXPECT_EQ(int(t.shownMode()), i) << "Alt+" << i + 1 << " not taken as the shortcut";
                 t.setMode(was);
                 t.choose(v);
                 t.clickElsewhere(v);
             }
         },
         none, none},
        {"right-click on headers without a menu, type 5, Return: 5 replaces the value", false, true,
         [](CellKeys &t, View v) {
             t.choose(v);
             t.rightClickHeadersWithoutMenu(v);
             focusAwayAndBack();
             type("5");
             press(Qt::Key_Return);
         },
         v0({{3, 5.f}}), none},
        {"select ch6 to ch9, right-click a header without a menu, type 5, Return", false, true,
         [](CellKeys &t, View v) {
             t.bringForward(v);
             t.clickCell(v, 6);
             t.clickCell(v, 9, Qt::ShiftModifier);
             t.rightClickHeadersWithoutMenu(v);
             focusAwayAndBack();
             type("5");
             press(Qt::Key_Return);
         },
         v0({{6, 5.f}, {7, 5.f}, {8, 5.f}, {9, 5.f}}), none},
        {"the focus away from the field and back, type 5, Return: 5 replaces the value",
         false,
         false,
         [](CellKeys &t, View v) {
             t.choose(v);
             focusAwayAndBack();
             type("5");
             press(Qt::Key_Return);
         },
         v0({{3, 5.f}}),
         {{"HVMax", -1, -1, 5.f}}},
        {"type 7, a Window menu shortcut: nothing written, the keys still taken, then a click elsewhere",
         false, false,
         [&shortcutKeys](CellKeys &t, View v) {
             const Mode was = t.shownMode();
             const int other = (int(was) + 1) % 3;
             t.choose(v);
             type("7");
             press(shortcutKeys[other], Qt::AltModifier);
             EXPECT_EQ(int(t.shownMode()), other) << "the shortcut not taken";
             EXPECT_TRUE(writesSinceCleared().empty()) << "written by the mode change";
             if (v != View::BoardPage) {
                 EXPECT_NE(t.tableOf(v)->typingNotice().indexOf(QLatin1String("not written")), -1)
                     << t.tableOf(v)->typingNotice().toStdString();
                 EXPECT_NE(tipShownOver(t.tableOf(v)).indexOf(QLatin1String("not written")), -1)
                     << "no tip on screen says what was dropped";
             }
             /* The keys go to a window: the next shortcut is taken. */
             EXPECT_TRUE(QApplication::activeWindow()) << "no window has the keys after the mode changed";
             press(shortcutKeys[int(was)], Qt::AltModifier);
             EXPECT_EQ(t.shownMode(), was) << "the shortcut after the mode change was lost";
             t.setMode(was);
             t.bringForward(v);
             t.clickElsewhere(v);
         },
         none, none},
        {"on a switch cell (Pw): Escape, letters, a digit, Escape, a click elsewhere: nothing written", false,
         true,
         [](CellKeys &t, View v) {
             t.bringForward(v);
             if (t.column(v, QStringLiteral("Pw")) < 0)
                 return;
             QTest::mouseClick(t.tableOf(v)->viewport(), Qt::LeftButton, {},
                               t.cellCentre(v, 3, QStringLiteral("Pw")));
             QCoreApplication::processEvents();
             /* Keys the switch does not take go back to its table: they
              * end there, not in a loop. */
             for (Qt::Key k : {Qt::Key_Escape, Qt::Key_A, Qt::Key_B, Qt::Key_C, Qt::Key_1, Qt::Key_Escape})
                 press(k);
             t.clickElsewhere(v);
         },
         none, none},
        {"type 42, Escape, then a click on another cell", false, false,
         [](CellKeys &t, View v) {
             t.choose(v);
             type("42");
             press(Qt::Key_Escape);
             t.clickElsewhere(v);
         },
         none, none},
        {"Escape, then type 1 and 75, Return: into the chosen cell, no search", false, true,
         [](CellKeys &t, View v) {
             t.choose(v);
             press(Qt::Key_Escape);
             type("175");
             press(Qt::Key_Return);
         },
         v0({{3, 175.f}}), none},
        {"type 42, Return",
         false,
         false,
         [](CellKeys &t, View v) {
             t.choose(v);
             type("42");
             press(Qt::Key_Return);
         },
         v0({{3, 42.f}}),
         {{"HVMax", -1, -1, 42.f}}},
        {"type 43, then a click on another cell writes what was typed",
         false,
         false,
         [](CellKeys &t, View v) {
             t.choose(v);
             type("43");
             t.clickElsewhere(v);
         },
         v0({{3, 43.f}}),
         {{"HVMax", -1, -1, 43.f}}},
    };
    for (Mode m : modes) {
        for (View v : views) {
            for (const Case &c : cases) {
                /* The set-value menu is a system table's; the board page has no cells. */
                if ((c.menu && v != View::Channels) || (c.tablesOnly && v == View::BoardPage))
                    continue;
                SCOPED_TRACE(std::string(nameOf(m)) + ", " + nameOf(v) + ": " + c.name);
                setMode(m);
                fakehv::clearCalls();
                c.act(*this, v);
                settle(v);
                std::vector<Written> got = writesSinceCleared(),
                                     want = v == View::BoardPage ? c.board : c.table;
                const auto order = [](const Written &a, const Written &b) {
                    return std::tie(a.name, a.slot, a.channel, a.value) <
                           std::tie(b.name, b.slot, b.channel, b.value);
                };
                std::sort(got.begin(), got.end(), order);
                std::sort(want.begin(), want.end(), order);
                EXPECT_EQ(got, want);
                /* The next case starts from the device's first values. */
                fakehv::System &sys = fakehv::system(crate->getSystemHandle());
                for (size_t k = 0; k < sys.crate[0].channels.size(); ++k)
                    sys.crate[0].channels[k].find("V0Set")->value = Raw::f32(100.f + float(k));
                sys.crate[0].find("HVMax")->value = Raw::f32(3000.f);
                for (KORUHVNode *b : crate->getSystemNode()->getChildren())
                    for (KORUHVNode *p : b->getParameters())
                        if (p->getNodeName() == QLatin1String("HVMax"))
                            p->setNodeValue(KORUHVNodeValue(QVariant(3000.f), QUALITY_GOOD,
                                                            QDateTime::currentDateTime()));
                for (KORUHVNode *b : crate->getSystemNode()->getChildren())
                    for (KORUHVNode *ch : b->getChildren())
                        for (KORUHVNode *p : ch->getParameters())
                            if (p->getNodeName() == QLatin1String("V0Set"))
                                p->setNodeValue(KORUHVNodeValue(QVariant(100.f + float(ch->getChIdx())),
                                                                QUALITY_GOOD, QDateTime::currentDateTime()));
                /* The board page's fields show them, as its updaters would. */
                for (KORUHVWidgetItem *e :
                     crate->getBoardInfoWidget()->getInternalWidget()->findChildren<KORUHVWidgetItem *>())
                    if (KORUHVNode *n = e->getReferenceNode())
                        e->setDataInValueField(n->getNodeValue().KORUHVGetValue());
                QCoreApplication::processEvents();
            }
        }
    }
}

} // namespace
