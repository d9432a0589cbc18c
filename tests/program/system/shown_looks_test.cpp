// Every view of a panel that shows device values, walked through one table:
// read (each value live), its words' reads refused by the device (no value,
// the could-not-be-read look and tip), the system shown lost before the view
// opens and while it is open (disabled and grey, buttons too), and connected
// again after the loss (live). A view is a row: how it opens, the widgets
// that show the device, and the words that feed them.
#include "KORUHVNode.h"
#include "panel_fixture.h"
#include "qt_gtest_print.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace paneltest;

namespace {

constexpr int kCrate = 2, kRack = 16;
constexpr int kRefused = 5; /* the status a device answers a read it failed */

// The words of the dialogs, each read well.
std::vector<fakehv::NamedSysProp> wordsOf(int type)
{
    auto text = [](const char *t) { return prop(fakehv::SYSPROP_TEXT, 0, Raw::text(t)); };
    std::vector<fakehv::NamedSysProp> props = type == kRack ? rackProps(true) : crateProps();
    props.push_back({"SwRelease", text("4.2-1.7")});
    props.push_back({"CPULoad", text("0.5:0.7:0.9")});
    props.push_back({"MemoryStatus", text("100:50:25:5")});
    if (type == kRack) {
        props.push_back({"FwRelease", text("2.1")});
        props.push_back({"HwRelease", text("3.4")});
    } else {
        props.push_back({"HvPwSM", text("1:1:J7740:1:1")});
        props.push_back({"PWCurrent", text("1:2:3:4:5:6:7")});
        props.push_back({"PWVoltage", text("11:12:13:14:15:16")});
    }
    return props;
}

enum class Phase { Read, Unread, LostBefore, LostWhileOpen, Reconnected };

const char *nameOf(Phase p)
{
    switch (p) {
    case Phase::Read:
        return "read";
    case Phase::Unread:
        return "reads refused";
    case Phase::LostBefore:
        return "lost before opening";
    case Phase::LostWhileOpen:
        return "lost while open";
    case Phase::Reconnected:
        return "connected again after the loss";
    }
    return "?";
}

// How a widget that shows a device value looks: "live" (enabled, its value,
// not grey), "unread" (no value, the could-not-be-read tip, not live),
// "lost" (disabled, and a label or button grey: a button's own colour must
// not draw it live), or what it is instead.
std::string lookOf(QWidget *w)
{
    if (!w)
        return "missing";
    const bool grey = w->styleSheet().contains(QLatin1String("#8c8c8c"));
    const bool unreadTip =
        (w->toolTip() + w->accessibleDescription()).contains(QLatin1String("could not be read"));
    bool showsValue = true;
    bool drawnByText = false; /* a label or a button: its sheet draws it */
    if (auto *l = qobject_cast<QLabel *>(w)) {
        showsValue = !l->text().isEmpty();
        drawnByText = true;
    } else if (auto *c = qobject_cast<QCheckBox *>(w)) {
        /* A box shows its bit by its state: partly checked is none. */
        showsValue = c->checkState() != Qt::PartiallyChecked;
        drawnByText = true;
    } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        showsValue = !b->text().isEmpty();
        drawnByText = true;
    } else if (auto *t = qobject_cast<QTreeWidget *>(w)) {
        showsValue = t->topLevelItemCount() > 0;
    }
    /* An unread value that takes no click (no base to write from). */
    if (!w->isEnabled() && !(unreadTip && !showsValue && grey))
        return !drawnByText || grey ? "lost" : "disabled but drawn live";
    if (unreadTip && !showsValue && (grey || !drawnByText))
        return "unread";
    if (!unreadTip && !grey && showsValue)
        return "live";
    return std::string("mixed: grey ") + (grey ? "yes" : "no") + ", tip " + (unreadTip ? "yes" : "no") +
           ", shows " + (showsValue ? "a value" : "nothing") +
           (showsValue ? " \"" + w->property("text").toString().toStdString() + "\"" : std::string());
}

struct Row {
    const char *name;
    int type;
    std::function<void(QSystemInformations *)> open;
    std::vector<const char *> values;  /* object names of the widgets that show the device */
    std::vector<const char *> refused; /* the words behind them; none: no unread phase */
};

class ShownLooks : public PanelTest {
protected:
    void TearDown() override
    {
        host.reset();
        fakehv::reset();
    }
    // The system of the row made anew (a connection), its words' reads
    // refused or not.
    void connectFor(const Row &row, bool refused)
    {
        host.reset();
        fakehv::reset();
        fakehv::System sys = scripted(wordsOf(row.type), 1);
        if (refused)
            for (const char *word : row.refused)
                sys.findProp(word)->getCode = kRefused;
        make(row.type, sys);
    }
    // The system shown lost, as the window shows a loss, and the panel's
    // open dialogs told so.
    void lose()
    {
        root()->setConnectionStatus(CONN_KO);
        panel()->showDialogLooks();
    }
    // The looks of the row's value widgets in the dialog it opened, in one
    // line; `whileOpen` runs in the open dialog first.
    std::string looks(const Row &row, const std::function<void()> &whileOpen = {})
    {
        std::string seen = "(no dialog)";
        auto reached = koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                if (whileOpen)
                    whileOpen();
                seen.clear();
                for (const char *name : row.values)
                    seen += std::string(name) + ": " +
                            lookOf(d->findChild<QWidget *>(QString::fromLatin1(name))) + "; ";
            },
            koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
        row.open(panel());
        EXPECT_TRUE(*reached) << row.name << " did not open";
        return seen;
    }
};

std::string all(const Row &row, const char *look)
{
    std::string s;
    for (const char *name : row.values)
        s += std::string(name) + ": " + look + "; ";
    return s;
}

const Row kRows[] = {
    {"TECH INFO",
     kCrate,
     [](QSystemInformations *p) { p->techInfoClicked(); },
     {"fwRel", "fpgaRel", "mainStat", "firstMod", "primIdd", "primIpw", "vdd", "vcpu"},
     {"SwRelease", "HvPwSM", "PWCurrent", "PWVoltage"}},
    {"SYS INFO",
     kCrate,
     [](QSystemInformations *p) { p->sysInfoClicked(); },
     {"oneMin", "fifteenMin", "total", "buffers"},
     {"CPULoad", "MemoryStatus"}},
    {"SESSIONS", kCrate, [](QSystemInformations *p) { p->sessionClicked(); }, {"treeWidget"}, {"Sessions"}},
    {"rack TECH INFO",
     kRack,
     [](QSystemInformations *p) { p->techInfoP8080Clicked(); },
     {"swRel", "fwRel", "fpgaRel"},
     {"SwRelease", "FwRelease", "HwRelease"}},
    {"rack CPU INFO",
     kRack,
     [](QSystemInformations *p) { p->sysInfoClicked(); },
     {"oneMin", "total"},
     {"CPULoad", "MemoryStatus"}},
    {"GEN SIGN CFG",
     kCrate,
     [](QSystemInformations *p) { p->genSignCfgClicked(); },
     {"checkBox0", "checkBox1", "checkBox2", "checkBox3", "checkBox4", "checkBox5"},
     {"GenSignCfg"}},
    {"RESET FLAG CFG",
     kCrate,
     [](QSystemInformations *p) { p->resetFlagsClicked(); },
     {"checkBox0", "checkBox2", "checkBox3"},
     {"ResFlagCfg"}},
    {"HW Recovery",
     kRack,
     [](QSystemInformations *p) { p->recoveryHVClicked(); },
     {"pushButton_0", "pushButton_5"},
     {}},
    {"HW Reset",
     kRack,
     [](QSystemInformations *p) { p->resetHVClicked(); },
     {"pushButton_0", "pushButton_5"},
     {}},
};

TEST_F(ShownLooks, EveryViewThroughReadUnreadLostAndBack)
{
    for (const Row &row : kRows) {
        for (const Phase phase :
             {Phase::Read, Phase::Unread, Phase::LostBefore, Phase::LostWhileOpen, Phase::Reconnected}) {
            SCOPED_TRACE(std::string(row.name) + ", " + nameOf(phase));
            if (phase == Phase::Unread && row.refused.empty())
                continue;
            connectFor(row, phase == Phase::Unread);
            std::string seen;
            switch (phase) {
            case Phase::Read:
                EXPECT_EQ(looks(row), all(row, "live"));
                break;
            case Phase::Unread:
                EXPECT_EQ(looks(row), all(row, "unread"));
                break;
            case Phase::LostBefore:
                root()->setConnectionStatus(CONN_KO);
                EXPECT_EQ(looks(row), all(row, "lost"));
                break;
            case Phase::LostWhileOpen:
                EXPECT_EQ(looks(row, [this] { lose(); }), all(row, "lost"));
                break;
            case Phase::Reconnected:
                lose();
                connectFor(row, false);
                EXPECT_EQ(looks(row), all(row, "live"));
                break;
            }
        }
    }
}

// A system that gives no session list (the rack's presets have none) is not
// shown as one where nobody is logged in.
TEST_F(ShownLooks, NoSessionListIsNotAnEmptyOne)
{
    fakehv::System sys = scripted(rackProps(true), 1);
    make(kRack, sys);
    const Row row{"SESSIONS", kRack, [](QSystemInformations *p) { p->sessionClicked(); }, {"treeWidget"}, {}};
    bool noted = false;
    EXPECT_EQ(looks(row,
                    [&noted] {
                        QWidget *d = QApplication::activeModalWidget();
                        auto *note = d ? d->findChild<QLabel *>(QStringLiteral("unreadNote")) : nullptr;
                        noted = note && note->isVisibleTo(d) &&
                                note->text().contains(QLatin1String("could not be read"));
                    }),
              all(row, "unread"));
    EXPECT_TRUE(noted) << "a note over the empty table says the list was not read";
}

} // namespace
