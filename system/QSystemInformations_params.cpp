/* The lower part of the panel: status lamps, one row per shown system
 * parameter (value cell, fan-speed selector or fan-status lines) and the
 * live updates of lamps and fan lines. */
#include "KORUHVWrapper.h"
#include "QSystemInformations.h"

#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "SystemPanelStyles.h"

#include <QCursor>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace syspanel;

namespace {

// Builds an unparented row whose horizontal layout has no margins or spacing, and hands that
// layout back through the out-parameter so the caller can fill the row; the row gets a parent only
// when a layout takes it.
QWidget *newRow(QHBoxLayout **layout)
{
    auto *row = new QWidget();
    row->setStyleSheet(QStringLiteral("border:1px solid transparent"));
    *layout = new QHBoxLayout(row);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(0);
    return row;
}

// A value that does not convert to an unsigned number gives 0, so a lamp word built from it has no
// bits set.
unsigned valueAsUnsigned(KORUHVNode *node)
{
    bool ok = false;
    const unsigned v = node->getNodeValue().KORUHVGetValue().toUInt(&ok);
    return ok ? v : 0;
}

/* A lamp that no value of the device feeds, or whose value could not be
 * read, is not shown as the device's state. */
bool feedsLamps(KORUHVNode *word)
{
    return word && !word->valueIsUnread();
}

} // namespace

// Linear, case-insensitive search over the system's parameters in their own order, and the first
// match wins; for example "gensigncfg" finds "GenSignCfg". The result is null when there is no
// system or no parameter of that name.
KORUHVNode *QSystemInformations::findParameter(const QString &name) const
{
    if (!systemNode)
        return nullptr;
    for (KORUHVNode *p : systemNode->getParameters())
        if (p->getNodeName().compare(name, Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

// A null lamp is ignored, so callers may pass lamp members that have not been built, such as
// pw48Led on a system that has no 48 V row.
void QSystemInformations::setLamp(QLabel *lamp, Lamp picture)
{
    if (!lamp)
        return;
    lamp->setPixmap(QPixmap(lampPicture(picture)));
    /* The picture's name, for whoever reads the panel without eyes. */
    lamp->setProperty("lamp", lampPicture(picture));
}

// The index into lamps follows the order channel on, OVV, UNV, OVC, trip. The 48 V lamp is not
// part of this set and is set through showPw48State.
void QSystemInformations::setStatusLamps(const StatusLamps &lamps)
{
    QLabel *leds[5] = {chOnLed, ovvLed, unvLed, ovcLed, tripLed};
    for (int i = 0; i < 5; ++i)
        setLamp(leds[i], lamps[i]);
}

void QSystemInformations::buildStatusLamps(bool withPw48)
{
    /* Case-insensitive look-ups; on the rack a later parameter of the same
     * name replaces an earlier one, on the crates the first one counts. A
     * system without the output word may give the front-panel word. */
    KORUHVNode *frontOut = nullptr, *frontPanel = nullptr, *acdc = nullptr;
    // With withPw48 a FrontPanOut match always replaces the earlier one, so the last wins; without
    // it only the first is kept. ACDCStatus is looked for only on the rack, and there too the last
    // one wins.
    for (KORUHVNode *p : systemNode->getParameters()) {
        const QString name = p->getNodeName();
        if (name.compare(QLatin1String("FrontPanOut"), Qt::CaseInsensitive) == 0 && (withPw48 || !frontOut))
            frontOut = p;
        else if (name.compare(QLatin1String("FrontPan"), Qt::CaseInsensitive) == 0 && !frontPanel)
            frontPanel = p;
        else if (withPw48 && name.compare(QLatin1String("ACDCStatus"), Qt::CaseInsensitive) == 0)
            acdc = p;
    }
    // These arrays run in parallel and are indexed by row. The sixth entry, the 48 V row, is built
    // only when withPw48 is set.
    const char *texts[6] = {"Channel ON", "OVV", "UNV", "OVC", "Trip", "48V Pw"};
    QLabel **members[6] = {&chOnLed, &ovvLed, &unvLed, &ovcLed, &tripLed, &pw48Led};
    const int rows = withPw48 ? 6 : 5;
    // The gap after each row: 5 between the first four, and 10 after the trip row and after the 48
    // V row.
    const int spacingAfter[6] = {5, 5, 5, 5, 10, 10};
    QWidget *rowWidgets[6] = {};
    for (int i = 0; i < rows; ++i) {
        QHBoxLayout *layout = nullptr;
        rowWidgets[i] = newRow(&layout);
        layout->addWidget(new QLabel(QString::fromLatin1(texts[i]), this));
        layout->addStretch();
        auto *led = new QLabel(this);
        led->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        *members[i] = led;
        layout->addWidget(led);
        layout->addSpacing(10);
    }
    // The front-panel word is used only when there is no output word. When neither exists, the
    // lamps are built from 0 and showStatusWord marks them unread. The mask keeps the low 16 bits,
    // so 0x10004 becomes 0x0004.
    if (!frontOut && frontPanel)
        showStatusWord(frontPanel, lampsFromFrontPanelWord(valueAsUnsigned(frontPanel) & 0xFFFFu));
    else
        showStatusWord(frontOut,
                       lampsFromOutputWord(frontOut ? valueAsUnsigned(frontOut) & 0xFFFFu : 0u, systemType));
    if (withPw48) {
        showPw48State(acdc ? valueAsUnsigned(acdc) & 0xFFFFu : 0u);
        KORUHVUnreadLook(pw48Led, !feedsLamps(acdc));
    }
    // The rows join mainLayout only after their lamps have been set, each followed by its own gap.
    for (int i = 0; i < rows; ++i) {
        mainLayout->addWidget(rowWidgets[i]);
        mainLayout->addSpacing(spacingAfter[i]);
    }
}

// The five status lamps take their pictures from lamps and are all marked unread when word is null
// or unread. The 48 V lamp is left untouched.
void QSystemInformations::showStatusWord(KORUHVNode *word, const StatusLamps &lamps)
{
    setStatusLamps(lamps);
    for (QLabel *led : {chOnLed, ovvLed, unvLed, ovcLed, tripLed})
        KORUHVUnreadLook(led, !feedsLamps(word));
}

// The lamp picture and the button state both come from the same status word, so the two cannot
// disagree.
void QSystemInformations::showPw48State(unsigned acdcStatus)
{
    setLamp(pw48Led, pw48Lamp(acdcStatus));
    showPw48Button(pw48IsOn(acdcStatus));
}

void QSystemInformations::showPw48Button(bool on)
{
    // The known state is recorded even when the panel has no 48 V button.
    pw48KnownOn = on;
    QPushButton *pw = commandButton(Cmd::Pw48);
    if (!pw)
        return;
    pw->setChecked(on);
    pw->setStyleSheet(on ? unselectedLook() : selectedLook());
    showButtonsWithoutItem();
}

// The kind of row depends on the name: a name that contains HVFanSpeed, in any case, gets three
// exclusive buttons; a name equal to HVFanStat or PwFanStat gets one line per fan; any other name
// gets a single value cell.
QWidget *QSystemInformations::buildParameterRow(KORUHVNode *param)
{
    const QString name = param->getNodeName();
    QHBoxLayout *layout = nullptr;
    QWidget *row = newRow(&layout);
    auto *nameLabel = new QLabel(name, this);
    layout->addWidget(nameLabel);
    layout->addStretch();

    if (name.contains(QLatin1String("HVFanSpeed"), Qt::CaseInsensitive)) {
        QPushButton **members[3] = {&lowFanButton, &midFanButton, &hiFanButton};
        const char *texts[3] = {"LOW", "MID", "HI"};
        for (int i = 0; i < 3; ++i) {
            auto *b = new QPushButton(QString::fromLatin1(texts[i]));
            b->setObjectName(name);
            b->setCursor(Qt::PointingHandCursor);
            b->setFlat(true);
            b->setFont(QFont(QStringLiteral("Helvetica [Cronyx]"), 4));
            b->setCheckable(true);
            b->setAutoExclusive(true);
            /* In the row before the first state is set, so the three are
             * siblings and exclusive from the start. */
            layout->addWidget(b);
            connect(b, &QPushButton::clicked, this, &QSystemInformations::changeWriteFanSpeedValues);
            connect(b, &QPushButton::toggled, this, &QSystemInformations::changeFanButtonColor);
            *members[i] = b;
        }
        // A value that is not a number reaches checkFanSpeedButton as 0.
        checkFanSpeedButton(param->getNodeValue().KORUHVGetValue().toInt());
        // On an HX5500 with 4 slots the row is still built and returned, but its name and buttons
        // are hidden and it gets no trailing gap.
        if (systemType == KORUHV_SYSTYPE_HX5500 && systemNode->getSlotCount() == 4) {
            nameLabel->hide();
            lowFanButton->hide();
            midFanButton->hide();
            hiFanButton->hide();
        } else {
            layout->addSpacing(12);
        }
        return row;
    }

    const bool hvFans = name.compare(QLatin1String("HVFanStat"), Qt::CaseInsensitive) == 0;
    /* The crate spells "PWFanStat"; it is the power section's block. */
    const bool pwFans = name.compare(QLatin1String("PwFanStat"), Qt::CaseInsensitive) == 0;
    if (hvFans || pwFans) {
        auto *container = new QWidget();
        auto *containerLayout = new QVBoxLayout();
        containerLayout->setContentsMargins(0, 0, 0, 0);
        containerLayout->setSpacing(0);
        const QVector<QWidget *> fans = createFanStatValues(param);
        (hvFans ? hvFanStatWidgets : pwFanStatWidgets) = fans;
        for (int i = 0; i < fans.size(); ++i) {
            auto *line = new QWidget();
            auto *lineLayout = new QHBoxLayout(line);
            lineLayout->setContentsMargins(0, 0, 0, 0);
            lineLayout->setSpacing(0);
            // The fans are numbered from 0, so the lines read Fan0, Fan1 and so on.
            lineLayout->addWidget(new QLabel(QStringLiteral("%0%1").arg(QStringLiteral("Fan")).arg(i), this));
            lineLayout->addSpacing(10);
            lineLayout->addWidget(fans.at(i));
            containerLayout->addWidget(line);
        }
        container->setLayout(containerLayout);
        layout->addSpacing(10);
        layout->addWidget(container);
        return row;
    }

    auto *cell = new KORUHVWidgetItem(this, param);
    cell->setSelectedStyleSheet();
    cell->setObjectName(name);
    cell->createInternalWidget(param->getDataType(), param->getAccessRights(), param->getExpUnitShortForm(),
                               param->getNodeValue().KORUHVGetValue(), param->getNodeDecimals(), true);
    layout->addWidget(cell);
    return row;
}

// Buttons come first, then the lamps: five on HX4400 and HX5500, six on P8080, and none on other
// types. After that comes one row per parameter that is not hidden, in the system's parameter
// order.
void QSystemInformations::createSystemParameterWidgets()
{
    if (!systemNode)
        return;
    createSystemButtonWidgets();
    if (systemType == KORUHV_SYSTYPE_HX4400 || systemType == KORUHV_SYSTYPE_HX5500)
        buildStatusLamps(false);
    else if (systemType == KORUHV_SYSTYPE_P8080)
        buildStatusLamps(true);

    for (KORUHVNode *param : systemNode->getParameters()) {
        if (isHiddenParameter(param->getNodeName()))
            continue;
        mainLayout->addWidget(buildParameterRow(param));
        mainLayout->addSpacing(10);
    }
    mainLayout->addStretch(0);
    // QWidget::setLayout refuses a second layout, so it is called only when mainLayout is not yet
    // installed.
    if (layout() != mainLayout)
        setLayout(mainLayout);
}

// Builds one line per pair parsed from the parameter's text, each with a fan lamp and a cell
// showing the pair's reading. A null parameter gives no lines.
QVector<QWidget *> QSystemInformations::createFanStatValues(KORUHVNode *param)
{
    QVector<QWidget *> rows;
    if (!param)
        return rows;
    for (const FanPair &pair : fanPairs(param->getNodeValue().KORUHVGetValue().toString())) {
        auto *row = new QWidget(this);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *led = new QLabel(this);
        led->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setLamp(led, fanLamp(pair.status));
        layout->addWidget(led);
        layout->addSpacing(10);
        /* A reading is one field of the status text: the cell shows it but
         * never writes it back over the whole text. */
        auto *cell = new KORUHVWidgetItem(this, param);
        cell->setSelectedStyleSheet();
        cell->createInternalWidget(param->getDataType(), param->getAccessRights(),
                                   param->getExpUnitShortForm(), QVariant(pair.reading),
                                   param->getNodeDecimals(), false);
        layout->addWidget(cell);
        rows.append(row);
    }
    return rows;
}

void QSystemInformations::updateReadFanStatValues(KORUHVNode *param)
{
    if (!param)
        return;
    // The choice of rows uses an exact, case-sensitive name: any other spelling, including
    // "PWFanStat", updates the power section's rows.
    const QVector<QWidget *> &rows =
        param->getNodeName() == QLatin1String("HVFanStat") ? hvFanStatWidgets : pwFanStatWidgets;
    /* The rows were built from the complete pairs; the same rule reads
     * every update. */
    const QVector<FanPair> pairs = fanPairs(param->getNodeValue().KORUHVGetValue().toString());
    // When the count differs, the whole update is skipped and the old values stay; for example, 4
    // lines built and 3 pairs now parsed changes nothing.
    if (pairs.size() != rows.size())
        return;
    for (int j = 0; j < rows.size(); ++j) {
        // The lamp is the first QLabel child of its line, because it was added before the cell.
        if (auto *led = rows.at(j)->findChild<QLabel *>())
            setLamp(led, fanLamp(pairs.at(j).status));
        if (auto *cell = rows.at(j)->findChild<KORUHVWidgetItem *>())
            cell->setDataInValueField(QVariant(pairs.at(j).reading));
    }
}

// Names here are matched as case-sensitive substrings, and the word is cut to 16 bits. A name
// containing FrontPanIn updates no lamp here and is only passed on to the dialogs.
void QSystemInformations::updateTechInfo(KORUHVNode *param)
{
    if (!param)
        return;
    const QString name = param->getNodeName();
    const unsigned word = valueAsUnsigned(param) & 0xFFFFu;
    /* Lamp and button follow the supply: after a trip or another client's
     * command the next click asks the right question. */
    if (name.contains(QLatin1String("ACDCStatus")) && pw48Led) {
        showPw48State(word);
        KORUHVUnreadLook(pw48Led, !feedsLamps(param));
    }
    if (name.contains(QLatin1String("FrontPanOut")))
        showStatusWord(param, lampsFromOutputWord(word, systemType));
    if (name.contains(QLatin1String("FrontPan")) && !name.contains(QLatin1String("FrontPanOut")) &&
        !name.contains(QLatin1String("FrontPanIn")))
        showStatusWord(param, lampsFromFrontPanelWord(word));
    /* Only an open dialog takes it. */
    techInfoDialogs.update(param);
}

// Goes only to the system-information dialogs; the panel's own widgets do not change.
void QSystemInformations::updateSysInfo(KORUHVNode *param)
{
    sysInfoDialogs.update(param);
}
