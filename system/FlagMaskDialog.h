/* The design of the panel's two flag-mask dialogs, general signals
 * ("GenSignCfg") and reset flags ("ResFlagCfg"): six check boxes, one per bit
 * of the mask, each styled by its state. OK reads the device's mask again
 * and hands the panel that mask with only the bits the operator changed
 * changed (a hidden bit, or one nobody touched, stays as the device holds
 * it); nothing when no bit changed. A shown bit that another client changed
 * while the dialog was open is shown instead, said on the dialog, and
 * nothing is written until the next OK. A system shown lost is neither
 * read nor written: OK says so at once. A mask the device did not give shows
 * no bits, in the unread look, and takes no click. Cancel writes nothing. Deletes
 * itself when it closes. The two differ in their form, in the boxes they
 * offer and in the panel callback OK calls. */
#ifndef FLAGMASKDIALOG_H
#define FLAGMASKDIALOG_H

#include "KORUHVShownValues.h"

#include <QDialog>

#include <array>
#include <memory>

class KORUHVNode;
class QLabel;
class QSystemInformations;
struct FlagBoxesForm;

class FlagMaskDialog : public QDialog {
    Q_OBJECT
public:
    ~FlagMaskDialog() override;

    void setCheckBoxValues();
    /* What the last OK did not write, and why; hidden when nothing to say. */
    QLabel *writeReport() const { return report; }
    /* The part that shows the device's bits (the boxes). */
    QWidget *values() const;

public Q_SLOTS:
    void changeFlag0(int val);
    void changeFlag1(int val);
    void changeFlag2(int val);
    void changeFlag3(int val);
    void changeFlag4(int val);
    void changeFlag5(int val);
    void okButtonClicked();

protected:
    // What sets one flag-mask dialog apart.
    struct Kind {
        bool reset;                                      // the reset-flag form's texts and details
        const char *parameter;                           // "GenSignCfg" or "ResFlagCfg"
        std::array<bool, 6> offered;                     // boxes shown and connected
        void (QSystemInformations::*callback)(int mask); // where OK sends the mask
    };
    FlagMaskDialog(std::shared_ptr<FlagBoxesForm> form, const Kind &kind, QWidget *panel, int mask,
                   QWidget *parent);

private:
    void changeFlag(int bit, int val);
    void showReport(const QString &text);

    std::shared_ptr<FlagBoxesForm> ui;
    QSystemInformations *systemPanel;
    QString parameter;
    std::array<bool, 6> flagValues{};
    /* The bits as the dialog showed them from the device. */
    std::array<bool, 6> shownFlags{};
    quint32 offeredBits = 0;
    KORUHVShownValues shown;
    QLabel *report = nullptr;
    void (QSystemInformations::*callback)(int mask);
};

#endif
