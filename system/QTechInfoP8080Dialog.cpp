/*
 * Builds and fills the technical-information dialog of a rack supply from a hand-written form
 * instead of a generated one. The constructor shows the serial number, releases, AC/DC status and
 * front-panel output word it is given. It marks every front-panel input lamp unread and hooks the
 * NIM/TTL switch to its node. The setters then carry live values in and clear the unread look of
 * what they fill. The show*Look methods lay the system's and the switch node's looks over the
 * fields.
 */
#include "QTechInfoP8080Dialog.h"

#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "SysDialogForms.h"
#include "SysDialogLamps.h"
#include "SysDialogTexts.h"
#include "TechInfoForms.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>
#include <utility>

using namespace sysdlg;

namespace {
using Cell = FrontPanelCell;
// Each entry pairs a caption with the object name of its lamp and a grid row and column: outputs
// sit in rows 0 to 2, in columns 0 and 2.
const Cell kOutputs[] = {{"Over Current", "ovc", 0, 0},  {"Channel on", "chOn", 0, 2},
                         {"Under Voltage", "unv", 1, 0}, {"Over Temp", "fanFail", 1, 2},
                         {"Over Voltage", "ovv", 2, 0},  {"Trip", "out", 2, 2}};
// The lamp beside "VSel" is the one named "isel", and the other way round.
const Cell kInputs[] = {{"VSel", "isel", 1, 0},
                        {"ISel", "vsel", 1, 3},
                        {"Kill", "kill", 2, 0},
                        {"Interlock", "interlock", 2, 3},
                        {"50 Hz", "Hz50", 3, 0},
                        {"HV Clock", "hvclock", 3, 3},
                        {"NIM / TTL", nullptr, 5, 0, {}, "label_38"}};
const FrontPanelDesign kFrontPanel{kOutputs, kInputs, 4, false};
} // namespace

// Holds only the widgets the dialog touches after building; every other widget is owned through
// its Qt parent.
struct Ui_QTechInfoP8080Dialog {
    QTabWidget *tabWidget;
    QLabel *PIDValue, *swRel, *fwRel, *fpgaRel, *mainStat;
    QLabel *kill, *interlock; /* the other lamps are found by name */
    QHBoxLayout *horizontalLayout_4;
    QPushButton *closeButton;

    // Order matters here: kill and interlock are looked up by object name, so the lookup must
    // follow addFrontPanelTab, which creates those lamps.
    void setupUi(QDialog *d)
    {
        d->setObjectName(QStringLiteral("QTechInfoP8080Dialog"));
        d->resize(755, 395);
        auto *vl = new QVBoxLayout(d);
        tabWidget = addTabs(d, vl);

        QVBoxLayout *il = nullptr;
        QScrollArea *scrollArea = scrollTab(tabWidget, "tab", "scrollArea", QStringLiteral("Info"), &il);
        QWidget *inner = scrollArea->widget();
        QGroupBox *rel = namedGroup("groupBox", QStringLiteral("Serial Number && Release"), inner);
        auto *rg = new QGridLayout(rel);
        PIDValue = valueLabel("PIDValue", rel);
        swRel = valueLabel("swRel", rel);
        fwRel = valueLabel("fwRel", rel);
        fpgaRel = valueLabel("fpgaRel", rel);
        rg->addWidget(captionLabel("label_171", QStringLiteral("PID:"), rel), 1, 0);
        rg->addWidget(PIDValue, 1, 1);
        rg->addWidget(captionLabel("label_17", QStringLiteral("Software Release:"), rel), 3, 0);
        rg->addWidget(swRel, 3, 1);
        rg->addWidget(captionLabel("label_16", QStringLiteral("Firmware Release:"), rel), 5, 0);
        rg->addWidget(fwRel, 5, 1);
        rg->addWidget(captionLabel("label_20", QStringLiteral("FPGA Release:"), rel), 7, 0);
        rg->addWidget(fpgaRel, 7, 1);
        // Blue labels between the release rows: i = 0, 1, 2 puts them in rows 2, 4 and 6 of column
        // 0.
        const char *spacers[] = {"space123", "swrel", "fwrel"};
        for (int i = 0; i < 3; ++i) {
            QLabel *s = valueLabel(spacers[i], rel);
            s->setStyleSheet(QStringLiteral("color: #3366FF;"));
            rg->addWidget(s, 2 + 2 * i, 0);
        }
        rg->setColumnStretch(1, 1);
        il->addWidget(rel);
        QGridLayout *pg = nullptr;
        il->addWidget(powerModulesGroup(inner, 1, &mainStat, &pg));
        il->addStretch(1);

        horizontalLayout_4 = addFrontPanelTab(tabWidget, kFrontPanel);
        auto lamp = [&](const char *name) {
            return tabWidget->findChild<QLabel *>(QString::fromLatin1(name));
        };
        kill = lamp("kill");
        interlock = lamp("interlock");
        closeButton = addCloseRow(d, vl);
        // Opens on the tab at index 1 rather than the first one.
        tabWidget->setCurrentIndex(1);
    }
};

QTechInfoP8080Dialog::QTechInfoP8080Dialog(QString swRelease, QString fwRelease, QString hwRelease,
                                           quint32 serialNumber, ushort frontPanOut, KORUHVNode *logicNode,
                                           int acdcStatus, QWidget *parent)
    : QDialog(parent), ui(new Ui_QTechInfoP8080Dialog)
{
    // Must run first: every ui pointer used below is set by setupUi.
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Technical Information"));
    // The dialog deletes itself when closed, so the destructor, and with it the delete of ui, runs
    // then.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    for (QLabel *l : {ui->PIDValue, ui->fwRel, ui->fpgaRel, ui->swRel, ui->mainStat})
        l->setStyleSheet(QString::fromLatin1(sysdlg::kValueStyle));
    setSwFwHvRelease(serialNumber, swRelease, fwRelease, hwRelease);
    ui->mainStat->setText(QString::number(acdcStatus));
    setFrontPanOut(frontPanOut);
    /* The rack gives no front-panel input word. */
    for (const Cell &c : kInputs)
        if (c.value)
            sysdlg::setUnreadDialogLamp(ui->tabWidget->findChild<QLabel *>(QString::fromLatin1(c.value)));
    // The node is stored before the switch is built so that addLevelSwitch and later writes use
    // it; the node is not owned.
    levelNode = logicNode;
    levelSwitch = addLevelSwitch(ui->horizontalLayout_4, levelNode);
    connect(levelSwitch, &QAbstractButton::clicked, this, &QTechInfoP8080Dialog::changeWriteFrontPanOutLevel);
}

QTechInfoP8080Dialog::~QTechInfoP8080Dialog()
{
    delete ui;
}

void QTechInfoP8080Dialog::setSwFwHvRelease(quint32 serialNumber, QString sw, QString fw, QString hw)
{
    ui->PIDValue->setText(QString::number(serialNumber));
    ui->swRel->setText(sw);
    ui->fwRel->setText(fw);
    ui->fpgaRel->setText(hw);
}

void QTechInfoP8080Dialog::setFrontPanOut(ushort bits)
{
    showFrontPanOut(this, bits);
}

// An unread field is emptied so no earlier value stays visible. A field passed as false gets its
// normal look back but keeps its text. A false frontPanOut leaves the output lamps as they are.
void QTechInfoP8080Dialog::setUnread(bool serialNumber, bool frontPanOut, bool acdcStatus)
{
    const std::pair<QLabel *, bool> fields[] = {{ui->PIDValue, serialNumber}, {ui->mainStat, acdcStatus}};
    for (const auto &[label, unread] : fields) {
        if (unread)
            label->clear();
        KORUHVUnreadLook(label, unread);
    }
    if (frontPanOut)
        sysdlg::showFrontPanOutUnread(this);
}

// Same rule as setUnread: true empties the label and gives it the unread look, false only restores
// the normal look.
void QTechInfoP8080Dialog::setReleasesUnread(bool swRelease, bool fwRelease, bool hwRelease)
{
    const std::pair<QLabel *, bool> fields[] = {
        {ui->swRel, swRelease}, {ui->fwRel, fwRelease}, {ui->fpgaRel, hwRelease}};
    for (const auto &[label, unread] : fields) {
        if (unread)
            label->clear();
        KORUHVUnreadLook(label, unread);
    }
}

// A status that arrives is live by definition, so the unread look goes even if setUnread set it.
void QTechInfoP8080Dialog::setAcdcStatus(ushort status)
{
    ui->mainStat->setText(QString::number(status));
    KORUHVUnreadLook(ui->mainStat, false);
}

// Only bit 2 (kill) and bit 3 (interlock) are read. For example, bits 0x000C light both lamps and
// 0x0004 lights kill alone. The other input lamps keep the unread look the constructor gave them.
void QTechInfoP8080Dialog::setFrontPanIn(ushort bits)
{
    sysdlg::setDialogLamp(ui->kill, bits & 0x4);
    sysdlg::setDialogLamp(ui->interlock, bits & 0x8);
    KORUHVUnreadLook(ui->kill, false);
    KORUHVUnreadLook(ui->interlock, false);
}

// Any nonzero level checks the switch: 2 checks it and 0 unchecks it.
void QTechInfoP8080Dialog::setFrontPanOutLevel(ushort level)
{
    if (levelSwitch)
        levelSwitch->setChecked(level != 0);
    KORUHVUnreadLook(levelSwitch, false);
    showLevelLook();
}

void QTechInfoP8080Dialog::showLevelLook()
{
    KORUHVShowNodeLook(levelSwitch, levelNode);
}

// The system look is applied to the whole tab widget first, then the switch gets its node's look.
void QTechInfoP8080Dialog::showSystemLook(int sysHandle)
{
    KORUHVShowSystemLook(ui->tabWidget, sysHandle);
    showLevelLook();
}

// Runs on the switch's clicked signal, so moving it through setFrontPanOutLevel writes nothing.
void QTechInfoP8080Dialog::changeWriteFrontPanOutLevel()
{
    writeLevel(levelNode, levelSwitch);
}
