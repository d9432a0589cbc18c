/*
 * Builds and fills a technical-information dialog with two tabs: an Info tab with release,
 * power-module and voltage fields, and a front-panel tab with output lamps, input fields and a
 * level switch. Ui_QTechInfoDialog::setupUi lays out the widgets and keeps pointers to the value
 * labels; the constructor then fills each section from colon-separated texts and two 16-bit words.
 * The same setters can be called again to update a section, while setWordsUnread and
 * setFrontPanUnread blank the sections whose words could not be read. Clicking the level switch
 * writes through writeLevel, and the dialog deletes itself when closed.
 */
#include "QTechInfoDialog.h"

#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "SysDialogForms.h"
#include "SysDialogLamps.h"
#include "SysDialogTexts.h"
#include "TechInfoForms.h"

#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace sysdlg;

namespace {
using Cell = FrontPanelCell;
// The second member of each cell is the object name the setup later looks the label up by.
const Cell kOutputs[] = {{"Over Current", "ovc", 0, 0},  {"Channel on", "chOn", 0, 2},
                         {"Under Voltage", "unv", 1, 0}, {"Fan Failure", "fanFail", 1, 2},
                         {"Over Voltage", "ovv", 2, 0},  {"Out", "out", 2, 2}};
// "NIM / TTL" has no object name, so it is never looked up or filled.
const Cell kInputs[] = {{"V<sub>SEL</sub>", "vsel", 0, 0},
                        {"I<sub>SEL</sub>", "isel", 0, 3},
                        {"Kill", "kill", 2, 0},
                        {"Interlock", "interlock", 2, 3},
                        {"Enable", "enable", 5, 0, Qt::AlignCenter},
                        {"NIM / TTL", nullptr, 6, 0}};
const FrontPanelDesign kFrontPanel{kOutputs, kInputs, 6, true};

/* The fields one word fills: live before a value is put in them (a colour
 * the value picks stays its own), or emptied and unread. */
void showWordFields(std::initializer_list<QLabel *> fields, bool unread)
{
    for (QLabel *l : fields) {
        // Fields are cleared only when they become unread. A field made live keeps its last text
        // until a setter replaces it.
        if (unread)
            l->clear();
        KORUHVUnreadLook(l, unread);
    }
}
/* A field its word, read well, carries no part for (a device that gives
 * fewer parts): blank, and it says why rather than look like a value lost. */
void showPartNotGiven(QLabel *field)
{
    // A null field, or one that still shows text, is left alone; only an empty field is greyed and
    // given the explanation.
    if (!field || !field->text().isEmpty())
        return;
    const QString tip =
        QStringLiteral("The device gives no value for this field (its answer has no such part).");
    field->setToolTip(tip);
    field->setAccessibleDescription(tip);
    KORUHVGreyValueLook(field, true);
}
} // namespace

// Keeps pointers to widgets that the dialog owns through Qt parenting. The only thing deleted by
// hand is this struct, in the destructor.
struct Ui_QTechInfoDialog {
    QTabWidget *tabWidget;
    QLabel *fwRel, *fpgaRel, *mainStat, *primStat, *primIdd, *primIpw, *primIVcc1, *primIVcc2;
    QLabel *firstStat, *firstIpw, *firstMod, *secStat, *secIpw, *secMod, *thirdStat, *thirdIpw, *thirdMod;
    QLabel *vdd, *vfan, *vcc1, *vcc2, *vcpu, *vpw;
    QLabel *vsel, *isel, *kill, *interlock, *enable; /* the output lamps are found by name */
    QHBoxLayout *horizontalLayout_3;
    QPushButton *closeButton;

    /* A boost supply group: status, model and I_PWR rows. */
    static QGroupBox *boostGroup(const char *name, const QString &title, QWidget *parent, const char *stat,
                                 const char *mod, const char *ipw, QLabel **s, QLabel **m, QLabel **i)
    {
        // The three value labels are handed back through s, m and i. Captions sit in column 0 and
        // values in column 1, on rows for status, model and I_PWR.
        QGroupBox *g = namedGroup(name, title, parent);
        auto *grid = new QGridLayout(g);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(15);
        grid->setContentsMargins(-1, 15, -1, -1);
        *s = valueLabel(stat, g);
        *m = valueLabel(mod, g);
        *i = valueLabel(ipw, g);
        grid->addWidget(captionLabel("", QStringLiteral("Status:"), g), 0, 0);
        grid->addWidget(*s, 0, 1);
        grid->addWidget(captionLabel("", QStringLiteral("Model:"), g), 1, 0);
        grid->addWidget(*m, 1, 1);
        grid->addWidget(captionLabel("", QStringLiteral("I<sub>PWR</sub>:"), g), 2, 0);
        grid->addWidget(*i, 2, 1);
        return g;
    }

    void setupUi(QDialog *d)
    {
        d->setObjectName(QStringLiteral("QTechInfoDialog"));
        d->resize(575, 740);
        d->setSizeGripEnabled(true);
        d->setWindowTitle(QStringLiteral("Technical Informations"));
        auto *vl = new QVBoxLayout(d);
        vl->setSpacing(6);
        tabWidget = addTabs(d, vl);

        QVBoxLayout *info = nullptr;
        // scrollTab hands back, through info, the layout that the group boxes below are stacked
        // into.
        QScrollArea *area = scrollTab(tabWidget, "tab", "scrollArea", QStringLiteral("Info"), &info);
        QWidget *inner = area->widget();

        QGroupBox *rel = namedGroup("groupBox", QStringLiteral("Release"), inner);
        auto *rg = new QGridLayout(rel);
        rg->setHorizontalSpacing(15);
        rg->setVerticalSpacing(10);
        rg->setContentsMargins(-1, 20, -1, 20);
        fwRel = valueLabel("fwRel", rel);
        fpgaRel = valueLabel("fpgaRel", rel);
        rg->addWidget(captionLabel("label_16", QStringLiteral("Firmware Release:"), rel), 0, 0);
        rg->addWidget(fwRel, 0, 1);
        // An extra coloured label in row 1, between the two releases. Nothing here gives it text,
        // and its object name differs from fwRel only in case.
        QLabel *spacing = valueLabel("fwrel", rel);
        spacing->setStyleSheet(QStringLiteral("color: #3366FF;"));
        rg->addWidget(spacing, 1, 0);
        rg->addWidget(captionLabel("label_20", QStringLiteral("FPGA Release:"), rel), 2, 0);
        rg->addWidget(fpgaRel, 2, 1);
        // Column 1 stretches, so the values take the spare width.
        rg->setColumnStretch(1, 1);
        info->addWidget(rel);

        QGridLayout *pg = nullptr;
        // powerModulesGroup hands back mainStat and the grid that the four supply groups are
        // placed in.
        QGroupBox *pm = powerModulesGroup(inner, 3, &mainStat, &pg);

        QGroupBox *prim = namedGroup("groupBox_3", QStringLiteral("Primary Power Supply"), pm);
        auto *prg = new QGridLayout(prim);
        prg->setHorizontalSpacing(10);
        prg->setVerticalSpacing(15);
        prg->setContentsMargins(-1, 15, -1, -1);
        primStat = valueLabel("primStat", prim);
        primIpw = valueLabel("primIpw", prim);
        primIdd = valueLabel("primIdd", prim);
        primIVcc1 = valueLabel("primIVcc1", prim);
        primIVcc2 = valueLabel("primIVcc2", prim);
        // The primary supply uses rows 1, 2 and 4, each with caption and value pairs in columns
        // 0–1 and 2–3; rows 0 and 3 are left empty.
        prg->addWidget(captionLabel("", QStringLiteral("Status:"), prim), 1, 0);
        prg->addWidget(primStat, 1, 1);
        prg->addWidget(captionLabel("", QStringLiteral("I<sub>PWR</sub>:"), prim), 2, 0);
        prg->addWidget(primIpw, 2, 1);
        prg->addWidget(captionLabel("", QStringLiteral("I<sub>DD</sub>:"), prim), 2, 2);
        prg->addWidget(primIdd, 2, 3);
        prg->addWidget(captionLabel("", QStringLiteral("I + V<sub>CC</sub>:"), prim), 4, 0);
        prg->addWidget(primIVcc1, 4, 1);
        prg->addWidget(captionLabel("", QStringLiteral("I - V<sub>cc</sub>:"), prim), 4, 2);
        prg->addWidget(primIVcc2, 4, 3);
        // The primary supply sits at (1,0) and the boosts at (1,2), (2,0) and (2,2), giving a
        // two-by-two block.
        pg->addWidget(prim, 1, 0);
        pg->addWidget(boostGroup("groupBox_4", QStringLiteral("First Boost Power Supply"), pm, "firstStat",
                                 "firstMod", "firstIpw", &firstStat, &firstMod, &firstIpw),
                      1, 2);
        pg->addWidget(boostGroup("groupBox_5", QStringLiteral("Second Boost Power Supply"), pm, "secStat",
                                 "secMod", "secIpw", &secStat, &secMod, &secIpw),
                      2, 0);
        pg->addWidget(boostGroup("groupBox_6", QStringLiteral("Third Boost Power Supply"), pm, "thirdStat",
                                 "thirdMod", "thirdIpw", &thirdStat, &thirdMod, &thirdIpw),
                      2, 2);
        info->addWidget(pm);

        QGroupBox *vg = namedGroup("groupBox_7", QStringLiteral("Voltages"), inner);
        auto *vgl = new QGridLayout(vg);
        vgl->setHorizontalSpacing(10);
        vgl->setVerticalSpacing(15);
        vgl->setContentsMargins(-1, 20, -1, -1);
        vdd = valueLabel("vdd", vg);
        vfan = valueLabel("vfan", vg);
        vcc1 = valueLabel("vcc1", vg);
        vpw = valueLabel("vpw", vg);
        vcc2 = valueLabel("vcc2", vg);
        vcpu = valueLabel("vcpu", vg);
        // Each caption goes in column col and its value in col + 1, so the six voltages form two
        // pairs of columns over three rows.
        const struct {
            const char *caption;
            QLabel *value;
            int row, col;
        } volts[] = {{"V<sub>DD</sub>:", vdd, 0, 0},    {"V<sub>FAN</sub>:", vfan, 0, 2},
                     {"- V<sub>CC</sub>:", vcc1, 1, 0}, {"V<sub>PWR</sub>:", vpw, 1, 2},
                     {"+ V<sub>CC</sub>:", vcc2, 2, 0}, {"V<sub>CPU</sub>:", vcpu, 2, 2}};
        for (const auto &v : volts) {
            vgl->addWidget(captionLabel("", QString::fromLatin1(v.caption), vg), v.row, v.col);
            vgl->addWidget(v.value, v.row, v.col + 1);
        }
        info->addWidget(vg);
        info->addStretch(1);

        // The returned layout is where the constructor later adds the level switch.
        horizontalLayout_3 = addFrontPanelTab(tabWidget, kFrontPanel);
        // The search covers the whole tab widget, recursively, by object name, so these names must
        // match the cells in kInputs.
        auto lamp = [&](const char *name) {
            return tabWidget->findChild<QLabel *>(QString::fromLatin1(name));
        };
        vsel = lamp("vsel");
        isel = lamp("isel");
        kill = lamp("kill");
        interlock = lamp("interlock");
        enable = lamp("enable");
        QFont f;
        f.setPointSize(12);
        f.setWeight(QFont::Normal);
        for (QLabel *l : {vsel, isel, enable})
            l->setFont(f);
        /* The selections are the program's words with subscripts. */
        for (QLabel *l : {vsel, isel})
            l->setTextFormat(Qt::RichText);
        // The close row is added last, so it sits below the tabs.
        closeButton = addCloseRow(d, vl);
        tabWidget->setCurrentIndex(0);
    }
};

// setupUi must run before anything reads ui. WA_DeleteOnClose makes closing free the dialog, and
// its destructor then deletes ui.
QTechInfoDialog::QTechInfoDialog(QString swRelease, QString hvPwSM, QString pwCurrent, QString pwVoltage,
                                 ushort frontPanOut, ushort frontPanIn, KORUHVNode *level, QWidget *parent)
    : QDialog(parent), ui(new Ui_QTechInfoDialog)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    for (QLabel *l :
         {ui->fwRel,     ui->fpgaRel,   ui->mainStat, ui->primStat, ui->primIdd, ui->primIpw, ui->primIVcc1,
          ui->primIVcc2, ui->firstStat, ui->firstIpw, ui->firstMod, ui->secStat, ui->secIpw,  ui->secMod,
          ui->thirdStat, ui->thirdIpw,  ui->thirdMod, ui->vdd,      ui->vfan,    ui->vcc1,    ui->vcc2,
          ui->vcpu,      ui->vpw,       ui->vsel,     ui->isel,     ui->enable})
        l->setStyleSheet(QString::fromLatin1(sysdlg::kValueStyle));
    setSwRelease(swRelease);
    setHvPwSMWidgets(hvPwSM);
    setPowerModulesWidgets(pwCurrent);
    setVoltagesWidgets(pwVoltage);
    setFrontPanOut(frontPanOut);
    setFrontPanIn(frontPanIn);
    // levelNode is stored before addLevelSwitch receives it, and showLevelLook later reads it
    // together with the switch.
    levelNode = level;
    levelSwitch = addLevelSwitch(ui->horizontalLayout_3, levelNode);
    connect(levelSwitch, &QAbstractButton::clicked, this, &QTechInfoDialog::changeWriteFrontPanOutLevel);
}

QTechInfoDialog::~QTechInfoDialog()
{
    delete ui;
}

// An empty text leaves both release fields as they were. A part that swReleaseParts does not find
// leaves its field unwritten and marked as not given.
void QTechInfoDialog::setSwRelease(QString text)
{
    if (text.isEmpty())
        return;
    showWordFields({ui->fwRel, ui->fpgaRel}, false);
    const sysdlg::ReleaseParts r = sysdlg::swReleaseParts(text);
    if (r.hasFirmware)
        ui->fwRel->setText(r.firmware);
    if (r.hasFpga)
        ui->fpgaRel->setText(r.fpga);
    if (!r.hasFirmware)
        showPartNotGiven(ui->fwRel);
    if (!r.hasFpga)
        showPartNotGiven(ui->fpgaRel);
}

// Parts are split on ':' with empty parts kept. Part i feeds, in order, the main, primary, first,
// second and third status; only the three boosts have a model, and keepModel leaves it unchanged.
// For example "a:b" sets only main and primary, and parts after the fifth are ignored.
void QTechInfoDialog::setHvPwSMWidgets(QString text)
{
    if (text.isEmpty())
        return;
    showWordFields({ui->mainStat, ui->primStat, ui->firstStat, ui->secStat, ui->thirdStat, ui->firstMod,
                    ui->secMod, ui->thirdMod},
                   false);
    QLabel *states[] = {ui->mainStat, ui->primStat, ui->firstStat, ui->secStat, ui->thirdStat};
    QLabel *models[] = {nullptr, nullptr, ui->firstMod, ui->secMod, ui->thirdMod};
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    for (int i = 0; i < parts.size() && i < 5; ++i) {
        const sysdlg::PowerModuleText t = sysdlg::powerModuleText(parts.at(i));
        states[i]->setText(t.state);
        if (models[i] && !t.keepModel)
            models[i]->setText(t.model);
    }
}

// The seven parts go in order to I_DD, I + V_CC, I − V_CC and the primary I_PWR, then the first,
// second and third boost I_PWR. For example "1:2:3" fills the first three and marks the four I_PWR
// fields as not given if they are empty.
void QTechInfoDialog::setPowerModulesWidgets(QString text)
{
    if (text.isEmpty())
        return;
    QLabel *labels[] = {ui->primIdd,  ui->primIVcc1, ui->primIVcc2, ui->primIpw,
                        ui->firstIpw, ui->secIpw,    ui->thirdIpw};
    for (QLabel *l : labels)
        showWordFields({l}, false);
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    for (int i = 0; i < parts.size() && i < 7; ++i)
        labels[i]->setText(parts.at(i));
    for (int i = int(parts.size()); i < 7; ++i)
        showPartNotGiven(labels[i]);
    // Colouring runs after every text has been set, and a boost's colour also reads its model
    // field. The constructor therefore calls setHvPwSMWidgets first.
    auto recolour = [](QLabel *l, sysdlg::CurrentColour c) {
        if (c != sysdlg::CurrentColour::Keep)
            l->setStyleSheet(sysdlg::currentStyle(c));
    };
    recolour(ui->primIpw, sysdlg::primaryCurrentColour(ui->primIpw->text()));
    recolour(ui->firstIpw, sysdlg::boostCurrentColour(ui->firstIpw->text(), ui->firstMod->text()));
    recolour(ui->secIpw, sysdlg::boostCurrentColour(ui->secIpw->text(), ui->secMod->text()));
    recolour(ui->thirdIpw, sysdlg::boostCurrentColour(ui->thirdIpw->text(), ui->thirdMod->text()));
}

void QTechInfoDialog::setVoltagesWidgets(QString text)
{
    if (text.isEmpty())
        return;
    // The order of the parts, V_DD, − V_CC, + V_CC, V_FAN, V_PWR and V_CPU, differs from the order
    // on the grid.
    QLabel *labels[] = {ui->vdd, ui->vcc1, ui->vcc2, ui->vfan, ui->vpw, ui->vcpu};
    for (QLabel *l : labels)
        showWordFields({l}, false);
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    for (int i = 0; i < parts.size() && i < 6; ++i)
        labels[i]->setText(parts.at(i));
    for (int i = int(parts.size()); i < 6; ++i)
        showPartNotGiven(labels[i]);
}

void QTechInfoDialog::setFrontPanOut(ushort bits)
{
    showFrontPanOut(this, bits);
}

// frontPanInView decodes the word: the selections are shown as rich text and kill and interlock as
// lamps. Afterwards all five fields are marked as read.
void QTechInfoDialog::setFrontPanIn(ushort bits)
{
    const sysdlg::FrontPanInView v = sysdlg::frontPanInView(bits);
    ui->vsel->setText(v.vsel);
    ui->isel->setText(v.isel);
    sysdlg::setDialogLamp(ui->kill, v.kill);
    sysdlg::setDialogLamp(ui->interlock, v.interlock);
    ui->enable->setText(v.enable);
    for (QWidget *w :
         std::initializer_list<QWidget *>{ui->vsel, ui->isel, ui->kill, ui->interlock, ui->enable})
        KORUHVUnreadLook(w, false);
}

// Each true flag blanks its section and marks it unread; a false flag leaves its section alone, so
// one call can mark just the words that failed.
void QTechInfoDialog::setWordsUnread(bool swRelease, bool hvPwSM, bool pwCurrent, bool pwVoltage)
{
    if (swRelease)
        showWordFields({ui->fwRel, ui->fpgaRel}, true);
    if (hvPwSM)
        showWordFields({ui->mainStat, ui->primStat, ui->firstStat, ui->secStat, ui->thirdStat, ui->firstMod,
                        ui->secMod, ui->thirdMod},
                       true);
    if (pwCurrent)
        showWordFields(
            {ui->primIdd, ui->primIVcc1, ui->primIVcc2, ui->primIpw, ui->firstIpw, ui->secIpw, ui->thirdIpw},
            true);
    if (pwVoltage)
        showWordFields({ui->vdd, ui->vcc1, ui->vcc2, ui->vfan, ui->vpw, ui->vcpu}, true);
}

// The output lamps and the inputs are handled independently. For the inputs, the three text fields
// are cleared and the two lamps are set unread.
void QTechInfoDialog::setFrontPanUnread(bool out, bool in)
{
    if (out)
        sysdlg::showFrontPanOutUnread(this);
    if (!in)
        return;
    for (QLabel *l : {ui->vsel, ui->isel, ui->enable}) {
        l->clear();
        KORUHVUnreadLook(l, true);
    }
    sysdlg::setUnreadDialogLamp(ui->kill);
    sysdlg::setUnreadDialogLamp(ui->interlock);
}

// Any non-zero level checks the switch; for example 2 checks it, just as 1 does.
void QTechInfoDialog::setFrontPanOutLevel(ushort level)
{
    if (levelSwitch)
        levelSwitch->setChecked(level != 0);
    KORUHVUnreadLook(levelSwitch, false);
    showLevelLook();
}

void QTechInfoDialog::showLevelLook()
{
    KORUHVShowNodeLook(levelSwitch, levelNode);
}

// The whole tab widget takes the system's look first, and the level switch then takes its node's
// look, so the switch ends with its own.
void QTechInfoDialog::showSystemLook(int sysHandle)
{
    KORUHVShowSystemLook(ui->tabWidget, sysHandle);
    showLevelLook();
}

// Both the node and the switch go to writeLevel, and the switch's current state is what gets
// written.
void QTechInfoDialog::changeWriteFrontPanOutLevel()
{
    writeLevel(levelNode, levelSwitch);
}
