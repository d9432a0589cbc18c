/* Board-panel values following events through the event reader while the
 * operator edits a field of the panel: the field being edited keeps what was
 * typed, the other fields and every switch show the new values. A value
 * written on one BOARDS page shows on the node's other page (the system's
 * and the custom view's) without waiting for the device's event. */
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "KORUHVWidgetItem.h"
#include "QBoardInformations.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using fakehv::Raw;

/* A 16-slot crate whose board in slot 0 has two set values, a fan switch
 * and a read-only temperature. */
fakehv::System boardCrate()
{
    fakehv::System s = ShellTest::crate(16, 1);
    fakehv::Board &b = s.crate[0];
    const std::map<std::string, Raw> limits = {{"Minval", Raw::f32(0)},
                                               {"Maxval", Raw::f32(4000)},
                                               {"Unit", Raw::u16(2)},
                                               {"Exp", Raw::i16(0)},
                                               {"Decimal", Raw::i16(0)}};
    b.params.push_back({"VLim", {0, 2, Raw::f32(1000.f), limits}});
    b.params.push_back(
        {"Fan", {1, 2, Raw::u32(0), {{"Onstate", Raw::text("On")}, {"Offstate", Raw::text("Off")}}}});
    b.params.push_back({"Temp", {0, 0, Raw::f32(25.f), limits}});
    s.props.push_back({"Timeout", {fakehv::SYSPROP_U16, 2, Raw::u16(60)}});
    s.props.push_back({"Retries", {fakehv::SYSPROP_U16, 2, Raw::u16(3)}});
    return s;
}

class BoardPanelEvents : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), boardCrate()), 0);
        sys = window->getSysInterfaceVector()[0];
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_TRUE(sys->getBoardInfoWidget() && sys->getBoardInfoWidget()->getInternalWidget());
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        for (int p : peers)
            ::close(p);
    }
    /* The custom view of every board parameter, whose BOARDS page holds
     * the same fields as the system's. */
    QSystemInterface *customViewOfEveryBoardParameter()
    {
        for (KORUHVNode *b : sys->getSystemNode()->getChildren())
            for (KORUHVNode *p : b->getParameters())
                p->setEnabledInCustomView(true);
        window->customViewCreationDialogCallback();
        return window->getSysInterfaceVector().value(window->hasCustomView());
    }
    KORUHVWidgetItem *systemField(const char *name) const
    {
        return sys->getSystemInfoWidget() ? sys->getSystemInfoWidget()->findChild<KORUHVWidgetItem *>(name)
                                          : nullptr;
    }
    KORUHVWidgetItem *item(const char *name) const { return itemOn(sys, name); }
    KORUHVWidgetItem *itemOn(QSystemInterface *page, const char *name) const
    {
        const QString objectName =
            QStringLiteral("%0:0:%1").arg(sys->getSystemHandle()).arg(QLatin1String(name));
        // The panel's page lives in the BOARDS dock's stack.
        return page->getBoardInfoWidget()->getInternalWidget()->findChild<KORUHVWidgetItem *>(objectName);
    }
    KORUHVNode *node(const char *name) const { return item(name) ? item(name)->getReferenceNode() : nullptr; }
    static QString shown(KORUHVWidgetItem *i)
    {
        auto *spin = qobject_cast<QAbstractSpinBox *>(i->getValueFieldWidget());
        return spin ? spin->text().trimmed() : QString();
    }
    /* One batch of events through the system's own stream (a further
     * stream's values are not shown); returns once every value has reached
     * its node. */
    void deliver(const std::vector<EventRecord> &events, const std::function<bool()> &arrived)
    {
        if (stream < 0) {
            int sv[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            peers.push_back(sv[1]);
            stream = sv[0];
            fakehv::queueEvents(stream, events);
            ASSERT_TRUE(sys->startEventReader(stream));
        } else {
            fakehv::queueEvents(stream, events);
        }
        ASSERT_TRUE(waitUntil(arrived, 60000));
        QCoreApplication::processEvents();
    }

    QSystemInterface *sys = nullptr;
    int stream = -1; /* the reader's socket, owned by the interface */
    std::vector<int> peers;
};

} // namespace

TEST_F(BoardPanelEvents, TheEditedFieldKeepsTypedTextWhileTheOthersAndTheSwitchFollow)
{
    KORUHVWidgetItem *vlim = item("VLim");
    KORUHVWidgetItem *hvmax = item("HVMax");
    KORUHVWidgetItem *temp = item("Temp");
    KORUHVWidgetItem *fan = item("Fan");
    ASSERT_TRUE(vlim && hvmax && temp && fan);
    auto *fanSwitch = qobject_cast<KORUHVSwitch *>(fan->getValueFieldWidget());
    ASSERT_TRUE(fanSwitch) << "a board's on/off parameter is a switch";
    EXPECT_FALSE(fanSwitch->isChecked());

    // The operator is typing into "VLim".
    auto *vlimField = qobject_cast<QAbstractSpinBox *>(vlim->getValueFieldWidget());
    ASSERT_TRUE(vlimField);
    vlimField->setFocus();
    ASSERT_TRUE(waitUntil([&] { return vlim->hasFocus(); }));
    vlimField->selectAll();
    QTest::keyClicks(vlimField, "1234");
    ASSERT_EQ(shown(vlim), QStringLiteral("1234"));
    fakehv::clearCalls();

    deliver({fakehv::valueEvent(0, 0, -1, "VLim", Raw::f32(2222.f)),
             fakehv::valueEvent(0, 0, -1, "HVMax", Raw::f32(2500.f)),
             fakehv::valueEvent(0, 0, -1, "Temp", Raw::f32(31.f)),
             fakehv::valueEvent(0, 0, -1, "Fan", Raw::u32(1))},
            [&] { return node("Fan")->getNodeValue().KORUHVGetValue().toInt() == 1; });

    auto value = [](KORUHVWidgetItem *i) {
        auto *d = qobject_cast<QDoubleSpinBox *>(i->getValueFieldWidget());
        return d ? d->value() : -1.0;
    };
    EXPECT_EQ(shown(vlim), QStringLiteral("1234")) << "being edited: the typed text stays";
    EXPECT_DOUBLE_EQ(value(hvmax), 2500.0) << "the others follow";
    EXPECT_DOUBLE_EQ(value(temp), 31.0);
    EXPECT_FLOAT_EQ(node("VLim")->getNodeValue().KORUHVGetValue().toFloat(), 2222.f)
        << "the node has the event's value";
    EXPECT_TRUE(fanSwitch->isChecked());
    EXPECT_TRUE(vlim->hasFocus());
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetBdParam").empty()) << "an event writes nothing";

    // Leaving the field writes nothing over the event's value and says so,
    // keeping the typed text; a Return in the field then writes it.
    fanSwitch->setFocus();
    ASSERT_TRUE(waitUntil([&] { return fan->hasFocus(); }));
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetBdParam").empty());
    EXPECT_EQ(shown(vlim), QStringLiteral("1234"));
    EXPECT_TRUE(
        vlim->refusalReason().contains(QLatin1String("VLim changed to 2222 while this field was open")))
        << vlim->refusalReason().toStdString();
    vlimField->setFocus();
    ASSERT_TRUE(waitUntil([&] { return vlim->hasFocus(); }));
    QTest::keyClick(vlimField, Qt::Key_Return);
    auto sets = fakehv::callsOf("KORUHV_SetBdParam");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].name, "VLim");
    EXPECT_FLOAT_EQ(sets[0].value.asF32(), 1234.f);
    // A switch follows even while it has the focus.
    fanSwitch->setFocus();
    ASSERT_TRUE(waitUntil([&] { return fan->hasFocus(); }));
    fakehv::clearCalls();
    deliver({fakehv::valueEvent(0, 0, -1, "Fan", Raw::u32(0)),
             fakehv::valueEvent(0, 0, -1, "VLim", Raw::f32(3333.f))},
            [&] { return node("Fan")->getNodeValue().KORUHVGetValue().toInt() == 0; });
    EXPECT_FALSE(fanSwitch->isChecked());
    EXPECT_DOUBLE_EQ(value(vlim), 3333.0) << "no longer edited: it follows again";
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetBdParam").empty());
}

/* A field the operator is on, nothing typed in it, follows the events like
 * the others; once typed in it keeps the text and says at once that the
 * value changed. */
TEST_F(BoardPanelEvents, AFocusedFieldFollowsUntilTypedIn)
{
    KORUHVWidgetItem *vlim = item("VLim");
    ASSERT_TRUE(vlim);
    auto *vlimField = qobject_cast<QAbstractSpinBox *>(vlim->getValueFieldWidget());
    ASSERT_TRUE(vlimField);
    vlimField->setFocus();
    ASSERT_TRUE(waitUntil([&] { return vlim->hasFocus(); }));
    fakehv::clearCalls();
    deliver({fakehv::valueEvent(0, 0, -1, "VLim", Raw::f32(2222.f))},
            [&] { return node("VLim")->getNodeValue().KORUHVGetValue().toFloat() == 2222.f; });
    EXPECT_TRUE(shown(vlim).startsWith(QLatin1String("2222"))) << shown(vlim).toStdString();
    EXPECT_FALSE(vlim->isInputRefused());

    vlimField->selectAll();
    QTest::keyClicks(vlimField, "1234");
    deliver({fakehv::valueEvent(0, 0, -1, "VLim", Raw::f32(3333.f))},
            [&] { return node("VLim")->getNodeValue().KORUHVGetValue().toFloat() == 3333.f; });
    EXPECT_EQ(shown(vlim), QStringLiteral("1234"));
    EXPECT_TRUE(vlim->isInputRefused());
    EXPECT_TRUE(vlim->refusalReason().contains(QLatin1String("3333"))) << vlim->refusalReason().toStdString();
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetBdParam").empty());
}

/* The operator writes a field on one page; the node's field on the other
 * page shows what was written, before any event; a refused write leaves
 * both showing the old value. */
TEST_F(BoardPanelEvents, AValueWrittenOnOnePageShowsOnTheNodesOtherPage)
{
    for (KORUHVNode *b : sys->getSystemNode()->getChildren())
        for (KORUHVNode *ch : b->getChildren()) {
            ch->setEnabledInCustomView(true);
            for (KORUHVNode *p : ch->getParameters())
                p->setEnabledInCustomView(true);
        }
    window->customViewCreationDialogCallback();
    QSystemInterface *custom = window->getSysInterfaceVector().value(window->hasCustomView());
    ASSERT_TRUE(custom && custom->getBoardInfoWidget());
    auto shownValue = [](KORUHVWidgetItem *i) { return i->getDataInValueField().toString(); };
    struct Case {
        const char *what;
        bool onCustomView;
        const char *name;
        int code; /* the device's answer */
    };
    const Case cases[] = {
        {"a number on the system's page", false, "VLim", 0},
        {"a number on the custom view's page", true, "VLim", 0},
        {"a switch on the system's page", false, "Fan", 0},
        {"a switch on the custom view's page", true, "Fan", 0},
        {"a refused number", false, "VLim", 5},
    };
    int value = 1500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KORUHVWidgetItem *written = itemOn(c.onCustomView ? custom : sys, c.name);
        KORUHVWidgetItem *other = itemOn(c.onCustomView ? sys : custom, c.name);
        ASSERT_TRUE(written && other && written != other);
        const QString before = shownValue(other);
        fakehv::system(sys->getSystemHandle()).codes["KORUHV_SetBdParam"] = c.code;
        fakehv::clearCalls();
        if (auto *sw = qobject_cast<KORUHVSwitch *>(written->getValueFieldWidget())) {
            QTest::mouseClick(sw, Qt::LeftButton);
        } else {
            QLineEdit *line = written->findChild<QLineEdit *>();
            ASSERT_TRUE(line);
            line->setFocus();
            line->selectAll();
            QTest::keyClicks(line, QString::number(value += 100));
            QTest::keyClick(line, Qt::Key_Return);
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(fakehv::callsOf("KORUHV_SetBdParam").size(), 1u);
        KORUHVNode *n = written->getReferenceNode();
        KORUHVWidgetItem probe(nullptr, n);
        probe.createInternalWidget(n->getDataType(), n->getAccessRights(), n->getExpUnitShortForm(),
                                   n->getNodeValue().KORUHVGetValue(), n->getNodeDecimals(), false);
        if (c.code == 0) {
            EXPECT_NE(shownValue(other), before) << "the written value, not the old one";
            EXPECT_EQ(shownValue(other), shownValue(&probe)) << "the node's value";
        } else {
            EXPECT_EQ(shownValue(other), before) << "nothing was written";
        }
    }
    fakehv::system(sys->getSystemHandle()).codes.erase("KORUHV_SetBdParam");
}

/* After Return said that the node changed under the typed text, leaving the
 * field (for another field) writes nothing: it shows the node's value and
 * says what was not written. Leaving a field whose node did not change
 * writes what was typed, as ever. */
TEST_F(BoardPanelEvents, LeavingAFieldAfterItSaidItsNodeChangedWritesNothing)
{
    QSystemInterface *custom = customViewOfEveryBoardParameter();
    ASSERT_TRUE(custom && custom->getBoardInfoWidget());
    ASSERT_TRUE(sys->getSystemInfoWidget());
    struct Case {
        const char *what;
        KORUHVWidgetItem *field;
        KORUHVWidgetItem *next; /* the field clicked next */
        bool changed;
    };
    KORUHVWidgetItem *timeout = systemField("Timeout");
    KORUHVWidgetItem *retries = systemField("Retries");
    ASSERT_TRUE(timeout && retries) << "an editable system property has its field";
    const Case cases[] = {
        {"board panel, system's page", itemOn(sys, "VLim"), itemOn(sys, "HVMax"), true},
        {"board panel, custom view's page", itemOn(custom, "VLim"), itemOn(custom, "HVMax"), true},
        {"system panel", timeout, retries, true},
        {"board panel, no change: written", itemOn(sys, "VLim"), itemOn(sys, "HVMax"), false},
        {"system panel, no change: written", timeout, retries, false},
    };
    int typed = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.field);
        KORUHVNode *n = c.field->getReferenceNode();
        const bool isFloat = n->getDataType() == DATA_FLOAT;
        auto *spin = qobject_cast<QAbstractSpinBox *>(c.field->getValueFieldWidget());
        ASSERT_TRUE(spin);
        spin->setFocus();
        ASSERT_TRUE(waitUntil([&] { return c.field->hasFocus(); }));
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(++typed));
        fakehv::clearCalls();
        if (c.changed) {
            // Another client's value, reached while the operator types.
            const QVariant other = isFloat ? QVariant(1777.f) : QVariant(77u);
            n->setNodeValue(KORUHVNodeValue(other, QUALITY_GOOD, QDateTime::currentDateTime()));
            QTest::keyClick(spin, Qt::Key_Return);
            ASSERT_TRUE(spin->toolTip().contains(QLatin1String("while this field was open")))
                << spin->toolTip().toStdString();
        }
        ASSERT_TRUE(!c.changed || fakehv::calls().empty()) << "Return wrote after the change";
        // A click on another field of the window.
        ASSERT_TRUE(c.next);
        QWidget *next = c.next->getValueFieldWidget();
        next->setFocus();
        ASSERT_TRUE(waitUntil([&] { return next->hasFocus(); }));
        QCoreApplication::processEvents();
        std::vector<fakehv::Call> sets;
        for (const fakehv::Call &call : fakehv::calls())
            if (call.function.rfind("KORUHV_Set", 0) == 0)
                sets.push_back(call);
        if (c.changed) {
            EXPECT_TRUE(sets.empty()) << "leaving wrote the typed value the field had said was not written";
            const QString shownNow = spin->text().trimmed();
            EXPECT_TRUE(shownNow.startsWith(isFloat ? QStringLiteral("1777") : QStringLiteral("77")))
                << "the field shows the node's value, not " << shownNow.toStdString();
            const QString tip = spin->toolTip();
            EXPECT_TRUE(tip.contains(QLatin1String("while this field was open")) &&
                        tip.contains(QStringLiteral("\"%1").arg(typed)) &&
                        tip.contains(QLatin1String("not written")))
                << tip.toStdString();
        } else {
            ASSERT_EQ(sets.size(), 1u) << "leaving writes what was typed";
            EXPECT_EQ(isFloat ? static_cast<int>(sets[0].value.asF32())
                              : static_cast<int>(n->getNodeValue().KORUHVGetValue().toUInt()),
                      typed);
        }
    }
}

/* The node changes while the operator types, and the operator leaves the
 * field without Return (Tab, a click on another field, the focus moved
 * elsewhere): nothing is written and the field says so, keeping the typed
 * text; a Return in the field afterwards writes it. */
TEST_F(BoardPanelEvents, LeavingAFieldWhoseNodeChangedWhileTypingWritesNothingAndSaysSo)
{
    QSystemInterface *custom = customViewOfEveryBoardParameter();
    ASSERT_TRUE(custom && custom->getBoardInfoWidget());
    ASSERT_TRUE(sys->getSystemInfoWidget());
    KORUHVWidgetItem *timeout = systemField("Timeout");
    KORUHVWidgetItem *retries = systemField("Retries");
    enum class Leave { Tab, Click, FocusElsewhere };
    const struct {
        const char *what;
        KORUHVWidgetItem *field;
        KORUHVWidgetItem *next; /* clicked or focused next */
        Leave leave;
    } cases[] = {
        {"board panel, Tab", itemOn(sys, "VLim"), itemOn(sys, "HVMax"), Leave::Tab},
        {"board panel, click", itemOn(sys, "VLim"), itemOn(sys, "HVMax"), Leave::Click},
        {"custom view's page, focus elsewhere", itemOn(custom, "VLim"), itemOn(custom, "HVMax"),
         Leave::FocusElsewhere},
        {"system panel, click", timeout, retries, Leave::Click},
        {"system panel, Tab", timeout, retries, Leave::Tab},
    };
    int typed = 200;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.field && c.next);
        KORUHVNode *n = c.field->getReferenceNode();
        const bool isFloat = n->getDataType() == DATA_FLOAT;
        auto *spin = qobject_cast<QAbstractSpinBox *>(c.field->getValueFieldWidget());
        ASSERT_TRUE(spin);
        spin->setFocus();
        ASSERT_TRUE(waitUntil([&] { return c.field->hasFocus(); }));
        spin->selectAll();
        const QString text = QString::number(++typed);
        QTest::keyClicks(spin, text);
        // Another client's value, reached while the operator types.
        const QVariant other = isFloat ? QVariant(1777.f + float(typed)) : QVariant(unsigned(typed) - 100u);
        n->setNodeValue(KORUHVNodeValue(other, QUALITY_GOOD, QDateTime::currentDateTime()));
        fakehv::clearCalls();
        QWidget *next = c.next->getValueFieldWidget();
        switch (c.leave) {
        case Leave::Tab:
            QTest::keyClick(spin, Qt::Key_Tab);
            break;
        case Leave::Click:
            QTest::mouseClick(next, Qt::LeftButton);
            break;
        case Leave::FocusElsewhere:
            next->setFocus();
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return !c.field->hasFocus(); }));
        QCoreApplication::processEvents();
        auto sets = [] {
            std::vector<fakehv::Call> s;
            for (const fakehv::Call &call : fakehv::calls())
                if (call.function.rfind("KORUHV_Set", 0) == 0)
                    s.push_back(call);
            return s;
        };
        EXPECT_TRUE(sets().empty()) << "leaving wrote the typed text over the device's new value";
        EXPECT_EQ(spin->text().trimmed(), text) << "the typed text stays";
        const QString tip = c.field->refusalReason();
        EXPECT_TRUE(tip.startsWith(n->getNodeName() + QStringLiteral(" changed to ")) &&
                    tip.contains(QLatin1String("while this field was open: nothing written")) &&
                    tip.contains(QStringLiteral("\"%1\"").arg(text)))
            << tip.toStdString();

        // Seen: a Return in the field writes the typed text.
        spin->setFocus();
        ASSERT_TRUE(waitUntil([&] { return c.field->hasFocus(); }));
        QTest::keyClick(spin, Qt::Key_Return);
        QCoreApplication::processEvents();
        const auto written = sets();
        ASSERT_EQ(written.size(), 1u) << "Return after the change was said writes";
        EXPECT_EQ(isFloat ? int(written[0].value.asF32()) : int(n->getNodeValue().KORUHVGetValue().toUInt()),
                  typed);
        next->setFocus();
        ASSERT_TRUE(waitUntil([&] { return !c.field->hasFocus(); }));
    }
}
