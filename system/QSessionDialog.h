/* Read-only table of the clients logged in to a crate or rack, from the text
 * of its "Sessions" parameter at the moment of opening. */
#ifndef QSESSIONDIALOG_H
#define QSESSIONDIALOG_H

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVector>

class QLabel;
class QTreeWidget;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

class QSessionDialog : public QDialog {
    Q_OBJECT
public:
    explicit QSessionDialog(QString sessionList, QWidget *parent = nullptr);
    ~QSessionDialog() override;

    /* The list could not be read (or the system gives none): the table
     * shows no row in the could-not-be-read look, and a note over it says
     * so, as an empty list would read as nobody logged in. */
    void showUnread();

    void splitMainString(QString sessionList);
    void fillListWidget();

private:
    QVBoxLayout *verticalLayout = nullptr;
    QTreeWidget *treeWidget = nullptr;
    QLabel *unreadNote = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *closeButton = nullptr;
    QVector<QStringList> sessions;
};

#endif
