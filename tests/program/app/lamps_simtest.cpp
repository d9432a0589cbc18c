/* The system panel's lamps tell what the crate's channels do: the program
 * against the crate simulator through the real wrapper. A channel switched
 * on from the program lights "Channel ON"; an over-current raised in the
 * simulator's model turns "OVC" red and back; no lamp is red, and no fan,
 * while the model has no alarm. */
#include "shell_sim_fixture.h"

#include "crate/crate_panel.h"

#include "KORUHVConfig.h"
#include "KORUHVNode.h"
#include "QSystemInformations.h"
#include "SystemPanelLayout.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace {

bool shows(const QLabel *lamp, syspanel::Lamp picture)
{
    return lamp && lamp->property("lamp").toString() == syspanel::lampPicture(picture);
}

class CrateLamps : public CrateShellTest {
protected:
    void SetUp() override
    {
        startCrate("127.0.0.6");
        system = connectCrate("127.0.0.6");
        ASSERT_TRUE(system);
        panel = system->getSystemInfoWidget();
        ASSERT_TRUE(panel);
    }

    /* The alarm lamps of the panel, each green (no alarm) or red. */
    bool alarmLampsGreen() const
    {
        for (const QLabel *l : {panel->ovvLed, panel->unvLed, panel->ovcLed, panel->tripLed})
            if (!shows(l, syspanel::Lamp::On))
                return false;
        return true;
    }

    QSystemInterface *system = nullptr;
    QSystemInformations *panel = nullptr;
};

} // namespace

TEST_F(CrateLamps, ChannelOnLightsAndAnOverCurrentTurnsOvcRedAndBack)
{
    /* At rest: every channel off, no alarm, every fan turning. */
    EXPECT_TRUE(shows(panel->chOnLed, syspanel::Lamp::Off));
    EXPECT_TRUE(alarmLampsGreen());
    ASSERT_FALSE(panel->hvFanStatWidgets.isEmpty());
    for (QWidget *row : panel->hvFanStatWidgets) {
        auto *lamp = row->findChild<QLabel *>();
        ASSERT_TRUE(lamp);
        EXPECT_FALSE(lamp->pixmap().toImage() ==
                     QPixmap(syspanel::lampPicture(syspanel::Lamp::Err)).toImage());
    }

    /* Switched on from the program. */
    KORUHVNode *pw =
        KORUHVConfig::KORUHVConfigGetNodeFromItemId(system->getSystemNode(), QStringLiteral("Pw"), 0, 0);
    ASSERT_TRUE(pw);
    EXPECT_EQ(pw->setNodeEditedValue(QVariant(1)), 0);
    EXPECT_TRUE(waitUntil([&] { return shows(panel->chOnLed, syspanel::Lamp::On); }, 60000));
    EXPECT_TRUE(alarmLampsGreen());

    /* An over-current in the model: OVC red, and back when it goes. */
    ASSERT_TRUE(sim->setChannelAlarm(0, 0, korusim::kChannelOverCurrent, true));
    EXPECT_TRUE(waitUntil([&] { return shows(panel->ovcLed, syspanel::Lamp::Err); }, 60000));
    EXPECT_TRUE(shows(panel->ovvLed, syspanel::Lamp::On));
    ASSERT_TRUE(sim->setChannelAlarm(0, 0, korusim::kChannelOverCurrent, false));
    EXPECT_TRUE(waitUntil([&] { return shows(panel->ovcLed, syspanel::Lamp::On); }, 60000));

    /* Switched off again: the lamp goes dark once the channel is. */
    EXPECT_EQ(pw->setNodeEditedValue(QVariant(0)), 0);
    EXPECT_TRUE(waitUntil([&] { return shows(panel->chOnLed, syspanel::Lamp::Off); }, 60000));
    EXPECT_TRUE(alarmLampsGreen());
}

TEST_F(CrateLamps, AFailedFanShowsFailedFromItsEvent)
{
    /* Fan 1 stops in the crate: its row turns red from the live value alone
     * (the program reads the property only when it builds the panel). */
    ASSERT_GE(panel->hvFanStatWidgets.size(), 2);
    auto lampOf = [&](int fan) { return panel->hvFanStatWidgets.at(fan)->findChild<QLabel *>(); };
    EXPECT_FALSE(shows(lampOf(1), syspanel::Lamp::Err));
    ASSERT_TRUE(sim->setFanFailed("HVFanStat", 1, true));
    EXPECT_TRUE(waitUntil([&] { return shows(lampOf(1), syspanel::Lamp::Err); }, 60000));
    EXPECT_FALSE(shows(lampOf(0), syspanel::Lamp::Err)) << "the other fans keep turning";
    KORUHVNode *stat = KORUHVConfig::KORUHVConfigGetNodeFromItemId(system->getSystemNode(),
                                                                   QStringLiteral("HVFanStat"), -1, -1);
    ASSERT_TRUE(stat);
    const QStringList fields = stat->getNodeValue().KORUHVGetValue().toString().split(QLatin1Char(':'));
    ASSERT_GE(fields.size(), 4) << stat->getNodeValue().KORUHVGetValue().toString().toStdString();
    EXPECT_EQ(fields[2], QStringLiteral("0")) << "fan 1's status";
    EXPECT_EQ(fields[3], QStringLiteral("0")) << "fan 1's reading";

    ASSERT_TRUE(sim->setFanFailed("HVFanStat", 1, false));
    EXPECT_TRUE(waitUntil([&] { return !shows(lampOf(1), syspanel::Lamp::Err); }, 60000));
}

TEST_F(CrateLamps, ThePowerModulesFollowTheirEventAsTheirReadGivesThem)
{
    /* The crate sends the modules' bytes; the node holds the text a read
     * gives, which TECH INFO parses, not the bytes cut at a NUL. */
    KORUHVNode *psm = KORUHVConfig::KORUHVConfigGetNodeFromItemId(system->getSystemNode(),
                                                                  QStringLiteral("HvPwSM"), -1, -1);
    ASSERT_TRUE(psm);
    ASSERT_TRUE(sim->setSysProp("HvPwSM", std::string("\x01\x01\x02\x00\x01", 5)));
    EXPECT_TRUE(waitUntil(
        [&] {
            return psm->getNodeValue().KORUHVGetValue().toString() == QStringLiteral("1:1:J7750:0:J7740");
        },
        60000))
        << psm->getNodeValue().KORUHVGetValue().toString().toStdString();
}
