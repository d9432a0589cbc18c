/* One value for every member of a set group; entry to edit or delete it. */
#ifndef QSETGROUPVALUEDIALOG_H
#define QSETGROUPVALUEDIALOG_H

#include "KORUHVCustomizations.h"
#include "KORUHVShownValues.h"

#include <QDialog>
#include <QPointer>
#include <QVariant>
#include <QVector>

class KORUHVNode;
class KORUHVWidgetItem;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTreeWidget;
class QVBoxLayout;

class QSetGroupValueDialog : public QDialog, public KORUHVNodeUsingDialog {
    Q_OBJECT
public:
    QSetGroupValueDialog(QVector<KORUHVNode *> nodes, QString paramName, int groupIndex, QString groupName,
                         QWidget *parent, KORUHVCustomizations *controller = nullptr);
    ~QSetGroupValueDialog() override;

    void fillListWithChannels();
    void setParameterName();
    void setGroupName(QString name);
    void groupEditedCallback(QVector<KORUHVNode *> nodes, QString paramName, QString groupName);

    /* Its members, or an open edit dialog over the group (which lists
     * whole trees). */
    bool usesNodesOf(int sysHandle, int slot) const override;
    void dropNodesAndClose() override;
    /* Closes an edit dialog over those nodes; when members go, closes
     * unwritten and tells the operator which members went and why. */
    void nodesGoing(int sysHandle, int slot) override;

    KORUHVWidgetItem *editor() const { return valueEditor; }
    QTreeWidget *membersList() const { return itemsList; }
    /* What the last OK did not write, and why; hidden when all was written. */
    QLabel *writeReport() const { return report; }
    /* Each member's value, shown while they do not all hold the same one
     * (the field can show only one of them); hidden otherwise. */
    QLabel *membersNotice() const { return notice; }
    QDialogButtonBox *buttons() const { return buttonBox; }
    QPushButton *editButton() const { return editGroupButton; }
    QPushButton *deleteButton() const { return deleteGroupButton; }
    QPushButton *showButton() const { return showItemsButton; }
    QPushButton *hideButton() const { return hideItemsButton; }
    int getGroupIndex() const { return groupIndex; }

public Q_SLOTS:
    void showItems();
    void hideItems();
    void editGroup();
    void deleteGroup();
    void clickedOkButton();

private:
    void buildEditor(bool expandBoth);
    /* The editor's value as the members get it: an on/off choice becomes
     * its state, so that each member takes it in its own words. */
    QVariant chosenValue() const;
    /* "system / board / channel" of the member whose parameter is nodes[i]. */
    QString memberLabel(int i) const;
    /* The name of the system of the member whose parameter is nodes[i]. */
    QString memberSystem(int i) const;
    /* A system of some members was shown lost or live again: the field and
     * the members' values show it. */
    void showMembersLook(int sysHandle);
    QString goneMessage(int sysHandle, int slot) const;
    void showReport(const QString &text);
    /* Sizes the dialog to what it shows, never past its screen's free
     * area, and keeps it whole on that screen. */
    void fitToContents();
    /* Shows each member's value when they differ (or one is not read),
     * hides the notice when they all hold the field's first value. */
    void showWhatMembersHold();
    /* The members' values as the dialog now stands for them. */
    void rememberMembers();
    /* false, with the changes shown, when a member changed since the
     * dialog last stood for it: OK writes nothing then, the next one
     * writes what is shown. */
    bool membersAsShown(const QVector<int> &members, const QVariant &value);

    QVector<KORUHVNode *> nodes;
    QString paramName;
    int groupIndex;
    QString groupName;
    QPointer<KORUHVCustomizations> controller;
    KORUHVWidgetItem *valueEditor = nullptr;
    QLabel *paramLabel = nullptr;
    QVBoxLayout *editorColumn = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QPushButton *editGroupButton = nullptr;
    QPushButton *deleteGroupButton = nullptr;
    QPushButton *showItemsButton = nullptr;
    QPushButton *hideItemsButton = nullptr;
    QTreeWidget *itemsList = nullptr;
    QLabel *report = nullptr;
    QLabel *notice = nullptr;
    QScrollArea *messages = nullptr; // the notice and the report
    KORUHVShownValues shownValues;
    /* The members hold different values (the notice lists them), and the
     * operator has neither typed or chosen in the field nor been told: OK
     * then writes nothing and says so (the field shows one member's value);
     * the next OK confirms what is shown. So too when a member's value is
     * not known (membersUnknown: and the live ones agree). */
    bool membersDiffer = false;
    bool membersUnknown = false;
    bool valueChosen = false;
    bool editorExpands = false;
};

#endif
