/* The systems of a saved customization, to reconnect and apply. Rows come
 * from files that may be broken or hostile: a row that did not read, is no
 * regular file, has an overlong address, names a type the connection dialog
 * does not offer or a serial port that is no terminal is shown disabled with
 * its file and the reason, and never connects. Every text from a file is
 * shown as plain text. The folder is never taken through a link at its
 * name; what the dialog reads is bounded in count and bytes, and a long read
 * shows a wait. */
#ifndef QLOADCUSTDIALOG_H
#define QLOADCUSTDIALOG_H

#include <QDialog>
#include <QMultiHash>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QVector>

class KORUHVCustomizations;
class QDialogButtonBox;
class QGroupBox;
class QWidget;

class QLoadCustDialog : public QDialog {
    Q_OBJECT
public:
    QLoadCustDialog(QWidget *parent, QString file, KORUHVCustomizations *controller);

    /* The most ".kvc" files listed, and the most bytes of them read (and
     * kept until OK) in all, whatever the folder holds. */
    static constexpr int MaxListedFiles = 64;
    static constexpr qint64 MaxReadBytes = 64 * 1024 * 1024;

    static QString getSubdirPath(QString file);
    static QStringList getSubFiles(QString dir);
    void createWidgetsForPSInFile(QString file);
    /* One row; a row that cannot be used says which file and why (problem). */
    QWidget *createSystemRowWidget(QString name, QString initParam, int psType, int connType, int limit,
                                   bool isCustomView, bool usable, const QString &problem = QString());
    QWidget *createWidgetForUserPassField();
    int countPSAlreadyConnected();
    bool checkConnected(QString initParam);

    QVector<QWidget *> rows() const { return rowWidgets; }
    QDialogButtonBox *buttons() const { return buttonBox; }
    /* What the dialog says about the folder as a whole (none: empty). */
    QString notice() const;

public Q_SLOTS:
    void checkPressed(int state);
    void okButtonClicked();

    /* Why a row is greyed out beyond the four-system limit. */
    static QString limitReason();

private:
    void updateOkButton();
    /* Sizes the scrolled list to the screen and unticks the rows that do
     * not show when the dialog opens. */
    void fitRowsToScreen();
    /* Shortens a row's name and address, and the long words of its
     * reasons, to width, whole in their tips. */
    void fitRowAcross(QWidget *row, int width);
    /* The note on the folder as a whole, fitted to the list's width. */
    void setNotice(const QString &text);
    /* Greys a row out for the limit, or gives it back, and says so on it. */
    void showOverLimit(QWidget *row, bool over);

    int checkedCount = 0;
    QPointer<KORUHVCustomizations> controller;
    QVector<QMultiHash<QString, QVariant>> hashes;
    QVector<QWidget *> rowWidgets;
    QGroupBox *views = nullptr;
    class QScrollArea *scroll = nullptr;
    QWidget *list = nullptr; /* the rows, scrolled inside the group box */
    int listWidth = 0;       /* what a row may take across (0: not known yet) */
    class QLabel *noticeLabel = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};

#endif
