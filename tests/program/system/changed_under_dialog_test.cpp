// Every dialog that writes, over one scripted crate: another client changes
// a value while the dialog is open, and the dialog's confirmation must not
// write its older view over it. A change of a value the dialog shows is
// shown and nothing is written until the next confirmation; a value the
// operator left alone (a hidden flag bit, an untouched channel) is never
// written at all. Likewise when the system is shown lost while a dialog or
// a panel's question is open: nothing is read or written, and the dialog
// says so in the write gate's words.
#include "FakeWrapper.h"
#include "KORUHVCustomizations.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "KORUHVWidgetItem.h"
#include "QGenSignCfgDialog.h"
#include "QHVRecoveryDialog.h"
#include "QHVResetDialog.h"
#include "QResetFlagsDialog.h"
#include "QSetGroupValueDialog.h"
#include "QSysInfoP8080Dialog.h"
#include "QSystemInformations.h"
#include "QTechInfoP8080Dialog.h"
#include "QTripHandlingDialog.h"
#include "modal_answer.h"
#include "panel_fixture.h"
#include "qt_gtest_print.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace paneltest;

namespace {

constexpr int kChannels = 4;

// The crate: the panel's flag masks, the rack's settings (current limit,
// 48 V supply, HV reset and recovery flag), one board of four channels with
// a set voltage and an internal trip line each.
fakehv::System crateWithChannels()
{
    auto props = crateProps();
    props.push_back({"ACDCIlim", prop(fakehv::SYSPROP_U16, 2, Raw::u16(1))});
    props.push_back({"ACDCPwr", prop(fakehv::SYSPROP_U16, 2, Raw::u16(0))});
    props.push_back({"RstRecFlag", prop(fakehv::SYSPROP_U16, 2, Raw::u16(0))});
    props.push_back({"Logic", prop(fakehv::SYSPROP_U16, 2, Raw::u16(0))});
    fakehv::System sys = scripted(props, 0);
    fakehv::Board &board = sys.addBoard(0, kChannels);
    for (fakehv::Channel &ch : board.channels) {
        fakehv::Param v0;
        v0.type = 0;
        v0.mode = 2;
        v0.value = Raw::f32(10.f);
        v0.props = {{"Minval", Raw::f32(0.f)}, {"Maxval", Raw::f32(3000.f)}, {"Decimal", Raw::i16(1)}};
        fakehv::Param trip;
        trip.type = 4;
        trip.value = Raw::u32(0);
        ch.params = {{"V0Set", v0}, {"TripInt", trip}};
    }
    return sys;
}

// What the main window gives the group dialog: the panel's system.
class OneSystemHost : public KORUHVCustomizationHost {
public:
    KORUHVNode *root = nullptr;
    QWidget window;
    QVector<System> systemsForCustomizations() const override { return {System{root, 0, true, false}}; }
    QWidget *customizationDialogParent() override { return &window; }
    void connectForCustomizations(int, int, QString, QString, QString, QString) override {}
    bool isTableInCustomMode(int) override { return false; }
    void reapplyCustomTableMode(int) override {}
    void rebuildTable(int) override {}
    void addCustomViewInterface(KORUHVNode *, int) override {}
};

class ChangedUnderDialog : public PanelTest {
public:
    using PanelTest::panel;
    using PanelTest::param;
    void SetUp() override
    {
        PanelTest::SetUp();
        make(2, crateWithChannels());
        groupsHost.root = root();
        controller = std::make_unique<KORUHVCustomizations>(&groupsHost, &menu);
    }
    void TearDown() override
    {
        if (open)
            delete open.data();
        controller.reset();
        host.reset();
        fakehv::reset();
    }

    KORUHVNode *channel(int c) const { return root()->getChildren().value(0)->getChildren().value(c); }
    KORUHVNode *chParam(int c, const char *name) const
    {
        for (KORUHVNode *p : channel(c)->getParameters())
            if (p->getNodeName() == QLatin1String(name))
                return p;
        return nullptr;
    }
    // Another client's write: the device holds it and its event reached the node.
    void otherClientSets(int c, const char *name, const QVariant &value)
    {
        fakehv::Param *p = fakehv::system(handle).crate[0].channels[c].find(name);
        p->value = value.typeId() == QMetaType::Float ? Raw::f32(value.toFloat()) : Raw::u32(value.toUInt());
        chParam(c, name)->setNodeValue(KORUHVNodeValue(value, QUALITY_GOOD, QDateTime::currentDateTime()));
    }
    // Another client's write of a system property, seen by the node.
    void otherClientSetsMask(const char *name, int mask)
    {
        fakehv::system(handle).findProp(name)->value = Raw::u16(static_cast<uint16_t>(mask));
        setLive(QString::fromLatin1(name), mask);
    }
    // Every write sent so far, as "name[channel]=value".
    static std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        for (const fakehv::Call &c : fakehv::calls()) {
            if (c.function == "KORUHV_SetSysProp")
                out.push_back(c.name + "=" + std::to_string(c.value.asU16()));
            else if (c.function == "KORUHV_SetChParam" && c.name == "V0Set")
                out.push_back(c.name + "[" + std::to_string(c.list.at(0)) +
                              "]=" + std::to_string(static_cast<int>(c.value.asF32())));
            else if (c.function == "KORUHV_SetChParam")
                out.push_back(c.name + "[" + std::to_string(c.list.at(0)) +
                              "]=" + std::to_string(c.value.asU32()));
        }
        return out;
    }

    QSetGroupValueDialog *openGroupDialog()
    {
        QVector<KORUHVNode *> members;
        for (int c = 0; c < 3; ++c)
            members << channel(c) << chParam(c, "V0Set");
        auto *d = new QSetGroupValueDialog(members, QStringLiteral("V0Set"), 0, QStringLiteral("G"), nullptr,
                                           controller.get());
        d->show();
        open = d;
        return d;
    }
    template <class Flags> Flags *openFlagDialog(const char *name)
    {
        auto *d = new Flags(
            panel(), param(QString::fromLatin1(name))->getNodeValue().KORUHVGetValue().toInt(), nullptr);
        d->show();
        open = d;
        return d;
    }
    QSysInfoP8080Dialog *openRackSettings()
    {
        auto *d = new QSysInfoP8080Dialog(root(), nullptr);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->show();
        open = d;
        return d;
    }
    QTripHandlingDialog *openTripDialog()
    {
        auto *d = new QTripHandlingDialog(0, root(), nullptr);
        d->show();
        open = d;
        return d;
    }
    void tripLineOnChannel(int line, int c)
    {
        auto *d = qobject_cast<QTripHandlingDialog *>(open.data());
        for (QPushButton *b : d->findChildren<QPushButton *>(QStringLiteral("colorButt")))
            if (b->property("line").toInt() == line)
                b->click();
        QTableWidget *t = d->boardTables().value(0);
        emit t->itemClicked(t->item(c, 0));
    }
    void flagBox(int i)
    {
        auto *box = open->findChild<QCheckBox *>(QStringLiteral("checkBox%1").arg(i));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    }
    void confirm(QDialogButtonBox::StandardButton which)
    {
        ASSERT_TRUE(open) << "the dialog is open";
        if (auto *box = open->findChild<QDialogButtonBox *>())
            box->button(which)->click();
        else
            open->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // What the open dialog said of its write: on itself, or in the
    // outcome box it owns.
    QString report() const
    {
        if (!open)
            return {};
        auto *label = open->findChild<QLabel *>(QStringLiteral("writeReport"));
        if (label && label->isVisibleTo(open))
            return label->text();
        for (QMessageBox *box : open->findChildren<QMessageBox *>())
            if (box->objectName().endsWith(QLatin1String("WriteOutcome")))
                return box->text();
        return {};
    }
    template <class HV> HV *openHVDialog()
    {
        auto *d = new HV(root(), nullptr);
        d->show();
        open = d;
        return d;
    }
    // The system shown lost, as the window shows a loss; calls counted anew.
    void lose()
    {
        root()->setConnectionStatus(CONN_KO);
        fakehv::clearCalls();
    }
    // A panel button whose question box is open when the system is lost and
    // is answered Yes; what the boxes after it said (modal or not).
    QString losingUnderQuestion(const std::function<void()> &click, const char *outcomeBox)
    {
        koru_test::ModalAnswerer answers(koru_test::clickButton());
        answers.then([this](QWidget *w) {
            lose();
            koru_test::clickButton(QStringLiteral("&Yes"))(w);
        });
        click();
        QStringList said;
        for (int i = 1; i < answers.seen().size(); ++i)
            said << answers.seen()[i].text;
        if (auto *box = panel()->window()->findChild<QMessageBox *>(QString::fromLatin1(outcomeBox))) {
            said << box->text();
            delete box;
        }
        return said.join(QLatin1Char('\n'));
    }

    OneSystemHost groupsHost;
    QMenu menu;
    std::unique_ptr<KORUHVCustomizations> controller;
    QPointer<QDialog> open;
};

using Writes = std::vector<std::string>;

TEST_F(ChangedUnderDialog, NoOlderValueIsWrittenOverAnotherClientsChange)
{
    using SB = QDialogButtonBox::StandardButton;
    const int genNow = 0x27; // from 0x25: another client sets bit 1, shown
    const int resNow = 0x2F; // from 0x3F: another client clears bit 4, hidden
    struct Case {
        const char *name;
        std::function<void(ChangedUnderDialog &)> open;
        std::function<void(ChangedUnderDialog &)> otherClient;
        std::function<void(ChangedUnderDialog &)> operatorEdits;
        SB button;
        Writes first;          // written by the first confirmation
        const char *saidFirst; // in the dialog's report after it; empty: nothing said
        Writes second;         // written by a second confirmation (none: the dialog closed)
    } cases[] = {
        {"group value, OK over an untouched field",
         [](ChangedUnderDialog &t) { t.openGroupDialog(); },
         [](ChangedUnderDialog &t) { t.otherClientSets(1, "V0Set", QVariant(444.f)); },
         nullptr,
         SB::Ok,
         {},
         "Chan001: was 10",
         {"V0Set[0]=10", "V0Set[1]=10", "V0Set[2]=10"}},
        {"group value, OK over a typed value",
         [](ChangedUnderDialog &t) {
             auto *spin = t.openGroupDialog()->editor()->findChild<QAbstractSpinBox *>();
             spin->setFocus();
             spin->selectAll();
             QTest::keyClicks(spin, "20");
         },
         [](ChangedUnderDialog &t) { t.otherClientSets(0, "V0Set", QVariant(444.f)); },
         nullptr,
         SB::Ok,
         {},
         "OK writes 20",
         {"V0Set[0]=20", "V0Set[1]=20", "V0Set[2]=20"}},
        {"GEN SIGN CFG, a shown bit changed",
         [](ChangedUnderDialog &t) { t.openFlagDialog<QGenSignCfgDialog>("GenSignCfg"); },
         [=](ChangedUnderDialog &t) { t.otherClientSetsMask("GenSignCfg", genNow); },
         [](ChangedUnderDialog &t) { t.flagBox(5); },
         SB::Ok,
         {},
         "is now set",
         {"GenSignCfg=" + std::to_string(0xFF00 | (genNow & ~0x20))}},
        {"RESET FLAG CFG, a hidden bit changed",
         [](ChangedUnderDialog &t) { t.openFlagDialog<QResetFlagsDialog>("ResFlagCfg"); },
         [=](ChangedUnderDialog &t) { t.otherClientSetsMask("ResFlagCfg", resNow); },
         [](ChangedUnderDialog &t) { t.flagBox(2); },
         SB::Ok,
         {"ResFlagCfg=" + std::to_string(0xFF00 | (resNow & ~0x04))},
         "",
         {}},
        {"rack settings, the current limit changed",
         [](ChangedUnderDialog &t) { t.openRackSettings(); },
         [](ChangedUnderDialog &t) { t.otherClientSetsMask("ACDCIlim", 2); },
         [](ChangedUnderDialog &t) {
             t.open->findChild<QComboBox *>(QStringLiteral("cb_48VIl"))->setCurrentIndex(3);
         },
         SB::Ok,
         {},
         "nothing was written",
         {"ACDCIlim=3"}},
        {"trip lines, another channel changed",
         [](ChangedUnderDialog &t) { t.openTripDialog(); },
         [](ChangedUnderDialog &t) {
             t.otherClientSets(3, "TripInt", QVariant(koruviews::tripLineMask(1, 2)));
         },
         [](ChangedUnderDialog &t) { t.tripLineOnChannel(0, 0); },
         SB::Apply,
         {"TripInt[0]=" + std::to_string(koruviews::tripLineMask(0, 2))},
         "",
         {}},
        {"trip lines, the edited channel changed",
         [](ChangedUnderDialog &t) { t.openTripDialog(); },
         [](ChangedUnderDialog &t) {
             t.otherClientSets(0, "TripInt", QVariant(koruviews::tripLineMask(1, 2)));
         },
         [](ChangedUnderDialog &t) { t.tripLineOnChannel(0, 0); },
         SB::Apply,
         {},
         "now 0000000A",
         {"TripInt[0]=" + std::to_string(koruviews::tripLineMask(0, 2))}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.open(*this);
        ASSERT_TRUE(open);
        c.otherClient(*this);
        if (c.operatorEdits)
            c.operatorEdits(*this);
        fakehv::clearCalls();
        confirm(c.button);
        EXPECT_EQ(writes(), c.first);
        const QString said = report();
        if (*c.saidFirst) {
            EXPECT_TRUE(said.contains(QLatin1String(c.saidFirst))) << said.toStdString();
        } else {
            EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        }
        if (c.second.empty())
            continue;
        if (!open) {
            ADD_FAILURE() << "the dialog stays open with what it said";
            continue;
        }
        fakehv::clearCalls();
        confirm(c.button);
        EXPECT_EQ(writes(), c.second) << "the second confirmation writes what is shown";
    }
}

// The group dialog's own writes are no other client's change: after an OK
// that one member refused, the next OK writes every member again.
TEST_F(ChangedUnderDialog, GroupDialogsOwnWritesAreNoOtherClientsChange)
{
    fakehv::system(handle).crate[0].channels[2].find("V0Set")->setCode = 2;
    auto *spin = openGroupDialog()->editor()->findChild<QAbstractSpinBox *>();
    for (const char *typed : {"20", "30"}) {
        SCOPED_TRACE(typed);
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        fakehv::clearCalls();
        confirm(QDialogButtonBox::Ok);
        ASSERT_TRUE(open);
        const std::string v = typed;
        EXPECT_EQ(writes(), (Writes{"V0Set[0]=" + v, "V0Set[1]=" + v, "V0Set[2]=" + v}));
        EXPECT_TRUE(report().startsWith(QLatin1String("Written to 2 of the 3 members")))
            << report().toStdString();
    }
}

// The group dialog's field can show one value only. When the members do
// not all hold it (another client changed one, the dialog open or not),
// the dialog shows what each member holds, and a first OK over the
// untouched field writes nothing and says so; when they agree it looks and
// writes as always.
TEST_F(ChangedUnderDialog, GroupDialogShowsWhatEachMemberHolds)
{
    struct Case {
        const char *name;
        int changedBeforeOpening; // the member another client set to 444, or -1
        int changedWhileOpen;     // likewise, with the dialog open
        float field;              // what the field shows at OK
        const char *said;         // in the notice; empty: no notice
        Writes written;           // by the last OK (321 typed after a change before opening)
    } cases[] = {
        {"members alike", -1, -1, 10.f, "", {"V0Set[0]=10", "V0Set[1]=10", "V0Set[2]=10"}},
        {"the first member changed before opening",
         0,
         -1,
         444.f,
         "Chan000: 444.0",
         {"V0Set[0]=321", "V0Set[1]=321", "V0Set[2]=321"}},
        {"another member changed before opening",
         1,
         -1,
         10.f,
         "Chan001: 444.0",
         {"V0Set[0]=321", "V0Set[1]=321", "V0Set[2]=321"}},
        {"another member changed while open",
         -1,
         2,
         10.f,
         "Chan002: 444.0",
         {"V0Set[0]=10", "V0Set[1]=10", "V0Set[2]=10"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.changedBeforeOpening >= 0)
            otherClientSets(c.changedBeforeOpening, "V0Set", QVariant(444.f));
        QSetGroupValueDialog *d = openGroupDialog();
        fakehv::clearCalls();
        if (c.changedWhileOpen >= 0) {
            otherClientSets(c.changedWhileOpen, "V0Set", QVariant(444.f));
            confirm(QDialogButtonBox::Ok);
            EXPECT_EQ(writes(), Writes{}) << "a change the operator was not shown";
            ASSERT_TRUE(open);
        }
        auto *notice = d->findChild<QLabel *>(QStringLiteral("membersNotice"));
        const QString said = notice && notice->isVisibleTo(d) ? notice->text() : QString();
        if (*c.said) {
            EXPECT_TRUE(said.contains(QLatin1String(c.said))) << said.toStdString();
            EXPECT_TRUE(said.contains(QLatin1String("every member"))) << said.toStdString();
        } else {
            EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        }
        EXPECT_FLOAT_EQ(d->editor()->getDataInValueField().toFloat(), c.field);
        if (c.changedBeforeOpening >= 0) {
            /* One member's value in an untouched field is no value for all. */
            confirm(QDialogButtonBox::Ok);
            EXPECT_EQ(writes(), Writes{}) << "an untouched field over members that differ";
            ASSERT_TRUE(open);
            auto *spin = qobject_cast<QAbstractSpinBox *>(d->editor()->getValueFieldWidget());
            ASSERT_TRUE(spin);
            spin->setFocus();
            spin->selectAll();
            QTest::keyClicks(spin, "321");
        }
        confirm(QDialogButtonBox::Ok);
        EXPECT_EQ(writes(), c.written);
        EXPECT_FALSE(open) << "all written, the dialog closes";
    }
}

// After the trip editor's Apply, a channel that was left alone shows the
// other client's line and keeps it on the device.
TEST_F(ChangedUnderDialog, TripEditorShowsTheLineOfAChannelLeftAlone)
{
    QTripHandlingDialog *d = openTripDialog();
    otherClientSets(3, "TripInt", QVariant(koruviews::tripLineMask(1, 2)));
    tripLineOnChannel(0, 0);
    confirm(QDialogButtonBox::Apply);
    ASSERT_TRUE(open);
    EXPECT_EQ(d->boardTables().value(0)->item(3, 1)->text(), QStringLiteral("0000000A"));
    EXPECT_EQ(d->boardTables().value(0)->item(3, 0)->text(), QStringLiteral("1"));
    EXPECT_EQ(fakehv::system(handle).crate[0].channels[3].find("TripInt")->value.asU32(),
              koruviews::tripLineMask(1, 2));
}

// A dialog or a panel's question left open across the loss of its system:
// its confirmation neither reads from nor writes to the system, and says so
// in the gate's words (never silence, never a wait on the lost system).
TEST_F(ChangedUnderDialog, NothingIsReadOrWrittenWhenTheSystemIsLostUnderADialog)
{
    using SB = QDialogButtonBox::StandardButton;
    struct Case {
        const char *name;
        // Opens, loses the system, acts as the operator; what was said.
        std::function<QString(ChangedUnderDialog &)> run;
    } cases[] = {
        {"group value",
         [](ChangedUnderDialog &t) {
             auto *spin = t.openGroupDialog()->editor()->findChild<QAbstractSpinBox *>();
             spin->setFocus();
             spin->selectAll();
             QTest::keyClicks(spin, "20");
             t.lose();
             t.confirm(SB::Ok);
             return t.report();
         }},
        {"GEN SIGN CFG",
         [](ChangedUnderDialog &t) {
             t.openFlagDialog<QGenSignCfgDialog>("GenSignCfg");
             t.lose();
             t.flagBox(1);
             t.confirm(SB::Ok);
             return t.report();
         }},
        {"RESET FLAG CFG",
         [](ChangedUnderDialog &t) {
             t.openFlagDialog<QResetFlagsDialog>("ResFlagCfg");
             t.lose();
             t.flagBox(2);
             t.confirm(SB::Ok);
             return t.report();
         }},
        {"rack settings",
         [](ChangedUnderDialog &t) {
             t.openRackSettings();
             t.lose();
             t.open->findChild<QComboBox *>(QStringLiteral("cb_48VIl"))->setCurrentIndex(3);
             t.confirm(SB::Ok);
             return t.report();
         }},
        {"trip lines",
         [](ChangedUnderDialog &t) {
             t.openTripDialog();
             t.lose();
             t.tripLineOnChannel(0, 0);
             t.confirm(SB::Apply);
             return t.report();
         }},
        {"HW Reset",
         [](ChangedUnderDialog &t) {
             t.openHVDialog<QHVResetDialog>();
             t.lose();
             click(t.open->findChild<QPushButton *>(QStringLiteral("pushButton_2")));
             return t.report();
         }},
        {"HW Recovery",
         [](ChangedUnderDialog &t) {
             t.openHVDialog<QHVRecoveryDialog>();
             t.lose();
             click(t.open->findChild<QPushButton *>(QStringLiteral("pushButton_0")));
             return t.report();
         }},
        {"tech info, NIM/TTL",
         [](ChangedUnderDialog &t) {
             auto *d = new QTechInfoP8080Dialog(QString(), QString(), QString(), 0, 0,
                                                t.param(QStringLiteral("Logic")), 0);
             d->show();
             t.open = d;
             t.lose();
             click(d->findChild<KORUHVSwitch *>());
             auto *box = d->findChild<QMessageBox *>(QStringLiteral("levelWriteOutcome"));
             return box ? box->text() : QString();
         }},
        {"48V PW",
         [](ChangedUnderDialog &t) {
             return t.losingUnderQuestion(
                 [&t] {
                     /* A crate's panel places no 48 V button: its click as the rack's does. */
                     QPushButton *pw = t.panel()->commandButton(syspanel::Cmd::Pw48);
                     pw->setChecked(!pw->isChecked());
                     t.panel()->Pw48Clicked();
                 },
                 "pw48WriteOutcome");
         }},
        {"fan LOW",
         [](ChangedUnderDialog &t) {
             return t.losingUnderQuestion([&t] { click(t.panel()->lowFanButton); }, "fanWriteOutcome");
         }},
        {"KILL",
         [](ChangedUnderDialog &t) { return t.losingUnderQuestion([&t] { t.panel()->killClicked(); }, ""); }},
        {"CLEAR ALARM",
         [](ChangedUnderDialog &t) {
             return t.losingUnderQuestion([&t] { t.panel()->clearAlarmClicked(); }, "");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const QString said = c.run(*this);
        EXPECT_TRUE(said.contains(QLatin1String("is shown lost"))) << said.toStdString();
        EXPECT_EQ(writes(), Writes{}) << "nothing written to a system shown lost";
        for (const fakehv::Call &call : fakehv::calls())
            EXPECT_TRUE(call.function.rfind("KORUHV_Get", 0) != 0 && call.function != "KORUHV_ExecComm")
                << call.function << " asked of a system shown lost";
    }
}

} // namespace
