/* Asks which W38XX board of a group to disconnect, or all boards of the
 * group. Only the boards behind the bridge of the box it was opened from
 * are listed, each by its name, model, bridge and base address. */
#ifndef QDISCONNECTDIALOG_H
#define QDISCONNECTDIALOG_H

#include <QDialog>

class MainWindow;
class QSystemInterface;
class QDialogButtonBox;
class QGroupBox;

class QDisconnectDialog : public QDialog {
    Q_OBJECT
public:
    /* from: an interface of the group whose boards are offered. */
    QDisconnectDialog(QWidget *parent, QSystemInterface *from);
    void createSystemInterfacesWidgets();

public Q_SLOTS:
    void okButtonClicked();
    void radioButtonClicked();

private:
    int selectedIndex = -1;
    MainWindow *mainWindow = nullptr;
    QString bridgeInitParam;
    int bridgeLinkType = -1;
    QGroupBox *views = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};

#endif
