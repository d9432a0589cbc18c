/* The status bar of one system: name, connection text, state word and the
 * three event-status lights. */
#ifndef QSYSTEMSTATUSBAR_H
#define QSYSTEMSTATUSBAR_H

#include "KORUHVTypes.h"

#include <QStatusBar>
#include <QStringList>

class QLabel;

class QSystemStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit QSystemStatusBar(QWidget *parent = nullptr);
    ~QSystemStatusBar() override;

    void setSysNameLabel(QString text);
    void setInitParamLabel(QString text);
    void setConnStatLabel(connStatus status);
    void setEvStatusSync(bool on);
    void setEvStatusAsync(bool on);
    void setEvStatusUnsync(bool on);
    void clearAllEvStatus();
    /* Records of the system that came faster than the window took them:
     * merged into a later value of the same parameter, or dropped. Shown
     * beside the lights once any came, as totals since the connection. */
    void addMergedEvents(quint64 merged, quint64 dropped);
    QString mergedEventsText() const;
    /* A W38XX group's boards that are lost while the others answer, named
     * beside the connection text (none: hidden). */
    void setLostBoards(const QStringList &boards);
    QString lostBoardsText() const;
    /* The system's writes that got no answer and may still take effect,
     * and those an action kept back after a silence or a loss (never sent,
     * with why), one line each, until their values are read back (none:
     * hidden): counted here, listed in the tip. A lost system's disabled
     * table cannot show its cells' tips; this can. */
    void setUnansweredWrites(const QStringList &writes, const QStringList &neverSent = {});
    QString unansweredWritesText() const;
    QString unansweredWritesTip() const;

    /* For tests and tools: the texts and the pictures the lights show. */
    QString sysNameText() const;
    QString initParamText() const;
    QString connStatText() const;
    QString connStatStyle() const;
    QString ledPicture(int led) const;

private:
    void setLed(QLabel *led, const char *picture);

    QLabel *sysNameLabel;
    QLabel *initParamLabel;
    QLabel *connStatLabel;
    QLabel *syncLed;
    QLabel *asyncLed;
    QLabel *unsyncLed;
    QLabel *mergedLabel;
    QLabel *lostBoardsLabel;
    QLabel *unansweredLabel;
    quint64 mergedTotal = 0, droppedTotal = 0;
};

#endif
