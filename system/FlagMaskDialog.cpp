/*
 * Runs a flag-mask dialog: check boxes show bits of a device mask, the operator toggles them, and
 * OK sends back only the toggled bits through a panel callback. The constructor fills flagValues
 * and shownFlags from the given mask, hides the boxes Kind does not offer and remembers the node's
 * shown bits. The changeFlagN slots keep flagValues and each box's look in step with clicks.
 * okButtonClicked compares flagValues with shownFlags and re-reads the device. It then either
 * reports on the dialog why nothing was written, or calls the callback with the merged mask and
 * accepts.
 */
#include "FlagMaskDialog.h"

#include "FlagDialogForms.h"
#include "QSystemInformations.h"
#include "SystemPanelLayout.h"

#include "KORUHVLostLook.h"
#include "KORUHVNode.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString SetLook = QStringLiteral("color: #35a912; font: bold;");
const QString ClearLook = QStringLiteral("color: #000000;");
} // namespace

FlagMaskDialog::FlagMaskDialog(std::shared_ptr<FlagBoxesForm> form, const Kind &kind, QWidget *panel,
                               int mask, QWidget *parent)
    : QDialog(parent), ui(std::move(form)), systemPanel(qobject_cast<QSystemInformations *>(panel)),
      parameter(QString::fromLatin1(kind.parameter)), callback(kind.callback)
{
    ui->setupUi(this, kind.reset);
    setAttribute(Qt::WA_DeleteOnClose);
    for (QAbstractButton *b : ui->buttonBox->buttons())
        if (auto *pb = qobject_cast<QPushButton *>(b))
            pb->setFlat(false);
    flagValues = syspanel::flagsOfMask(mask);
    shownFlags = flagValues;
    // The boxes are filled before any stateChanged connection exists, so setting them here does
    // not run changeFlag.
    setCheckBoxValues();
    KORUHVNode *node = systemPanel ? systemPanel->flagParameter(parameter) : nullptr;
    /* A mask the device did not give has no bits to show, and no click may
     * write from it: every box shows no value, in the unread look, and
     * takes no click. */
    if (KORUHVShownValueLook(node) == KORUHVValueLook::Unread)
        for (QCheckBox *box : ui->boxes()) {
            // Partially checked is state 1. Because the slots are only connected further down,
            // that state never reaches changeFlag, where any nonzero state would turn the bit on.
            box->setTristate(true);
            box->setCheckState(Qt::PartiallyChecked);
            box->setStyleSheet(QString());
            box->setEnabled(false);
            KORUHVUnreadLook(box, true);
        }
    void (FlagMaskDialog::*const flagSlots[6])(int) = {
        &FlagMaskDialog::changeFlag0, &FlagMaskDialog::changeFlag1, &FlagMaskDialog::changeFlag2,
        &FlagMaskDialog::changeFlag3, &FlagMaskDialog::changeFlag4, &FlagMaskDialog::changeFlag5};
    const auto boxes = ui->boxes();
    for (int i = 0; i < 6; ++i) {
        if (kind.offered[i]) {
            connect(boxes[i], &QCheckBox::stateChanged, this, flagSlots[i]);
            // offeredBits collects the offered positions: offering boxes 0, 1 and 3 gives 0b1011,
            // that is 11. Only these bits are ever compared or written.
            offeredBits |= 1u << i;
        } else {
            boxes[i]->hide();
        }
    }
    // Records the node's value as it is shown now for the offered bits, so OK can tell whether it
    // moved in the meantime.
    if (node)
        shown.rememberBits(node, offeredBits);
    report = new QLabel(this);
    report->setObjectName(QStringLiteral("writeReport"));
    report->setTextFormat(Qt::PlainText);
    report->setWordWrap(true);
    report->setStyleSheet(QStringLiteral("color: #b00000;"));
    report->hide();
    // The report goes just above the button box, whatever else the layout holds before it.
    ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(ui->buttonBox), report);
    /* OK writes first and closes only when nothing stands in the way. */
    disconnect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &FlagMaskDialog::okButtonClicked);
}

FlagMaskDialog::~FlagMaskDialog() = default;

QWidget *FlagMaskDialog::values() const
{
    return ui->values;
}

void FlagMaskDialog::setCheckBoxValues()
{
    const auto boxes = ui->boxes();
    for (int i = 0; i < 6; ++i) {
        boxes[i]->setChecked(flagValues[i]);
        boxes[i]->setStyleSheet(flagValues[i] ? SetLook : ClearLook);
    }
}

void FlagMaskDialog::changeFlag(int bit, int val)
{
    // Any nonzero state counts as set, so a partially checked box (state 1) would count as set.
    flagValues[bit] = (val != 0);
    ui->boxes()[bit]->setStyleSheet(flagValues[bit] ? SetLook : ClearLook);
}

void FlagMaskDialog::changeFlag0(int val)
{
    changeFlag(0, val);
}
void FlagMaskDialog::changeFlag1(int val)
{
    changeFlag(1, val);
}
void FlagMaskDialog::changeFlag2(int val)
{
    changeFlag(2, val);
}
void FlagMaskDialog::changeFlag3(int val)
{
    changeFlag(3, val);
}
void FlagMaskDialog::changeFlag4(int val)
{
    changeFlag(4, val);
}
void FlagMaskDialog::changeFlag5(int val)
{
    changeFlag(5, val);
}

void FlagMaskDialog::showReport(const QString &text)
{
    report->setText(text);
    report->show();
    // Resizes the dialog so the wrapped report text fits.
    adjustSize();
}

void FlagMaskDialog::okButtonClicked()
{
    // The node is looked up again at OK rather than kept from opening. Without a panel or a node,
    // the dialog just closes and writes nothing.
    KORUHVNode *node = systemPanel ? systemPanel->flagParameter(parameter) : nullptr;
    if (!node) {
        accept();
        return;
    }
    int changedBits = 0;
    // changedBits marks each offered bit whose box differs from what the device showed. Toggling
    // box 2 gives 0b100; hidden bits never enter it.
    for (int i = 0; i < 6; ++i)
        if ((offeredBits & (1u << i)) && flagValues[i] != shownFlags[i])
            changedBits |= 1 << i;
    if (changedBits == 0) {
        accept(); /* nothing changed here: nothing to write */
        return;
    }
    /* The device's mask now: bits nobody touched here go back as it holds
     * them, never as they were read at opening. */
    const QString unread = systemPanel->readFlagMask(node);
    // A non-empty answer from readFlagMask is the reason the mask could not be read. It is shown
    // after the parameter name, nothing is written, and the dialog stays open.
    if (!unread.isEmpty()) {
        showReport(QStringLiteral("%1 %2.").arg(parameter, unread));
        return;
    }
    // Compares the node with what rememberBits stored; a non-empty result means the device value
    // moved since it was shown.
    const QVector<KORUHVShownValues::Change> changes = shown.changedSinceShown({node});
    if (!changes.isEmpty()) {
        /* The boxes show the device's bits now; those the operator changed
         * keep the operator's choice, which the next OK writes. */
        const auto now = syspanel::flagsOfMask(changes[0].now.toInt());
        QStringList moved;
        const auto boxes = ui->boxes();
        for (int i = 0; i < 6; ++i) {
            if (!(offeredBits & (1u << i)) || now[i] == shownFlags[i])
                continue;
            moved << QStringLiteral("\"%1\" is now %2")
                         .arg(boxes[i]->text().simplified(),
                              now[i] ? QStringLiteral("set") : QStringLiteral("clear"));
            // shownFlags now follows the device, so the next OK measures the operator's changes
            // against the new value. An operator choice that now matches the device drops out of
            // changedBits.
            shownFlags[i] = now[i];
            if (!(changedBits & (1 << i)))
                flagValues[i] = now[i];
        }
        setCheckBoxValues();
        showReport(QStringLiteral("%1 was changed by another client while this dialog was open; nothing was "
                                  "written.\n%2\nOK writes the boxes as they are shown.")
                       .arg(parameter, moved.join(QLatin1Char('\n'))));
        return;
    }
    // current is the node's value after readFlagMask, and every bit outside changedBits is taken
    // from it unchanged. With changedBits 0b000100, only bit 2 comes from the boxes.
    const int current = node->getNodeValue().KORUHVGetValue().toInt();
    (systemPanel->*callback)((current & ~changedBits) | (syspanel::maskOfFlags(flagValues) & changedBits));
    // The dialog closes once the callback returns; no outcome of it is checked here.
    accept();
}
