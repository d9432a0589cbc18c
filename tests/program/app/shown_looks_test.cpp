/* Every view that shows a device's value takes its look from one place
 * (KORUHVShownValueLook) when it is built and at every change: a value of
 * a system shown lost is grey and takes no input whether the view was
 * opened before the loss or after it, and the same system connected again
 * (under the same handle, as the library gives handles again) is live in
 * a view opened then. Walked for crates and for a board of a W38XX group
 * whose other board answers. Fake wrapper, real widgets. */
#include "KORUHVCustomizations.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "MainWindowUi.h"
#include "ProgramStartup.h"
#include "QBoardInformations.h"
#include "QCustomBox.h"
#include "QCustomTableWidget.h"
#include "QSetGroupValueDialog.h"
#include "QSubWindow.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>

using koru_test::clickButton;

namespace {

using fakehv::Raw;

/* A writable board value and a writable channel value besides the
 * readings: the fields and editors the operator types into. */
void addSetValues(fakehv::Board &b, float v0set)
{
    if (!b.find("HVMax"))
        b.params.push_back({"HVMax", {0, 2, Raw::f32(3000.f)}});
    for (auto &ch : b.channels)
        ch.params.push_back({"V0Set", {0, 2, Raw::f32(v0set)}});
}

fakehv::System crateOf(float v0set)
{
    fakehv::System s = ShellTest::crate(16, 2);
    addSetValues(s.crate[0], v0set);
    return s;
}

fakehv::System vmeBoard(uint32_t serial, float v0set)
{
    fakehv::System s;
    fakehv::Board &b = s.addBoard(0, 2, "V1", serial);
    b.params.push_back({"BdStatus", {3, 0, Raw::u32(0)}});
    for (auto &ch : b.channels) {
        ch.params.push_back({"VMon", {0, 0, Raw::f32(0.f)}});
        ch.params.push_back({"Status", {2, 0, Raw::u32(0)}});
    }
    addSetValues(b, v0set);
    return s;
}

/* The two systems of a walk: the one lost in it and one that stays live. */
enum class Kind { Crates, W38XXBoards };

/* What a view shows of the lost system's value: in the live look, and
 * offered for input (typing, a write). */
struct Shown {
    bool present = false; /* the view shows the value at all */
    bool live = false;
    bool takesInput = false;
    bool showsText = false; /* a field shows a value's text ("0" of a failed read); fields only */
};

class ShownLooks;

/* One view: opens it (the probe tells what it shows of the value), and
 * closes it. */
struct View {
    const char *what;
    std::function<std::function<Shown()>(ShownLooks &)> open;
    /* A table's editor: it shows no unread look of its own (its cell
     * does), and a rebuild of the table closes it. */
    bool cellEditor = false;
    /* It marks the system, not the value: a value never read leaves it
     * live. */
    bool ofSystem = false;
    /* It stands for a W38XX group whole: live while another board of the
     * group answers. */
    bool ofGroup = false;
    /* Its input is the operator's way out (Disconnect, Close): kept while
     * lost. */
    bool inputWhileLost = false;
};

void PrintTo(const std::tuple<View, Kind> &p, std::ostream *os)
{
    *os << std::get<0>(p).what << (std::get<1>(p) == Kind::Crates ? " / crates" : " / W38XX");
}

class ShownLooks : public ShellTest, public ::testing::WithParamInterface<std::tuple<View, Kind>> {
public:
    void SetUp() override
    {
        ShellTest::SetUp();
        /* In the program's own look: its style sheet colours chosen cells. */
        qApp->setStyleSheet(KORUHVReadStyleSheet(QStringLiteral(":/Resources/stylesheet-3.qss")));
        fakehv::setReuseHandles(true);
        window->resize(1200, 800);
        window->show();
        /* A W38XX group's first board is its main one: the lost one joins it. */
        ASSERT_NO_FATAL_FAILURE(connectLive());
        ASSERT_NO_FATAL_FAILURE(connectLost());
    }
    void TearDown() override
    {
        closeViews();
        ShellTest::TearDown();
        qApp->setStyleSheet(QString());
    }

    Kind kind() const { return std::get<1>(GetParam()); }
    const char *lostInit() const { return kind() == Kind::Crates ? "10.0.0.1" : "0_1_20000"; }
    const char *liveInit() const { return kind() == Kind::Crates ? "10.0.0.2" : "0_1_10000"; }

    void connectLost()
    {
        if (kind() == Kind::Crates) {
            ASSERT_EQ(connect(QLatin1String(lostInit()), QStringLiteral("Crate1"), crateOf(333.f)), 0);
        } else {
            fakehv::queueInit(vmeBoard(4610, 333.f));
            ASSERT_EQ(window->connectSystem(KORUHV_SYSTYPE_W38XX, 4, QLatin1String(lostInit()),
                                            QStringLiteral("VmeBridge"), QStringLiteral("WB"), QString()),
                      0);
        }
    }
    void connectLive()
    {
        if (kind() == Kind::Crates) {
            ASSERT_EQ(connect(QLatin1String(liveInit()), QStringLiteral("Crate2"), crateOf(444.f)), 0);
        } else {
            fakehv::queueInit(vmeBoard(4609, 444.f));
            ASSERT_EQ(window->connectSystem(KORUHV_SYSTYPE_W38XX, 4, QLatin1String(liveInit()),
                                            QStringLiteral("VmeBridge"), QStringLiteral("WA"), QString()),
                      0);
        }
    }

    QSystemInterface *byInit(const char *init) const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (!s->getIsCustomView() && s->getSysInitParam() == QLatin1String(init))
                return s;
        return nullptr;
    }
    QSystemInterface *lostOne() const { return byInit(lostInit()); }
    QSystemInterface *customView() const
    {
        return window->getSysInterfaceVector().value(window->hasCustomView());
    }
    /* The system's own board (a W38XX group's node lists the others too). */
    static KORUHVNode *boardOf(QSystemInterface *s)
    {
        for (KORUHVNode *b : s->getSystemNode()->getChildren())
            if (b && b->getNodeType() == NODE_BOARD && b->getSysHandle() == s->getSystemHandle())
                return b;
        return nullptr;
    }
    static KORUHVNode *channelOf(QSystemInterface *s)
    {
        KORUHVNode *b = boardOf(s);
        return b ? b->getChildren().value(0) : nullptr;
    }
    static KORUHVNode *paramOf(KORUHVNode *owner, const char *name)
    {
        for (KORUHVNode *p : owner ? owner->getParameters() : QVector<KORUHVNode *>())
            if (p->hasNodeName(QLatin1String(name)))
                return p;
        return nullptr;
    }
    KORUHVNode *lostV0Set() const { return paramOf(channelOf(lostOne()), "V0Set"); }
    KORUHVNode *lostHVMax() const { return paramOf(boardOf(lostOne()), "HVMax"); }

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    /* Settings > Custom View.. > OK with every channel and value chosen. */
    QSystemInterface *makeCustomView()
    {
        for (QSystemInterface *s : window->getSysInterfaceVector()) {
            if (s->getIsCustomView())
                continue;
            s->getSystemNode()->setEnabledInCustomView(true);
            for (KORUHVNode *b : s->getSystemNode()->getChildren()) {
                b->setEnabledInCustomView(true);
                for (KORUHVNode *p : b->getParameters())
                    p->setEnabledInCustomView(true);
                for (KORUHVNode *ch : b->getChildren()) {
                    ch->setEnabledInCustomView(true);
                    for (KORUHVNode *p : ch->getParameters())
                        p->setEnabledInCustomView(true);
                }
            }
        }
        window->customViewCreationDialogCallback();
        settle();
        return customView();
    }
    QTableWidgetItem *customViewCell(KORUHVNode *node) const
    {
        QSystemInterface *cv = customView();
        QCustomTableWidget *table = cv ? cv->getSystemSubwinWidget()->getTableWidget() : nullptr;
        if (!table || !node)
            return nullptr;
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < table->columnCount(); ++c)
                if (QCustomTableWidget::cellNode(table->item(r, c)) == node)
                    return table->item(r, c);
        return nullptr;
    }
    /* The channel table of the system's own window (a W38XX group's
     * shows every board's rows). */
    QCustomTableWidget *ownTable(KORUHVNode *node, QTableWidgetItem **cell) const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector()) {
            QSubWindow *w = s->getIsCustomView() ? nullptr : s->getSystemSubwinWidget();
            QCustomTableWidget *table = w ? w->getTableWidget() : nullptr;
            for (int r = 0; table && r < table->rowCount(); ++r)
                for (int c = 0; c < table->columnCount(); ++c)
                    if (QCustomTableWidget::cellNode(table->item(r, c)) == node) {
                        *cell = table->item(r, c);
                        return table;
                    }
        }
        return nullptr;
    }
    /* The lost system's header in the SYSTEM dock (a W38XX group's one). */
    QCustomBox *lostOnesBox() const
    {
        QCustomBox *box = lostOne() ? lostOne()->getSystemBoxWidget() : nullptr;
        if (!box && kind() == Kind::W38XXBoards && byInit(liveInit()))
            box = byInit(liveInit())->getSystemBoxWidget();
        return box;
    }
    KORUHVWidgetItem *customViewField(KORUHVNode *node) const
    {
        QSystemInterface *cv = customView();
        QWidget *page =
            cv && cv->getBoardInfoWidget() ? cv->getBoardInfoWidget()->getInternalWidget() : nullptr;
        for (KORUHVWidgetItem *i :
             page ? page->findChildren<KORUHVWidgetItem *>() : QList<KORUHVWidgetItem *>())
            if (i->getReferenceNode() == node)
                return i;
        return nullptr;
    }
    /* Groups > G over the lost system's value and the live one's. */
    QSetGroupValueDialog *openGroupDialog()
    {
        QSystemInterface *live = byInit(liveInit());
        const QVector<KORUHVNode *> members{channelOf(lostOne()), lostV0Set(), channelOf(live),
                                            paramOf(channelOf(live), "V0Set")};
        window->groupCreatedCallback(members, QStringLiteral("G"));
        const QList<QAction *> groups = window->getUi()->menuViewGroups->actions();
        if (groups.isEmpty())
            return nullptr;
        groups.last()->trigger();
        groupDialog = qobject_cast<QSetGroupValueDialog *>(window->customizationsController()->lastDialog());
        if (groupDialog)
            groupDialog->show();
        settle();
        return groupDialog;
    }
    /* Shown lost, as the window shows a loss (the box answered). */
    void lose()
    {
        /* The loss box only: an open group dialog is modal too. */
        auto box = koru_test::answerNextModal<QMessageBox>([](QMessageBox *b) { clickButton()(b); },
                                                           koru_test::kHangGuardMs);
        QSystemInterface *s = lostOne();
        window->handleSystemDisconnected(s, 0, s->getSerial());
        ASSERT_TRUE(*box) << "the loss is said";
        settle();
    }
    /* The operator closes the lost system and connects it again. */
    void reconnect()
    {
        const int at = window->getSysInterfaceVector().indexOf(lostOne());
        const int handle = lostOne()->getSystemHandle();
        if (kind() == Kind::Crates)
            window->disconnectFromSystem(at);
        else
            window->disconnectDialogCallback(at); /* the board alone, from the group's Disconnect */
        settle();
        ASSERT_FALSE(lostOne());
        ASSERT_NO_FATAL_FAILURE(connectLost());
        settle();
        ASSERT_TRUE(lostOne());
        ASSERT_EQ(lostOne()->getSystemHandle(), handle) << "the premise: the handle is given again";
    }
    /* Marks the value never read, as a refused read leaves it. */
    static void markUnread(KORUHVNode *node, bool unread)
    {
        KORUHVNodeValue v = node->getNodeValue();
        v.KORUHVSetQuality(unread ? QUALITY_READ_FAILED : QUALITY_GOOD);
        node->setNodeValue(v);
    }

    void closeViews()
    {
        if (groupDialog)
            groupDialog->close();
        settle();
        if (QSystemInterface *cv = customView()) {
            window->disconnectFromSystem(window->getSysInterfaceVector().indexOf(cv));
            settle();
        }
    }

    QPointer<QSetGroupValueDialog> groupDialog;
};

bool greyField(QWidget *field)
{
    return field->styleSheet().contains(QLatin1String("#8c8c8c"));
}

bool fieldTakesInput(KORUHVWidgetItem *item)
{
    QWidget *f = item->getValueFieldWidget();
    auto *spin = qobject_cast<QAbstractSpinBox *>(f);
    return item->isEnabled() && f->isEnabled() && !(spin && spin->isReadOnly());
}

/* Whether a colour of the live look is drawn in the widget's rect: any
 * pixel near one of them. */
bool drawsColour(QWidget *w, const QRect &rect, const QVector<QColor> &colours)
{
    const QImage img = w->grab(rect).toImage();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            for (const QColor &c : colours)
                if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) +
                        std::abs(p.blue() - c.blue()) <
                    24)
                    return true;
        }
    return false;
}

/* The cell chosen (current and selected), as the operator leaves it: the
 * mark drawn on it in a live colour (the selection's ground with the keys,
 * the green frame without them). */
Shown chosenCell(QCustomTableWidget *table, QTableWidgetItem *cell)
{
    if (!table || !cell)
        return Shown{};
    table->setCurrentItem(cell);
    table->scrollToItem(cell);
    ShownLooks::settle();
    const QVector<QColor> live{table->palette().color(QPalette::Active, QPalette::Highlight),
                               table->palette().color(QPalette::Inactive, QPalette::Highlight),
                               QColor(0xbf, 0xff, 0x27), QColor(0x98, 0xbd, 0x40)};
    const QRect at = table->visualItemRect(cell);
    if (at.isEmpty())
        return Shown{}; /* not drawn at all */
    bool drawnLive = drawsColour(table->viewport(), at, live);
    if (table->isEnabled()) {
        table->setFocus();
        ShownLooks::settle();
        drawnLive = drawnLive || drawsColour(table->viewport(), at, live);
    }
    return Shown{true, drawnLive, table->cellWritable(cell)};
}

const View kViews[] = {
    {"channel table chosen cell",
     [](ShownLooks &t) -> std::function<Shown()> {
         return [&t] {
             QTableWidgetItem *cell = nullptr;
             QCustomTableWidget *table = t.ownTable(t.lostV0Set(), &cell);
             return chosenCell(table, cell);
         };
     },
     false, true},
    {"custom view chosen cell",
     [](ShownLooks &t) -> std::function<Shown()> {
         t.makeCustomView();
         return [&t] {
             QSystemInterface *cv = t.customView();
             QTableWidgetItem *cell = t.customViewCell(t.lostV0Set());
             return chosenCell(cv ? cv->getSystemSubwinWidget()->getTableWidget() : nullptr, cell);
         };
     },
     false, true},
    {"system panel header",
     [](ShownLooks &t) -> std::function<Shown()> {
         return [&t] {
             QCustomBox *box = t.lostOnesBox();
             auto *close = box ? box->findChild<QPushButton *>(QStringLiteral("disconnectButton")) : nullptr;
             if (!close)
                 return Shown{};
             /* Its ground beside the buttons: the live header's is green
              * (chosen) or blue, a grey one has no colour. */
             const QImage img =
                 box->grab(QRect(close->geometry().left() - 6, box->height() / 2 - 2, 4, 4)).toImage();
             bool coloured = false;
             for (int y = 0; y < img.height(); ++y)
                 for (int x = 0; x < img.width(); ++x) {
                     const QColor p = img.pixelColor(x, y);
                     coloured = coloured || std::max({p.red(), p.green(), p.blue()}) -
                                                    std::min({p.red(), p.green(), p.blue()}) >
                                                40;
                 }
             return Shown{true, coloured, close->isEnabled()};
         };
     },
     false, true, true, true},
    {"custom view cell",
     [](ShownLooks &t) -> std::function<Shown()> {
         t.makeCustomView();
         return [&t] {
             QSystemInterface *cv = t.customView();
             QTableWidgetItem *cell = t.customViewCell(t.lostV0Set());
             if (!cell)
                 return Shown{};
             QCustomTableWidget *table = cv->getSystemSubwinWidget()->getTableWidget();
             return Shown{true, table->cellLooksLive(cell), table->cellWritable(cell)};
         };
     }},
    {"custom view BOARDS field",
     [](ShownLooks &t) -> std::function<Shown()> {
         t.makeCustomView();
         return [&t] {
             KORUHVWidgetItem *i = t.customViewField(t.lostHVMax());
             if (!i)
                 return Shown{};
             QWidget *f = i->getValueFieldWidget();
             const QString text = f->property("text").toString();
             return Shown{true, i->isEnabled() && !greyField(f), fieldTakesInput(i), !text.isEmpty()};
         };
     }},
    {"custom view cell editor",
     [](ShownLooks &t) -> std::function<Shown()> {
         t.makeCustomView();
         QCustomTableWidget *table = t.customView()->getSystemSubwinWidget()->getTableWidget();
         QTableWidgetItem *cell = t.customViewCell(t.lostV0Set());
         if (!cell)
             return [] { return Shown{}; };
         table->setCurrentItem(cell);
         table->editItem(cell);
         ShownLooks::settle();
         QPointer<KORUHVWidgetItem> editor =
             table->viewport()->findChild<KORUHVWidgetItem *>(QString(), Qt::FindDirectChildrenOnly);
         return [editor] {
             if (!editor || editor->isCancelled() || !editor->getReferenceNode())
                 return Shown{true, false, false}; /* none opens on a value not live */
             return Shown{true, !greyField(editor->getValueFieldWidget()), fieldTakesInput(editor)};
         };
     },
     true},
    {"group value dialog",
     [](ShownLooks &t) -> std::function<Shown()> {
         QPointer<QSetGroupValueDialog> d = t.openGroupDialog();
         return [&t, d] {
             if (!d || !d->isVisible())
                 return Shown{};
             /* The member's line, where the members are listed; the field,
              * when it starts from that member's value. */
             const QString line =
                 d->membersNotice()->text().section(QLatin1Char('\n'), 1).split(QLatin1Char('\n')).value(0);
             const bool lineLive =
                 !d->membersNotice()->isVisible() ||
                 !(line.contains(QLatin1String("shown lost")) || line.contains(QLatin1String("not read")));
             KORUHVWidgetItem *e = d->editor();
             const bool fromIt = e && e->getReferenceNode() == t.lostV0Set();
             return Shown{true, lineLive && !(fromIt && greyField(e->getValueFieldWidget())),
                          fromIt && fieldTakesInput(e)};
         };
     }},
};

} // namespace

/* Read, never read, lost while open, lost before opening, and connected
 * again: each view shows the value so, whichever came first. */
TEST_P(ShownLooks, EveryViewShowsTheLostSystemsValueAsNotLiveWheneverItWasOpened)
{
    const View &view = std::get<0>(GetParam());
    ASSERT_TRUE(lostV0Set() && lostHVMax()) << "the premise: the lost system's values";
    /* A group's header stays live while its other board answers. */
    const bool staysLive = view.ofGroup && kind() == Kind::W38XXBoards;
    const auto expect = [&view, staysLive](const Shown &s, bool live, const char *phase) {
        SCOPED_TRACE(phase);
        ASSERT_TRUE(s.present) << "the view shows the value";
        EXPECT_EQ(s.live, live || staysLive) << "in the live look";
        EXPECT_EQ(s.takesInput, live || view.inputWhileLost || staysLive) << "takes input";
    };

    std::function<Shown()> probe = view.open(*this);
    expect(probe(), true, "read");
    closeViews();

    markUnread(lostV0Set(), true);
    markUnread(lostHVMax(), true);
    probe = view.open(*this);
    if (view.ofSystem) {
        expect(probe(), true, "unread: a value never read, of a live system");
    } else if (!view.cellEditor) {
        EXPECT_TRUE(probe().present);
        EXPECT_FALSE(probe().live) << "unread: a value never read looks live";
        EXPECT_FALSE(probe().showsText) << "unread: a value never read shows a number";
    }
    closeViews();
    markUnread(lostV0Set(), false);
    markUnread(lostHVMax(), false);

    probe = view.open(*this);
    ASSERT_TRUE(probe().live) << "the premise: live before the loss";
    ASSERT_NO_FATAL_FAILURE(lose());
    expect(probe(), false, "lost while open");
    /* Closed and connected again while that view is open: where it still
     * shows the value (a group's board rejoins its group), it is live. */
    ASSERT_NO_FATAL_FAILURE(reconnect());
    if (const Shown s = probe(); s.present && !view.cellEditor)
        expect(s, true, "open across the loss and the new connection");
    closeViews();

    ASSERT_NO_FATAL_FAILURE(lose());
    probe = view.open(*this);
    expect(probe(), false, "lost before opening");
    closeViews();

    ASSERT_NO_FATAL_FAILURE(reconnect());
    probe = view.open(*this);
    expect(probe(), true, "opened after the new connection");
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChParam").empty() && fakehv::callsOf("KORUHV_SetBdParam").empty())
        << "a look writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Views, ShownLooks,
                         ::testing::Combine(::testing::ValuesIn(kViews),
                                            ::testing::Values(Kind::Crates, Kind::W38XXBoards)),
                         [](const ::testing::TestParamInfo<std::tuple<View, Kind>> &i) {
                             std::string name = std::get<0>(i.param).what;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + (std::get<1>(i.param) == Kind::Crates ? "_crates" : "_w38xx");
                         });

namespace {
class LostGroup : public ShownLooks {};
} // namespace

/* Groups > G over members all shown lost: the field takes no input, and
 * an OK says that no value can be typed, never to type one. */
TEST_P(LostGroup, OkOverMembersAllShownLostSaysNoValueCanBeTyped)
{
    ASSERT_NO_FATAL_FAILURE(lose());
    window->groupCreatedCallback({channelOf(lostOne()), lostV0Set()}, QStringLiteral("G"));
    const QList<QAction *> groups = window->getUi()->menuViewGroups->actions();
    ASSERT_FALSE(groups.isEmpty());
    groups.last()->trigger();
    groupDialog = qobject_cast<QSetGroupValueDialog *>(window->customizationsController()->lastDialog());
    ASSERT_TRUE(groupDialog && groupDialog->editor());
    groupDialog->show();
    settle();
    ASSERT_FALSE(fieldTakesInput(groupDialog->editor())) << "the premise: the field takes no input";
    groupDialog->clickedOkButton();
    const QString said = groupDialog->writeReport()->text();
    EXPECT_TRUE(said.contains(QLatin1String("shown lost"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QLatin1String("Type or choose"))) << said.toStdString();
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChParam").empty()) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(Group, LostGroup,
                         ::testing::Combine(::testing::Values(kViews[std::size(kViews) - 1]),
                                            ::testing::Values(Kind::Crates, Kind::W38XXBoards)),
                         [](const ::testing::TestParamInfo<std::tuple<View, Kind>> &i) {
                             return std::string(std::get<1>(i.param) == Kind::Crates ? "crates" : "w38xx");
                         });
