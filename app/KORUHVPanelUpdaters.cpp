/*
 * Maps a property node's name to the panel method that shows it, then hands the node to that
 * method. KORUHVPanelUpdaterFor scans a fixed table of name fragments in order and takes the first
 * one the name contains, falling back to ValueField. KORUHVUpdateSystemPanel switches on that
 * answer and, for ValueField, writes into the child widget item named exactly like the property.
 */
#include "KORUHVPanelUpdaters.h"

#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "QSystemInformations.h"

namespace {

struct UpdaterRow {
    const char *text;
    KORUHVPanelUpdater updater;
};

/* In order: "FanStat" must not take "HVFanSpeed", "FrontPan" comes after its
 * longer forms. */
constexpr UpdaterRow updaterRows[] = {
    {"HVFanSpeed", KORUHVPanelUpdater::FanSpeed},    {"FanStat", KORUHVPanelUpdater::FanStat},
    {"HvPwSM", KORUHVPanelUpdater::TechInfo},        {"PWCurrent", KORUHVPanelUpdater::TechInfo},
    {"PWVoltage", KORUHVPanelUpdater::TechInfo},     {"FrontPanIn", KORUHVPanelUpdater::TechInfo},
    {"FrontPanOut", KORUHVPanelUpdater::TechInfo},   {"OutputLevel", KORUHVPanelUpdater::TechInfo},
    {"ACDCStatus", KORUHVPanelUpdater::TechInfo},    {"FrontPan", KORUHVPanelUpdater::TechInfo},
    {"CPULoad", KORUHVPanelUpdater::SysInfo},        {"MemoryStatus", KORUHVPanelUpdater::SysInfo},
    {"CmdQueueStatus", KORUHVPanelUpdater::SysInfo},
};

} // namespace

KORUHVPanelUpdater KORUHVPanelUpdaterFor(const QString &propertyName)
{
    // Substring match with the first row winning, so row order decides: "CPULoad2" matches the
    // "CPULoad" row and goes to SysInfo.
    for (const UpdaterRow &row : updaterRows)
        if (propertyName.contains(QLatin1String(row.text)))
            return row.updater;
    // A name holding no fragment at all is shown as a plain value field.
    return KORUHVPanelUpdater::ValueField;
}

void KORUHVUpdateSystemPanel(QSystemInformations *panel, KORUHVNode *property)
{
    // A null panel or property leaves the panel untouched.
    if (!panel || !property)
        return;
    const QString name = property->getNodeName();
    switch (KORUHVPanelUpdaterFor(name)) {
    case KORUHVPanelUpdater::FanSpeed:
        panel->updateFanSpeedSlider(property);
        return;
    case KORUHVPanelUpdater::FanStat:
        panel->updateReadFanStatValues(property);
        return;
    case KORUHVPanelUpdater::TechInfo:
        panel->updateTechInfo(property);
        return;
    case KORUHVPanelUpdater::SysInfo:
        panel->updateSysInfo(property);
        return;
    // A property with no child item of the same object name is passed over without notice.
    case KORUHVPanelUpdater::ValueField:
        /* A focused field follows too, unless the operator typed in it. */
        if (auto *item = panel->findChild<KORUHVWidgetItem *>(name)) {
            if (!item->hasFocus())
                item->setDataInValueField(property->getNodeValue().KORUHVGetValue());
            else
                item->followNodeValue();
        }
        return;
    }
}
