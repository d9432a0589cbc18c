/* One system's page of the BOARDS dock: an accordion with one entry per
 * board (title box above a form of the board's parameters). */
#ifndef QBOARDINFORMATIONS_H
#define QBOARDINFORMATIONS_H

#include "QCollapsibleWidget.h"

#include <QSet>

class KORUHVNode;

class QBoardInformations : public QCollapsibleWidget {
    Q_OBJECT
public:
    QBoardInformations(QWidget *parent, int index);
    ~QBoardInformations() override;

    void setSystemTree(KORUHVNode *tree) { systemTree = tree; }
    int getWidgetIdx() const { return widgetIdx; }
    void setWidgetIdx(int index) { widgetIdx = index; }
    void setIsCustomView(bool b) { isCustomView = b; }
    QWidget *getParentWidget() const { return parentWidget; }
    QCollapsibleWidget *getInternalWidget() const { return internalWidget; }

    void createInternalWidget();
    QWidget *createWidgetForBoardInformations(int boardPos, QString model);

    /* The board list: the system's slots, or every system's boards in the custom view. */
    QVector<KORUHVNode *> boardList() const;

    /* A custom view's page shows the boards of a transparent system
     * disabled (grey, not bold, not editable), the others live; kept for
     * the page's boards built later. A system shown lost looks so on every
     * page from the start and at every notice (KORUHVShownValueLook). */
    void setSystemLive(int sysHandle, bool live);
    /* The system's entries and fields show its look as it is now. */
    void showSystemLook(int sysHandle);
    /* Handles of the systems the page shows as not live. */
    QSet<int> staleSystemHandles() const { return staleSystems; }

Q_SIGNALS:
    /* The operator committed a field of the page (written or refused): the
     * node's other fields may have to show its new value. */
    void valueWritten(KORUHVNode *node);

private:
    bool systemLooksLive(int sysHandle) const;

    QCollapsibleWidget *internalWidget = nullptr;
    int widgetIdx;
    QWidget *parentWidget;
    KORUHVNode *systemTree = nullptr;
    bool isCustomView = false;
    QSet<int> staleSystems;
};

/* Title of a board's entry by the system's type (table of the panel). */
QString KORUHVBoardTitle(KORUHVNode *board, int sysType, const QString &sysName, const QString &initParam,
                         bool customView, const QString &systemNodeName);
/* "Crate%1 Board%2" of a P8080 board node name, or the name itself. */
QString KORUHVP8080CrateBoardName(const QString &nodeName);

#endif
