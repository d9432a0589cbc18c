/* What the panel's launcher slots and live updaters do with the system
 * dialogs, as calls of one line each. The panel keeps the button looks: it
 * returns early without a root node, gives its button the pressed look,
 * calls one of these, then restores its looks with setSelected.
 *
 * Modal dialogs run over `over` (the panel that asks; none in a bare test)
 * through KORUHVExecOver: a window of `over`'s window, closed when `over`
 * goes or its window closes, and nothing of `over` is touched afterwards.
 * The dialog slots below hold the open dialog in a QPointer, so a live value
 * reaches the open dialog and never a freed one. GUI thread only. */
#ifndef SYSDIALOGLAUNCHERS_H
#define SYSDIALOGLAUNCHERS_H

#include <QPointer>
#include <QString>
#include <QVector>

class KORUHVNode;
class QDialog;
class QSysInfoDialog;
class QSysInfoP8080Dialog;
class QTechInfoDialog;
class QTechInfoP8080Dialog;
class QWebBrowserDialog;
class QWidget;
struct KORUHVBoxAnswer;

namespace sysdlg {

/* The dialogs that show system words, each with the words it shows. */
enum class ShownWords { TechInfo, TechInfoRack, SysInfo, SysInfoRack, Sessions, GenSignCfg, ResetFlagCfg };
/* Asks the device again, as the dialog opens, for the words it shows whose
 * read failed (none of a system shown lost), and has every view of a word
 * show what the device gives now. Every launcher of such a dialog calls it
 * first. */
void readFailedWordsAgain(KORUHVNode *system, ShownWords dialog);

/* The panel's other dialogs that show its system's values and take none
 * live (the flag masks, the sessions, the map, the HV recovery and reset
 * buttons): each is held while it runs, with the part of it that shows the
 * device, so that the panel's loss path reaches it. */
class HeldDialogs {
public:
    /* Runs `dialog` over `over` as runOver does, `values` (a part of it) in
     * its system's look (KORUHVShowSystemLook) now and at every showLooks()
     * while it runs. */
    KORUHVBoxAnswer run(QDialog *dialog, QWidget *values, int sysHandle, QWidget *over);
    /* The open dialogs' values take their system's look again (a loss). */
    void showLooks();

private:
    struct Held {
        QPointer<QWidget> values;
        int handle = -1;
    };
    QVector<Held> held;
};

/* Session list of "Sessions" (first whole-name match, any case). Returns
 * exec's result, or -1 without a system node. Held by `held` if given. */
int runSessionDialog(KORUHVNode *system, QWidget *over = nullptr, HeldDialogs *held = nullptr);
/* Crate or rack map with the panel's style sheet, held likewise. */
int runCrateMapDialog(KORUHVNode *system, const QString &styleSheet, QWidget *over = nullptr,
                      HeldDialogs *held = nullptr);
/* Rack supply: technical information ("Logic" switch), held by no slot
 * (TechInfoDialogSlot::openRack runs it held). */
int runTechInfoP8080Dialog(KORUHVNode *system, const QString &styleSheet, QWidget *over = nullptr);
/* Rack supply: settings ("ACDCIlim"), held by no slot
 * (SysInfoDialogSlot::openRack runs it held). */
int runSysInfoP8080Dialog(KORUHVNode *system, const QString &styleSheet, QWidget *over = nullptr);
/* Web interface, not modal: a new window per call, null when the system's
 * address is no valid host (then nothing opens) or when the web engine
 * cannot start in this process (then a window shows the address instead). */
QWebBrowserDialog *openWebBrowserDialog(KORUHVNode *system, QWidget *over = nullptr);

/* System information: open() runs the dialog (on type 16 without the
 * command-queue text); update() passes a live value to the open dialog. */
class SysInfoDialogSlot {
public:
    int open(KORUHVNode *system, int systemType, const QString &styleSheet, QWidget *over = nullptr);
    /* The rack supply's settings: held too, so that it hears showLooks(). */
    int openRack(KORUHVNode *system, const QString &styleSheet, QWidget *over = nullptr);
    void update(KORUHVNode *node);
    /* The open dialog's values take their system's look again (a loss). */
    void showLooks();
    QSysInfoDialog *dialog() const;

private:
    QPointer<QSysInfoDialog> current;
    QPointer<QSysInfoP8080Dialog> rack;
    int handle = -1; /* of the system the open dialog shows */
};

/* Mainframe technical information: open() runs the dialog; update() passes a
 * live value to the open dialog (the panel draws its own status lamps). */
class TechInfoDialogSlot {
public:
    int open(KORUHVNode *system, const QString &styleSheet, QWidget *over = nullptr);
    /* The rack supply's: held too, so that it hears showLooks(). */
    int openRack(KORUHVNode *system, const QString &styleSheet, QWidget *over = nullptr);
    void update(KORUHVNode *node);
    /* The open dialog's values take their system's look again, and its
     * NIM/TTL switch its node's (a loss, a change of the unanswered writes):
     * the crate's and the rack's alike. */
    void showLooks();
    QTechInfoDialog *dialog() const;

private:
    void updateRack(KORUHVNode *node);
    QPointer<QTechInfoDialog> current;
    QPointer<QTechInfoP8080Dialog> rack;
    int handle = -1; /* of the system the open dialog shows */
};

} // namespace sysdlg

#endif
