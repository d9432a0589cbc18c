/* Timing settings of a rack supply and its one editable setting, the 48 V
 * current limit ("ACDCIlim", written on OK when the operator changed it).
 * A limit another client changed while the dialog was open is said on the
 * dialog and not written over: the next OK writes the operator's choice. A
 * limit the device did not take is said on the dialog, which stays open. */
#ifndef QSYSINFOP8080DIALOG_H
#define QSYSINFOP8080DIALOG_H

#include "KORUHVShownValues.h"

#include <QDialog>

class KORUHVNode;
class QComboBox;
class QLabel;
class QPushButton;

class QSysInfoP8080Dialog : public QDialog {
    Q_OBJECT
public:
    QSysInfoP8080Dialog(KORUHVNode *system, QWidget *parent = nullptr);
    ~QSysInfoP8080Dialog() override;

public Q_SLOTS:
    void okButtonClicked();

public:
    /* What the last OK did not write, and why; hidden when nothing to say. */
    QLabel *writeReport() const { return report; }
    /* Every value it shows in the look of its system's state
     * (KORUHVShowSystemLook): a lost system's limit cannot be chosen. */
    void showSystemLook(int sysHandle);

private:
    QLabel *ql_LowFreq = nullptr;
    QLabel *ql_HiFreq = nullptr;
    QLabel *ql_RecPeriod = nullptr;
    QLabel *ql_RstPeriod = nullptr;
    QComboBox *cb_48VIl = nullptr;
    QPushButton *okButton = nullptr;
    QWidget *values = nullptr;
    int storedIlim = 0;
    KORUHVNode *ilimNode = nullptr; /* not owned */
    KORUHVShownValues shown;
    QLabel *report = nullptr;
};

#endif
