/* The controller of one connected system: wrapper handle, node tree,
 * subscriptions, the widgets that show the system, the flags the event path
 * reads, its event readers and its change-log queue and writer.
 *
 * Threads: everything runs on the GUI thread except the event readers and the
 * change-log writer, which this object owns; stopEventReaders() and
 * stopLogWriter() join them. The event server starts readers through
 * startEventReader() while holding the main window's vector lock. */
#ifndef QSYSTEMINTERFACE_H
#define QSYSTEMINTERFACE_H

#include "KORUHVLoggerThread.h"
#include "KORUHVNoticeThrottle.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWrapper.h"
#include "QSystemInformations.h"
#include "QTripHandlingDialog.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class KORUHVNode;
struct KORUHVSubscriptionPlan;
class QBoardInformations;
class QCollapsibleWidget;
class QCustomBox;
class QProgressDialog;
class QSubWindow;
class QSystemStatusBar;

struct failSubscribeStruct {
    int slot = -1;
    int channel = -1;
    QString name;
};

class QSystemInterface : public QWidget, public KORUHVLogQueue {
    Q_OBJECT

public:
    QSystemInterface(int sysType, int linkType, QString initParam, QString sysName, int widgetIndex);
    ~QSystemInterface() override;

    int getSystemHandle() const { return systemHandle; }
    int getSysType() const { return systemType; }
    int getSysConnType() const { return linkType; }
    QString getSysInitParam() const { return initParam; }
    QString getSysName() const { return systemName; }
    KORUHVNode *getSystemNode() const { return systemNode; }
    /* What this system's panel is built from. */
    SystemPanelFacts panelFacts() const { return {systemType, initParam, linkType, systemNode}; }
    void setSystemNode(KORUHVNode *node) { systemNode = node; }
    int getWidgetIndex() const { return widgetIndex; }
    void setWidgetIndex(int index);
    bool getIsCustomView() const { return isCustomView; }
    void setIsCustomView(bool b) { isCustomView = b; }
    QString getFilenameForSubscrFail() const { return subscrFailFile; }
    void setFilenameForSubscrFail(QString name) { subscrFailFile = name; }
    QSystemInformations *getSystemInfoWidget() const { return systemPanel; }
    void setSystemInfoWidget(QSystemInformations *panel);
    QSubWindow *getSystemSubwinWidget() const { return subWindow; }
    void setSystemSubwinWidget(QSubWindow *w);
    QBoardInformations *getBoardInfoWidget() const { return boardPanel; }
    void setBoardInfoWidget(QBoardInformations *b) { boardPanel = b; }
    QSystemStatusBar *getSystemStatusBarWidget() const { return statusBar; }
    /* Hand-over within a W38XX group; the interface owns what it is given. */
    void setSystemStatusBarWidget(QSystemStatusBar *bar) { statusBar = bar; }
    QCustomBox *getSystemBoxWidget() const { return systemBox; }
    /* The box takes the look of the systems it stands for
     * (KORUHVSystemsLookLost), now and at every look notice. */
    void setSystemBoxWidget(QCustomBox *box);
    int getW38xxBoardIndex() const { return w38xxBoardIndex; }
    void setW38xxBoardIndex(int i) { w38xxBoardIndex = i; }
    bool getIsMainInterface() const { return w38xxBoardIndex == 0; }
    bool getIsDisconnecting() const { return isDisconnecting.load(); }
    void setIsDisconnecting(bool b) { isDisconnecting.store(b); }
    unsigned long getNetThreadHandle() const { return netThreadHandle.load(); }
    void setNetThreadHandle(unsigned long h) { netThreadHandle.store(h); }
    int getSysSocket() const { return sysSocket.load(); }
    void setSysSocket(int s) { sysSocket.store(s); }
    bool getIsLogStarted() const { return isLogStarted; }
    int getInitFailure() const { return initFailure; }
    QVector<KORUHVNode *> getAlarmStatusNodes() const { return alarmStatusNodes; }
    /* A W38XX group's node also lists the boards of the other interfaces on
     * its bridge; each interface owns only its own boards. Takes the others
     * out of this system node (before either side is deleted). */
    void detachForeignBoards();
    /* Drops every pointer into the subtree of a board that is about to go,
     * and keeps its change-log choice for its return. */
    void forgetNodesOf(KORUHVNode *board);
    /* Serial number of this interface, unique for the run: queued signals
     * carry it so that a handler never mistakes a new interface at a reused
     * address for the one that raised the signal. */
    quint64 getSerial() const { return serial; }

    /* Ready flag under its mutex: events are dropped while it is false. */
    void setReady(bool ready);
    bool isReady();

    /* Opens the wrapper handle and builds the tree; 0 on success. */
    int systemInterfaceCreateSystemTree(QProgressDialog *progress, QString user, QString password);

    int subscribeForParameters(bool subscribe, QVector<QVector<failSubscribeStruct>> *failures,
                               QVector<KORUHVNode *> boards);
    int subscribeParameters(QVector<QVector<failSubscribeStruct>> *failures, QVector<KORUHVNode *> boards)
    {
        return subscribeForParameters(true, failures, boards);
    }
    int unsubscribeParameters(QVector<QVector<failSubscribeStruct>> *failures, QVector<KORUHVNode *> boards)
    {
        return subscribeForParameters(false, failures, boards);
    }

    /* ---- one value event, step by step (GUI thread) ---- */
    /* Stores the event's value in its parameter's node; null when this tree
     * has no such parameter. previous gets the value the node held. */
    KORUHVNode *applyEventValue(int bdIndex, int chIndex, const QString &itmName, const IDValue_t &val,
                                QVariant *previous);
    /* Queues the value's change-log line when logging (a crate's always, any
     * other family's only on a change) and wakes the writer (a crate's at
     * the batch's last record). */
    void queueChangeLogLine(KORUHVNode *node, const QVariant &previous, int bdIndex, int chIndex,
                            const QString &itmName, bool isFirstEv, bool isLastEv);
    /* A channel parameter holding a channel status word. */
    static bool isChannelStatus(const KORUHVNode *node);
    /* Paints the status's channel row in this interface's table; false when
     * it has no table. */
    bool showChannelStatus(KORUHVNode *status, bool ok);
    /* Shows a board or system parameter's value on this interface's panels. */
    void updateValueForNodeInWidget(KORUHVNode *node);
    QVector<int> updateTreeAndBoardInformationsAfterLiveInsertion(QWidget *stackedWidget);

    void createSystemInformations(QCollapsibleWidget *parent);
    void addSystemInterfaceWidgetToParents(QCollapsibleWidget *systems, QWidget *views, QWidget *boards);
    void addBoardToSystemInterfaceWidget(QWidget *boards);
    void createBoardInformations(QWidget *boards, int position);
    void updateBoardInformations(QWidget *boards);
    QSystemStatusBar *createStatusBarInformations();
    void createSubWindow(QWidget *parent);
    int updateSubWindowLive();

    /* ---- threads ---- */
    /* Starts a reader on an accepted socket (owned from now on); for a P8080
     * (socket -1) the reader asks the wrapper for "EventDataSocket". Refused
     * (false, socket untouched) once the interface is disconnecting, and
     * while the system has KORUHV_MAX_FURTHER_STREAMS live streams beside
     * its first (named in the program's log). Readers that have ended are
     * joined and their sockets closed first. */
    bool startEventReader(int socket);
    /* Number of readers started so far. */
    int eventReaderCount();
    /* Called by a reader whose stream failed: that stream ends and its
     * socket is closed. True when it was the system's own stream, the first
     * one read (the system is lost, whatever further streams from its
     * address do: they are ended too); a further stream ends alone, named
     * in the program's log. */
    bool endEventStream();
    /* What a reader's stream is to the system (claimOwnEventStream). */
    enum class StreamClaim { Own, NotYet, Further, Contested };
    /* The one rule of which stream is the system's own, asked by a reader
     * before its first read (records null) and after each batch it read
     * while its stream is not the own one. A local backend's stream (named
     * by this program's library) and a rack's (the library's own
     * connection) are proven by their peer: the first one read is the own.
     * A crate's stream comes from the crate's address, where anyone on the
     * crate's host can connect from: it is the own only once a batch of it
     * carries a value of an item subscribed, under an id the crate gave in
     * its subscription reply (the library turns no other id into a value);
     * until then its batches show nothing and its end loses nothing
     * (NotYet). A second crate stream that proves itself so while the own one
     * lives cannot be told from it: the system is shown lost (Contested,
     * once; Further for a stream of no weight after that, or after the own
     * stream ended or came too late). batchRead: the records are a batch
     * the reader read whole (false for the call before the first read); a
     * stream of such batches, keep-alives only, may still be taken as the
     * own one at the wait's end (ownStreamOverdue). */
    StreamClaim claimOwnEventStream(const EventRecord *records, int count, bool batchRead);
    /* Called by a reader that returns without reading (the system is not
     * built): its stream ends and its socket is closed, never left unread. */
    void dropEventStream();
    /* True while the system waits for its own stream: none is read yet, nor
     * bound with its reader still to read it (the event server keeps room
     * for it among waiting connections). */
    bool awaitsOwnStream();
    /* Starts the wait for the own stream (once connected, GUI thread). */
    void startOwnStreamWait();
    /* At ownStreamWaitMs() after the connection with no own stream yet: the
     * one live stream read as well-formed batches (a quiet crate's
     * keep-alives) is taken as the own one. With none, or two or more that
     * cannot be told apart, true once, with the case in why: from then on
     * no stream is bound (the system is lost, as when its own stream ends).
     * GUI thread. */
    bool ownStreamOverdue(QString *why = nullptr);
    /* Register boards and units leave out of a cycle a value they could not
     * read, while the rest of the system answers. The nodes whose last
     * value came longer than valueSilenceMs() ago (of the nodes heard at
     * least once) are not live; noteValueHeard() says whether a node was
     * not live until now, silentValues() gives the nodes that have just
     * become so. GUI thread. */
    bool tracksValueSilence() const;
    bool noteValueHeard(KORUHVNode *node);
    QVector<KORUHVNode *> silentValues();
    bool valueIsSilent(KORUHVNode *node) const { return silentNodes.contains(node); }
    /* The system left a write unanswered (its device did not answer within
     * the link's bound): its values have stopped coming with it, so every
     * one is not live from now on, each until its next value comes. Gives
     * the nodes that have just become so; only once per write left
     * unanswered (unansweredNow: how many the system has now). */
    QVector<KORUHVNode *> silenceValuesForUnansweredWrites(int unansweredNow);
    /* The nodes shown not live, forgotten (the interface is going). */
    QList<KORUHVNode *> takeSilentValues()
    {
        const QList<KORUHVNode *> nodes = silentNodes.values();
        silentNodes.clear();
        valueHeardMs.clear();
        return nodes;
    }
    /* True once the system's subscription has been sent (its device knows
     * the event server's port from then on). Any thread. */
    bool subscriptionSent() const { return subscribed.load(); }
    /* Shuts the accepted sockets down and joins their readers; with
     * includeWrapperSockets also joins readers of wrapper-owned sockets
     * (call that after KORUHV_DeinitSystem has woken them). */
    void stopEventReaders(bool includeWrapperSockets);
    /* Starts the change-log writer once (later calls do nothing). */
    void startLogWriter();
    /* Stop request (count -1, wakeAll) and join, waiting at most
     * KORUHVLogWriterStopBound(); past it the writer is left to end by
     * itself and what it had not written is named in the program's log. */
    void stopLogWriter();
    /* Closes the accepted sockets (after their readers were joined). */
    void closeEventSockets();

    /* The whole teardown before deletion: disconnecting flag, unsubscribe
     * (unless lost), readers stopped, wrapper handle closed, writer joined,
     * sockets closed. Safe to call twice. */
    void teardown(bool unsubscribe);
    /* Before the tree goes: treeAboutToChange(WholeTree) is emitted (open
     * cell and trip editors close without writing, dialogs let go).
     * teardown() and the destructor call it. */
    void releaseTreeUsers();
    /* Emits treeAboutToChange(slot): a slot, KORUHVTreeChange::SomeSlots
     * (live insertion) or KORUHVTreeChange::WholeTree (teardown). */
    void announceTreeChange(int slot) { Q_EMIT treeAboutToChange(slot); }

Q_SIGNALS:
    void clicked(int index);
    void clickedExtraButton(int index);
    void clickedDisconnectButton(int index);
    /* Emitted before the tree changes (see announceTreeChange): every editor
     * and dialog holding nodes of this system connects when it opens and
     * lets them go when told. */
    void treeAboutToChange(int slot);
    /* Holders of nodes opened in this interface's table window, passed on
     * so that the owner of the nodes' system connects them. */
    void cellEditorOpened(KORUHVWidgetItem *editor);
    /* A field of this interface's BOARDS page was committed. */
    void boardValueWritten(KORUHVNode *node);
    void tripDialogOpened(QTripHandlingDialog *dialog);

public Q_SLOTS:
    void clickWidget();
    void extraButtonClick(int index);
    void disconnectButtonClick(int index);
    void setIsLogStarted(bool started);

private:
    void showBoxLook();
    struct EventReader;
    /* Under threadsMutex: joins the readers that have ended, closes their
     * sockets and forgets them. */
    void reapEndedReaders();
    /* Under threadsMutex: the reader running on the calling thread, if any. */
    EventReader *callingReader() const;
    /* Under threadsMutex: closes a reader's own socket (its reader reads it
     * no more) and forgets it as the system's socket. */
    void closeReaderSocket(EventReader *r);
    /* The channels of a board (each value read once, per board where the
     * library reads channel lists), attached with their parameters. */
    /* The library calls of a subscription or unsubscription of the tree
     * (or of boards), each with copies of what it sends: made off the GUI
     * thread, they use nothing of the tree. */
    std::shared_ptr<const KORUHVSubscriptionPlan>
    planSubscriptions(bool subscribe, const QVector<KORUHVNode *> &boards) const;
    /* What the tree build makes, the interface's once it ended. */
    struct Built {
        KORUHVNode *root = nullptr;
        int type = 0;
        int handle = -1;
    };
    int buildSystemTree(std::atomic<int> *progress, const QString &user, const QString &password,
                        Built *built);
    /* systemType: the type the build found (the member's after it). */
    void buildBoardChannels(KORUHVNode *board, unsigned short slot, bool atConnection, int systemType);
    void buildChannelParameters(KORUHVNode *channel, KORUHVNode *board, unsigned short slot,
                                const QVector<KORUHVNode *> &params, bool atConnection, int systemType);

    QMutex readyMutex;
    bool ready = false;
    QBoardInformations *boardPanel = nullptr;
    QSystemInformations *systemPanel = nullptr;
    QCustomBox *systemBox = nullptr;
    QSubWindow *subWindow = nullptr;
    QSystemStatusBar *statusBar = nullptr;
    int widgetIndex;
    KORUHVNode *systemNode = nullptr;
    int systemHandle = -1;
    /* Why the wrapper's open failed (KORUHV_INIT_...), beside its code. */
    int initFailure = 0;
    /* Set again on the GUI thread once the tree tells the crate model;
     * read by the event server. */
    std::atomic<int> systemType;
    int linkType;
    QString systemName;
    QString initParam;
    bool isCustomView = false;
    QString subscrFailFile;
    std::atomic<bool> isDisconnecting{false};
    std::atomic<bool> subscribed{false};
    QVector<KORUHVNode *> alarmStatusNodes;
    /* Change-log choice of pulled boards, by slot and serial number: the
     * same board back in its slot is logged as before. */
    struct KeptLogChoice {
        unsigned short slot = 0;
        unsigned serial = 0;
        QVector<QPair<int, QString>> parameters; /* channel, parameter name */
    };
    QVector<KeptLogChoice> keptLogChoices;
    void restoreLogChoice(KORUHVNode *board);
    int w38xxBoardIndex = -1;
    std::atomic<unsigned long> netThreadHandle{0};
    std::atomic<int> sysSocket{-1};
    bool isLogStarted = false;

    quint64 serial;
    QMutex threadsMutex;
    std::vector<std::unique_ptr<EventReader>> readers;
    int readersStarted = 0;
    /* Set once stopEventReaders() begins (it joins outside the lock): no
     * reader is started or forgotten after it. */
    bool readersStopped = false;
    /* Under threadsMutex: the own stream is being read, and it has ended. */
    bool ownStreamBound = false;
    bool ownStreamEnded = false;
    /* GUI thread: running from the connection until the own stream is
     * bound or found overdue. */
    QElapsedTimer ownStreamWait;
    /* GUI thread: when each node last took a value (ms of valueClock). */
    QElapsedTimer valueClock;
    QHash<KORUHVNode *, qint64> valueHeardMs;
    QSet<KORUHVNode *> silentNodes;
    int unansweredWritesSeen = 0;
    KORUHVNoticeThrottle refusedStreams;
    std::thread logWriter;
    bool logWriterStarted = false;
    bool tornDown = false;
};

/* "RORERAVA2020SubscrFail_<name>.log" with '/', '\\', control characters and
 * ".." of the name replaced, so that the file stays in the working folder. */
QString KORUHVSubscrFailFileName(const QString &systemName);
/* The connection text of the status bar for a link type and address. */
QString KORUHVStatusBarConnectionText(int linkType, const QString &initParam);

#endif
