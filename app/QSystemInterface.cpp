#include "QSystemInterface.h"

#include "KORUHVDeviceCall.h"

#include "KORUHVEventServer.h"
#include "KORUHVLogBuffer.h"
#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVPeerProcess.h"
#include "KORUHVTreeChange.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWrapper.h"
#include "MainWindow.h"
#include "QBoardInformations.h"
#include "QCustomBox.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemStatusBar.h"
#include "ShellGlobals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMutexLocker>
#include <QProgressDialog>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
std::atomic<quint64> nextSerial{1};
/* Longest a reader gets to notice its shut-down socket before we wait for it
 * without a bound (its socket is shut, so it returns). */
constexpr int readerJoinWarnMs = 5000;

} // namespace

struct QSystemInterface::EventReader {
    int socket = -1; /* accepted socket, owned; -1 for a wrapper-owned one */
    std::thread thread;
    std::atomic<bool> finished{false};
    /* Under threadsMutex (thread is joined without it): the reader's id, and
     * whether its stream failed (endEventStream). */
    std::thread::id id;
    bool ended = false;
    bool own = false;       /* the system's own stream: its liveness is the system's */
    bool readBatch = false; /* a well-formed batch of it was read (a keep-alive may be all) */
    QString peer;
};

QSystemInterface::QSystemInterface(int sysType, int link, QString init, QString sysName, int index)
    : QWidget(nullptr), widgetIndex(index), systemType(sysType), linkType(link), systemName(sysName),
      initParam(init), subscrFailFile(KORUHVSubscrFailFileName(sysName)), serial(nextSerial++)
{
    setObjectName(QStringLiteral("systemInterface"));
}

QSystemInterface::~QSystemInterface()
{
    releaseTreeUsers();
    /* Threads first: nothing may run against what is freed below. */
    stopEventReaders(true);
    stopLogWriter();
    closeEventSockets();
    detachForeignBoards();
    delete systemNode;
    systemNode = nullptr;
    for (QWidget *going :
         std::initializer_list<QWidget *>{systemPanel, systemBox, subWindow, boardPanel,
                                          boardPanel ? boardPanel->getInternalWidget() : nullptr, statusBar})
        KORUHVLetStyleHearTheEndOfParts(going);
    delete systemPanel;
    delete systemBox;
    delete subWindow;
    delete boardPanel;
    KORUHVLogBuffer::freeChain(pendingLogBuffer);
    pendingLogBuffer = nullptr;
    lastLogBuffer = nullptr;
    delete statusBar;
}

void QSystemInterface::setWidgetIndex(int index)
{
    widgetIndex = index;
    if (systemPanel)
        systemPanel->setWidgetIdx(index);
    if (systemBox)
        systemBox->setWidgetIdx(index);
    if (boardPanel)
        boardPanel->setWidgetIdx(index);
    if (subWindow)
        subWindow->setWidgetIdx(index);
}

void QSystemInterface::setSystemInfoWidget(QSystemInformations *panel)
{
    /* A panel handed over within a W38XX group hears, reports to and works
     * on its new interface only: the old one's tree and interface go. */
    if (systemPanel && systemPanel != panel) {
        disconnect(this, &QSystemInterface::treeAboutToChange, systemPanel, nullptr);
        disconnect(systemPanel, nullptr, this, nullptr);
    }
    systemPanel = panel;
    if (!panel)
        return;
    panel->setSystemTree(systemNode);
    panel->setParentWidget(this);
    connect(this, &QSystemInterface::treeAboutToChange, panel, &QSystemInformations::treeAboutToChange,
            Qt::UniqueConnection);
    connect(panel, &QSystemInformations::clickedWidget, this, &QSystemInterface::clickWidget,
            Qt::UniqueConnection);
    if (!isCustomView)
        connect(panel, &QSystemInformations::startLog, this, &QSystemInterface::setIsLogStarted,
                Qt::UniqueConnection);
}

void QSystemInterface::setSystemSubwinWidget(QSubWindow *w)
{
    /* A window handed over within a W38XX group reports to its new
     * interface only. */
    if (subWindow && subWindow != w) {
        disconnect(subWindow, &QSubWindow::cellEditorOpened, this, &QSystemInterface::cellEditorOpened);
        disconnect(subWindow, &QSubWindow::tripDialogOpened, this, &QSystemInterface::tripDialogOpened);
    }
    subWindow = w;
    if (!w)
        return;
    connect(w, &QSubWindow::cellEditorOpened, this, &QSystemInterface::cellEditorOpened,
            Qt::UniqueConnection);
    connect(w, &QSubWindow::tripDialogOpened, this, &QSystemInterface::tripDialogOpened,
            Qt::UniqueConnection);
}

void QSystemInterface::setSystemBoxWidget(QCustomBox *box)
{
    /* A box handed over within a W38XX group reports to its new interface only. */
    if (systemBox && systemBox != box)
        disconnect(systemBox, nullptr, this, nullptr);
    systemBox = box;
    if (box) {
        box->setParentWidget(this);
        /* Clicks too: a box handed over within a W38XX group keeps bringing
         * its group to the front. */
        connect(box, &QCustomBox::itemClicked, this, &QSystemInterface::clickWidget, Qt::UniqueConnection);
        connect(box, &QCustomBox::clickedDisconnectButton, this, &QSystemInterface::disconnectButtonClick,
                Qt::UniqueConnection);
        connect(box, &QCustomBox::clickedExtraButton, this, &QSystemInterface::extraButtonClick,
                Qt::UniqueConnection);
        connect(KORUHVLookNotices::instance(), &KORUHVLookNotices::systemLookChanged, this,
                &QSystemInterface::showBoxLook, Qt::UniqueConnection);
    }
    showBoxLook();
}

void QSystemInterface::showBoxLook()
{
    /* A custom view's box stands for no one system: it keeps its look. */
    if (systemBox && !isCustomView)
        systemBox->showSystemLost(KORUHVSystemsLookLost(systemNode));
}

void QSystemInterface::detachForeignBoards()
{
    if (systemType != KORUHV_SYSTYPE_W38XX || !systemNode)
        return;
    const QVector<KORUHVNode *> children = systemNode->getChildren();
    for (int c = children.size() - 1; c >= 0; --c)
        if (children[c] && children[c]->getInitParam() != initParam)
            systemNode->removeChildNode(c);
}

void QSystemInterface::forgetNodesOf(KORUHVNode *board)
{
    if (!board)
        return;
    if (board->getNodeType() == NODE_BOARD) {
        KeptLogChoice kept{board->getBdSlotNr(), board->getBdSerNr(), {}};
        const QVector<KORUHVNode *> channels = board->getChildren();
        for (int c = 0; c < channels.size(); ++c)
            for (KORUHVNode *p : channels[c]->getParameters())
                if (p->getHasLogEnabled())
                    kept.parameters.append({c, p->getNodeName()});
        for (int i = keptLogChoices.size() - 1; i >= 0; --i)
            if (keptLogChoices[i].slot == kept.slot)
                keptLogChoices.remove(i);
        if (!kept.parameters.isEmpty())
            keptLogChoices.append(kept);
    }
    QVector<KORUHVNode *> kept;
    for (KORUHVNode *n : alarmStatusNodes) {
        bool inside = false;
        for (KORUHVNode *ch : board->getChildren())
            if (ch->getParameters().contains(n))
                inside = true;
        if (!inside)
            kept.append(n);
    }
    alarmStatusNodes = kept;
}

void QSystemInterface::setReady(bool r)
{
    QMutexLocker lock(&readyMutex);
    ready = r;
}

bool QSystemInterface::isReady()
{
    QMutexLocker lock(&readyMutex);
    return ready;
}

void QSystemInterface::clickWidget()
{
    emit clicked(widgetIndex);
}

void QSystemInterface::extraButtonClick(int index)
{
    emit clickedExtraButton(index);
}

void QSystemInterface::disconnectButtonClick(int index)
{
    emit clickedDisconnectButton(index);
}

void QSystemInterface::setIsLogStarted(bool started)
{
    isLogStarted = started;
    if (systemType != KORUHV_SYSTYPE_W38XX || !systemNode)
        return;
    auto *mw = MainWindow::instance();
    if (!mw)
        return;
    const QVector<KORUHVNode *> children = systemNode->getChildren();
    for (int i = 1; i < children.size(); ++i) {
        if (!children[i])
            continue;
        for (QSystemInterface *other : mw->getSysInterfaceVector())
            if (other != this && other->getSysInitParam() == children[i]->getInitParam()) {
                other->setIsLogStarted(started);
                break;
            }
    }
}

/* ---------------------------------------------------------------- threads */

bool QSystemInterface::startEventReader(int socket)
{
    QMutexLocker lock(&threadsMutex);
    /* A system whose own stream ended is lost: no later stream revives it. */
    if (isDisconnecting.load() || tornDown || readersStopped || ownStreamEnded)
        return false;
    reapEndedReaders();
    auto reader = std::make_unique<EventReader>();
    reader->socket = socket;
    reader->peer = KORUHVPeerAddressText(socket);
    EventReader *r = reader.get();
    /* A further stream while one is live: a reconnecting device, or anyone
     * who can connect from the system's address. A few are let in; past
     * them each would hold a thread and a socket for the system's life. */
    const auto live = std::count_if(readers.begin(), readers.end(), [](const auto &other) {
        return !other->ended && !other->finished.load();
    });
    /* While no stream has proven itself the own one, streams that have not
     * must not keep the crate's out: the oldest of them goes instead. */
    EventReader *unproven = nullptr;
    if (!ownStreamBound)
        for (const auto &other : readers)
            if (!other->ended && !other->finished.load() && !other->own && other->socket >= 0) {
                unproven = other.get();
                break;
            }
    if (live > KORUHV_MAX_FURTHER_STREAMS && unproven) {
        qWarning("LUMO2020: event stream from %s of %s closed to make room: it has not shown itself the "
                 "system's own",
                 qPrintable(unproven->peer), qPrintable(systemName));
        ::shutdown(unproven->socket, SHUT_RDWR);
        unproven->ended = true;
    } else if (live > KORUHV_MAX_FURTHER_STREAMS) {
        int unsaid = 0;
        if (refusedStreams.due(&unsaid))
            qWarning("LUMO2020: further event stream from %s refused: %s has %d event streams already%s",
                     qPrintable(reader->peer), qPrintable(systemName), static_cast<int>(live),
                     qPrintable(KORUHVNoticeThrottle::unsaidText(unsaid)));
        return false;
    }
    if (live > 0)
        qInfo("LUMO2020: further event stream from %s bound to %s", qPrintable(reader->peer),
              qPrintable(systemName));
    if (socket >= 0)
        sysSocket.store(socket);
    /* Not the own stream yet: claimOwnEventStream decides once it is read,
     * so a stream bound but never read (or, from a crate's address, not
     * proven) leaves the system waiting for its own, and the loss rule
     * still applies. */
    r->thread = std::thread([this, r, socket] {
        KORUHVRunEventReader(this, socket);
        r->finished.store(true);
    });
    r->id = r->thread.get_id();
    netThreadHandle.store(static_cast<unsigned long>(r->thread.native_handle()));
    readers.push_back(std::move(reader));
    ++readersStarted;
    return true;
}

void QSystemInterface::reapEndedReaders()
{
    for (auto it = readers.begin(); it != readers.end();) {
        EventReader *r = it->get();
        if (!r->finished.load()) {
            ++it;
            continue;
        }
        /* Its thread is past its last use of the interface. */
        if (r->thread.joinable())
            r->thread.join();
        closeReaderSocket(r);
        it = readers.erase(it);
    }
}

QSystemInterface::EventReader *QSystemInterface::callingReader() const
{
    for (const auto &r : readers)
        if (r->id == std::this_thread::get_id())
            return r.get();
    return nullptr;
}

void QSystemInterface::closeReaderSocket(EventReader *r)
{
    if (r->socket < 0)
        return;
    int expected = r->socket;
    sysSocket.compare_exchange_strong(expected, -1);
    ::close(r->socket);
    r->socket = -1;
}

bool QSystemInterface::endEventStream()
{
    QMutexLocker lock(&threadsMutex);
    EventReader *mine = callingReader();
    if (!mine)
        return !ownStreamEnded;
    mine->ended = true;
    /* Its reader returns right after this: nothing reads the socket any more. */
    closeReaderSocket(mine);
    /* Only the own stream's end loses the system, once (not again after a
     * contest or an overdue wait has lost it). */
    if (!mine->own || ownStreamEnded) {
        if (!ownStreamEnded)
            qWarning("LUMO2020: event stream from %s of %s ended; its other event stream goes on",
                     qPrintable(mine->peer), qPrintable(systemName));
        return false;
    }
    /* The system's liveness is its own stream's: a further stream from its
     * address (a stranger's, or one the device opened beside) keeps nothing
     * alive and is ended too; its reader returns without a report. */
    ownStreamEnded = true;
    for (const auto &r : readers)
        if (r.get() != mine && !r->ended && r->socket >= 0)
            ::shutdown(r->socket, SHUT_RDWR);
    return true;
}

QSystemInterface::StreamClaim QSystemInterface::claimOwnEventStream(const EventRecord *records, int count,
                                                                    bool batchRead)
{
    const bool crate = systemType == KORUHV_SYSTYPE_HX4400 || systemType == KORUHV_SYSTYPE_HX5500;
    /* A keep-alive or crate message, or a batch of ids the crate never gave
     * (the library then hands back a keep-alive), is anyone's to write. */
    const bool proven =
        !crate || std::any_of(records, records + (records ? qMax(count, 0) : 0),
                              [](const EventRecord &r) { return r.type == KORUHV_EVENT_VALUE; });
    QMutexLocker lock(&threadsMutex);
    EventReader *mine = callingReader();
    if (!mine)
        return StreamClaim::Further;
    if (mine->own)
        return StreamClaim::Own;
    if (ownStreamEnded)
        return StreamClaim::Further;
    if (batchRead)
        mine->readBatch = true;
    if (!proven)
        return StreamClaim::NotYet;
    if (!ownStreamBound) {
        mine->own = true;
        ownStreamBound = true;
        return StreamClaim::Own;
    }
    /* A further stream named by this program's library (a backend that
     * connected again) is proven by its peer, not by what it carries. */
    if (!crate)
        return StreamClaim::Further;
    /* Two streams from the crate's address both carry the crate's items:
     * one of them is someone else's, and nothing tells which. */
    qWarning("LUMO2020: event stream from %s of %s carries the crate's subscribed items beside the stream "
             "taken as its own: the crate's own stream cannot be told, the system is shown lost",
             qPrintable(mine->peer), qPrintable(systemName));
    ownStreamEnded = true;
    mine->ended = true;
    /* Its reader returns right after this: the stream is closed now, not
     * left open unread until the next reader is started. */
    closeReaderSocket(mine);
    for (const auto &r : readers)
        if (r.get() != mine && !r->ended && r->socket >= 0)
            ::shutdown(r->socket, SHUT_RDWR);
    return StreamClaim::Contested;
}

void QSystemInterface::dropEventStream()
{
    QMutexLocker lock(&threadsMutex);
    EventReader *mine = callingReader();
    if (mine && mine->socket >= 0) {
        mine->ended = true;
        closeReaderSocket(mine);
    }
}

bool QSystemInterface::awaitsOwnStream()
{
    QMutexLocker lock(&threadsMutex);
    if (ownStreamBound || isDisconnecting.load() || tornDown || systemType == KORUHV_SYSTYPE_P8080)
        return false;
    /* A stream bound but not read yet is the one its reader is about to
     * claim: room was made for it once, and the waiting room's bound holds
     * again until that reader ends without reading. */
    return std::none_of(readers.begin(), readers.end(),
                        [](const auto &r) { return !r->ended && !r->finished.load(); });
}

void QSystemInterface::startOwnStreamWait()
{
    ownStreamWait.start();
}

bool QSystemInterface::ownStreamOverdue(QString *why)
{
    if (!ownStreamWait.isValid() || ownStreamWait.elapsed() < ownStreamWaitMs())
        return false;
    QMutexLocker lock(&threadsMutex);
    if (ownStreamBound || ownStreamEnded || isDisconnecting.load() || tornDown ||
        systemType == KORUHV_SYSTYPE_P8080) {
        ownStreamWait.invalidate();
        return false;
    }
    ownStreamWait.invalidate();
    /* A quiet crate need send no value on its subscription: its own stream
     * may have brought keep-alives only. The one stream from its address
     * read as well-formed batches is taken as its own (nothing of it was
     * shown; a stream that later carries the crate's items beside it still
     * contests); with none, or with two that cannot be told apart, the
     * system is lost. */
    std::vector<EventReader *> wellFormed;
    for (const auto &r : readers)
        if (r->readBatch && !r->ended && !r->finished.load())
            wellFormed.push_back(r.get());
    const int waitS = ownStreamWaitMs() / 1000;
    if (wellFormed.size() == 1) {
        wellFormed.front()->own = true;
        ownStreamBound = true;
        qInfo("LUMO2020: %s: the one event stream from %s, which brought keep-alives only within %d s of its "
              "connection, is taken as its own",
              qPrintable(systemName), qPrintable(wellFormed.front()->peer), waitS);
        return false;
    }
    if (why)
        *why =
            wellFormed.empty()
                ? QStringLiteral("its event stream did not come within %1 s of its connection").arg(waitS)
                : QStringLiteral("%1 event streams from its address brought keep-alives only within %2 s of "
                                 "its connection: its own stream cannot be told")
                      .arg(wellFormed.size())
                      .arg(waitS);
    ownStreamEnded = true; /* a late stream revives nothing */
    return true;
}

int QSystemInterface::eventReaderCount()
{
    QMutexLocker lock(&threadsMutex);
    return readersStarted;
}

void QSystemInterface::stopEventReaders(bool includeWrapperSockets)
{
    std::vector<EventReader *> toJoin;
    {
        QMutexLocker lock(&threadsMutex);
        readersStopped = true;
        for (auto &r : readers) {
            if (!r->thread.joinable())
                continue;
            if (r->socket >= 0)
                ::shutdown(r->socket, SHUT_RDWR);
            else if (!includeWrapperSockets)
                continue;
            toJoin.push_back(r.get());
        }
    }
    for (EventReader *r : toJoin) {
        QElapsedTimer t;
        t.start();
        while (!r->finished.load() && t.elapsed() < readerJoinWarnMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!r->finished.load())
            qWarning("event reader of %s slow to end", qPrintable(systemName));
        r->thread.join();
    }
}

void QSystemInterface::closeEventSockets()
{
    QMutexLocker lock(&threadsMutex);
    for (auto &r : readers) {
        if (r->thread.joinable())
            continue; /* still running: its socket stays */
        if (r->socket >= 0) {
            ::close(r->socket);
            r->socket = -1;
        }
    }
    sysSocket.store(-1);
}

void QSystemInterface::startLogWriter()
{
    QMutexLocker lock(&threadsMutex);
    if (logWriterStarted || tornDown)
        return;
    logWriterStarted = true;
    logWriter = std::thread([this] { KORUHVLoggerThread(static_cast<KORUHVLogQueue *>(this)); });
}

void QSystemInterface::stopLogWriter()
{
    bool join = false;
    {
        QMutexLocker lock(&threadsMutex);
        join = logWriter.joinable();
    }
    std::shared_ptr<KORUHVLogWriterState> state;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        state = writerState;
    }
    KORUHVStopLogWriter(this);
    if (!join)
        return;
    /* The wait is bounded: a backlog or a write blocked on a hung file
     * system must not hold the operator. Past a second the operator sees
     * how far the writer got; the window's own events are kept out meanwhile.
     * While the window is being destroyed nothing is shown. */
    MainWindowServices *services = getMainWindow();
    QWidget *window = services ? services->mainWindowWidget() : nullptr;
    const bool show = window && QThread::currentThread() == qApp->thread();
    std::unique_ptr<QProgressDialog> progress;
    QElapsedTimer waited;
    waited.start();
    const auto tick = [&](long long done, long long total) {
        if (!show)
            return;
        if (!progress && waited.elapsed() >= 1000) {
            progress = std::make_unique<QProgressDialog>(
                QStringLiteral("Writing the change log of %0..").arg(systemName), QString(), 0, 100, window);
            progress->setObjectName(QStringLiteral("logWriterProgress"));
            progress->setWindowModality(Qt::WindowModal);
            progress->setMinimumDuration(0);
            progress->show();
        }
        if (progress) {
            /* Percent: line counts pass an int's range. */
            progress->setValue(total > 0 ? int(std::min<long long>(100, done * 100 / total)) : 0);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    };
    if (KORUHVAwaitLogWriter(this, KORUHVLogWriterStopBound(), tick))
        logWriter.join();
    else
        logWriter.detach(); /* it owns what it still uses and ends by itself */
    progress.reset();
    /* Lines given up at the end are said on screen too, not only in the
     * program's log; the box does not hold the disconnection. */
    long long lost = 0;
    QString path;
    QString why;
    if (state) {
        std::lock_guard<std::mutex> lock(state->mutex);
        lost = state->linesLost;
        path = state->path;
        why = state->lostWhy;
    }
    if (show && lost > 0) {
        auto *box =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"),
                            QStringLiteral("The change log of %1 lost %2 %3: %4 could not be written to\n%5")
                                .arg(systemName)
                                .arg(lost)
                                .arg(lost == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
                                     lost == 1 ? QStringLiteral("it") : QStringLiteral("they"))
                                .arg((path.isEmpty() ? QStringLiteral("the change-log file") : path) +
                                     (why.isEmpty() ? QString() : QStringLiteral("\n(%1)").arg(why))),
                            QMessageBox::Ok, window);
        box->setObjectName(QStringLiteral("logLinesLostBox"));
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    }
}

void QSystemInterface::releaseTreeUsers()
{
    if (systemNode)
        announceTreeChange(KORUHVTreeChange::WholeTree);
}

void QSystemInterface::teardown(bool unsubscribe)
{
    {
        QMutexLocker lock(&threadsMutex);
        if (tornDown)
            return;
    }
    releaseTreeUsers();
    setIsDisconnecting(true);
    if (unsubscribe && systemHandle >= 0 && systemNode) {
        QVector<QVector<failSubscribeStruct>> failures;
        unsubscribeParameters(&failures, {});
    }
    stopEventReaders(false);
    bool closed = true;
    if (systemHandle >= 0) {
        /* At the program's end it may be held behind another system's open
         * in the library: past the exit's bound it is left behind, holding
         * only the handle, and the program ends without freeing. */
        const int h = systemHandle;
        closed = KORUHVDeviceCall::runWithinExitBound([h] { KORUHV_DeinitSystem(h); });
    }
    /* A P8080 reader waits on the wrapper's own socket, which the
     * de-initialisation closes (not yet when it was left behind). */
    if (closed)
        stopEventReaders(true);
    stopLogWriter();
    closeEventSockets();
    QMutexLocker lock(&threadsMutex);
    tornDown = true;
}

/* ---------------------------------------------------------------- texts */

QString KORUHVSubscrFailFileName(const QString &systemName)
{
    QString safe;
    for (QChar c : systemName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            safe += QLatin1Char('_');
        else
            safe += c;
    }
    safe.replace(QStringLiteral(".."), QStringLiteral("__"));
    return QStringLiteral("%0_%1.log").arg(QStringLiteral("RORERAVA2020SubscrFail"), safe);
}

QString KORUHVStatusBarConnectionText(int linkType, const QString &init)
{
    switch (linkType) {
    case 3:
        return init.isEmpty() ? QStringLiteral("USB ") : QStringLiteral("USB ") + init.left(1);
    case 4:
        return init.size() > 2 ? QStringLiteral("OPTICAL LINK ") + init.left(3)
                               : QStringLiteral("OPTICAL LINK ");
    case 5: {
        const QStringList parts = init.split(QLatin1Char('_'), Qt::SkipEmptyParts);
        if (parts.size() != 6)
            return QString();
        bool ok = false;
        int stop = parts[3].toInt(&ok);
        if (!ok)
            stop = 0;
        int parity = parts[4].toInt(&ok);
        if (!ok)
            parity = 0;
        static const char *stops[] = {"1", "1.5", "2"};
        static const char *parities[] = {"None", "Even", "Odd", "Mark", "Space"};
        const QString stopText = stop >= 0 && stop < 3 ? QLatin1String(stops[stop]) : QString();
        const QString parityText = parity >= 0 && parity < 5 ? QLatin1String(parities[parity]) : QString();
        return QStringLiteral("COM") + parts[0] + QStringLiteral(", BaudRate: ") + parts[1] +
               QStringLiteral(", Data: ") + parts[2] + QStringLiteral(", Stop: ") + stopText +
               QStringLiteral(", Parity: ") + parityText;
    }
    default:
        return init;
    }
}
