/* Technical information of a crate mainframe: releases, power modules and
 * their currents, supply voltages, front-panel signals, and the NIM/TTL
 * switch that writes "OutputLevel". Live values arrive through the setters. */
#ifndef QTECHINFODIALOG_H
#define QTECHINFODIALOG_H

#include <QDialog>
#include <QString>

class KORUHVNode;
class KORUHVSwitch;
struct Ui_QTechInfoDialog;

class QTechInfoDialog : public QDialog {
    Q_OBJECT
public:
    QTechInfoDialog(QString swRelease, QString hvPwSM, QString pwCurrent, QString pwVoltage,
                    ushort frontPanOut, ushort frontPanIn, KORUHVNode *levelNode, QWidget *parent = nullptr);
    ~QTechInfoDialog() override;

    /* Each setter shows the word's fields live (a word whose read failed
     * goes to setWordsUnread instead). */
    void setSwRelease(QString text);
    void setHvPwSMWidgets(QString text);
    void setPowerModulesWidgets(QString text);
    void setVoltagesWidgets(QString text);
    void setFrontPanOut(ushort bits);
    void setFrontPanIn(ushort bits);
    /* The fields of the text words the crate does not give, or whose read
     * failed ("SwRelease", "HvPwSM", "PWCurrent", "PWVoltage"): no value,
     * in the could-not-be-read look (KORUHVUnreadLook) until a value comes. */
    void setWordsUnread(bool swRelease, bool hvPwSM, bool pwCurrent, bool pwVoltage);
    /* The front-panel fields of a word the crate does not give (or whose
     * read failed), until a value of it comes: not live. */
    void setFrontPanUnread(bool out, bool in);
    /* Moves the switch only: writes nothing, emits no click. */
    void setFrontPanOutLevel(ushort level);
    /* The switch in the look of its node's fields (KORUHVShowNodeLook):
     * after a write, a value, a loss or a read-back. */
    void showLevelLook();
    /* Every value it shows in the look of its system's state
     * (KORUHVShowSystemLook), the switch as above. */
    void showSystemLook(int sysHandle);

public Q_SLOTS:
    void changeWriteFrontPanOutLevel();

private:
    Ui_QTechInfoDialog *ui;
    KORUHVNode *levelNode = nullptr; /* not owned */
    KORUHVSwitch *levelSwitch = nullptr;
};

#endif
