/* The devices behind the walk's systems and the strangers beside them, over
 * the program's real event server on loopback: each connected system gets a
 * stream of its device as the library opens it (a crate's from the crate's
 * own address, a local unit's named by its identification, the rack's on
 * the wrapper's own socket). Steps kill, stop (the device answers nothing,
 * its connection stays open) and restart devices, and open stranger
 * connections; after every step a device that has not answered for the
 * loss bound has its system shown lost, and nothing a stranger or an ended
 * stream sent is a system's value.
 *
 * The loss bounds are moved through the hooks: the library's bound on a
 * silent device is the fake wrapper's (kDeviceSilenceMs), the program's own
 * bound on a silent rack is setRackSilenceForTest (kRackSilenceMs). */
#ifndef OPERATOR_SEQUENCE_DEVICES_H
#define OPERATOR_SEQUENCE_DEVICES_H

#include "FakeWrapper.h"
#include "MainWindow.h"
#include "QSystemInterface.h"
#include "ShellGlobals.h"
#include "app_test_support.h"
#include "operator_sequence_checks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace opseq {

constexpr int kDeviceSilenceMs = 300;
constexpr int kRackSilenceMs = 4000;
constexpr int kRackKeepAliveMs = 100;
/* What strangers and restarted devices send: no device of the walk holds it. */
constexpr float kForeignValue = 4242.5f;
/* Hang guard of the waits for a loss, a stream taken or a batch read. */
constexpr qint64 kDeviceWaitMs = 60000;

enum class DeviceState { Answering, Killed, Stopped, StreamFailed, Restarted };

struct Device {
    quint64 serial = 0; /* of the interface it serves */
    std::string what;
    QString init;
    int sysType = 0;
    int fd = -1;     /* the device's end of its stream */
    std::string key; /* the stream's name in the fake wrapper */
    DeviceState state = DeviceState::Answering;
    int sinceStep = 0;
};

/* A client socket from the address to the event server; -1 when it cannot
 * connect. The key names the stream as the wrapper reads it. */
inline int connectToEventServer(const char *from, unsigned short port, std::string *key)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    /* Named before it connects: its first read may come at once. */
    if (key)
        *key = fakehv::streamKey(s, true);
    if (::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

inline void sendAll(int fd, const QByteArray &bytes)
{
    if (fd >= 0 && !bytes.isEmpty()) [[maybe_unused]]
        const ssize_t n = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
}

/* True when the server has closed the connection (without waiting). */
inline bool closedByServer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

inline bool crateType(int sysType)
{
    return sysType == KORUHV_SYSTYPE_HX4400 || sysType == KORUHV_SYSTYPE_HX5500;
}

/* A batch of values no device of the walk holds, for the system's boards. */
inline std::vector<EventRecord> foreignBatch(const QSystemInterface *s)
{
    std::vector<EventRecord> out;
    for (KORUHVNode *b : ownBoards(s))
        for (const char *item : {"VMon", "V0Set"})
            out.push_back(
                fakehv::valueEvent(0, int(b->getBdSlotNr()), 0, item, fakehv::Raw::f32(kForeignValue)));
    if (out.empty())
        out.push_back(fakehv::valueEvent(0, 0, 0, "VMon", fakehv::Raw::f32(kForeignValue)));
    return out;
}

/* The values of what the program subscribed of the system, as its device
 * holds them: a crate sends them on its stream right after the
 * subscription, and that first batch makes the stream the crate's own.
 * Subscriptions made before the handle's last close are of an earlier
 * connection. */
inline std::vector<EventRecord> subscribedValues(const QSystemInterface *s)
{
    const int handle = s->getSystemHandle();
    std::vector<fakehv::Call> subscriptions;
    for (const fakehv::Call &c : fakehv::calls()) {
        if (c.handle != handle)
            continue;
        if (c.function == "KORUHV_DeinitSystem")
            subscriptions.clear();
        else if (c.function.rfind("KORUHV_Subscribe", 0) == 0)
            subscriptions.push_back(c);
    }
    fakehv::System &device = fakehv::system(handle);
    std::vector<EventRecord> out;
    const auto add = [&](int slot, int ch, const std::string &item) {
        if (slot < 0 || size_t(slot) >= device.crate.size())
            return;
        fakehv::Board &b = device.crate[size_t(slot)];
        fakehv::Param *p = ch < 0                           ? b.find(item)
                           : size_t(ch) < b.channels.size() ? b.channels[size_t(ch)].find(item)
                                                            : nullptr;
        if (p)
            out.push_back(fakehv::valueEvent(0, slot, ch, item, p->value));
    };
    for (const fakehv::Call &c : subscriptions) {
        const QStringList items = QString::fromStdString(c.items).split(QLatin1Char(':'));
        for (const QString &item : items) {
            if (c.function != "KORUHV_Subscribe") { /* a board's or a channel's names; the system's: none */
                add(c.slot, c.channel, item.toStdString());
                continue;
            }
            /* "<system>.BoardNN.CHANNNN.<parameter>" */
            const QStringList parts = item.split(QLatin1Char('.'));
            if (parts.size() == 4 && parts[1].startsWith(QLatin1String("Board")) &&
                parts[2].startsWith(QLatin1String("CHAN")))
                add(parts[1].mid(5).toInt(), parts[2].mid(4).toInt(), parts[3].toStdString());
        }
    }
    return out;
}

class Devices {
public:
    explicit Devices(unsigned short port) : port(port)
    {
        fakehv::setStreamsRead(true);
        setRackSilenceForTest(kRackSilenceMs);
    }
    ~Devices()
    {
        /* Only once the window is gone: the rack's readers read the
         * wrapper's ends until then. */
        for (const Device &d : all)
            closeDevice(d);
        for (const Stranger &s : strangers)
            ::close(s.fd);
        for (int fd : wrapperEnds)
            ::close(fd);
        fakehv::setStreamsRead(false);
        setRackSilenceForTest(15000);
    }
    Devices(const Devices &) = delete;
    Devices &operator=(const Devices &) = delete;

    /* A rack's event socket, made before it connects: the end the wrapper
     * hands the program is kept until the window is gone. */
    int prepareRack()
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return -1;
        wrapperEnds.push_back(sv[0]);
        rackDeviceEnd = sv[1];
        fakehv::answerStream(fakehv::streamKey(sv[0]), kRackKeepAliveMs, 0);
        return sv[0];
    }

    /* Each connected system without a device gets one, whose stream the
     * program has taken when this returns (false: it was not, said). */
    bool adopt(const MainWindow *w, int stepNo, std::string *trouble)
    {
        bool ok = true;
        for (QSystemInterface *s : w->getSysInterfaceVector()) {
            if (s->getIsCustomView() || find(s->getSerial()))
                continue;
            Device d;
            d.serial = s->getSerial();
            d.what = name(s);
            d.init = s->getSysInitParam();
            d.sysType = s->getSysType();
            d.sinceStep = stepNo;
            if (d.sysType == KORUHV_SYSTYPE_P8080) {
                d.fd = rackDeviceEnd;
                rackDeviceEnd = -1;
                int wrapperEnd = -1;
                for (int fd : wrapperEnds)
                    if (fakehv::system(s->getSystemHandle()).eventDataSocket == fd)
                        wrapperEnd = fd;
                d.key = fakehv::streamKey(wrapperEnd);
                all.push_back(d);
                continue;
            }
            d.fd = openStream(d, &d.key);
            fakehv::answerStream(d.key, 0, kDeviceSilenceMs);
            /* A crate's stream opens with the values subscribed; a keep-alive
             * behind them tells they were read, and with them the stream
             * taken as the crate's own. */
            const std::vector<EventRecord> first =
                crateType(d.sysType) ? subscribedValues(s) : std::vector<EventRecord>{};
            if (!first.empty()) {
                fakehv::queueStreamEvents(d.key, first);
                fakehv::queueStreamEvents(d.key, {});
            }
            all.push_back(d);
            const std::string key = d.key;
            if (d.fd < 0 || !waitUntil([s] { return s->eventReaderCount() >= 1; }, int(kDeviceWaitMs)) ||
                !waitUntil([key] { return fakehv::streamEventsWaiting(key) == 0; }, int(kDeviceWaitMs))) {
                *trouble += "the event stream of the device of " + d.what + " was not taken; ";
                ok = false;
            }
        }
        if (rackDeviceEnd >= 0) { /* the rack did not connect */
            ::close(rackDeviceEnd);
            rackDeviceEnd = -1;
        }
        return ok;
    }

    /* Devices of systems that are gone go with them. */
    void forgetGone(const MainWindow *w)
    {
        for (auto it = all.begin(); it != all.end();) {
            bool present = false;
            for (QSystemInterface *s : w->getSysInterfaceVector())
                present = present || (!s->getIsCustomView() && s->getSerial() == it->serial);
            if (present) {
                ++it;
                continue;
            }
            closeDevice(*it);
            it = all.erase(it);
        }
    }

    Device *find(quint64 serial)
    {
        for (Device &d : all)
            if (d.serial == serial)
                return &d;
        return nullptr;
    }

    /* The device stops for good: its end of the stream is closed. */
    void kill(Device &d, int stepNo)
    {
        if (d.fd >= 0)
            ::close(d.fd);
        d.fd = -1;
        d.state = DeviceState::Killed;
        d.sinceStep = stepNo;
    }
    /* The library ends the device's stream on a batch it cannot read;
     * the device's connection stays open until the program closes it. */
    void failStream(Device &d, int stepNo)
    {
        fakehv::failStream(d.key, KORUHV_ERR_EVENT_HEADER);
        d.state = DeviceState::StreamFailed;
        d.sinceStep = stepNo;
    }
    /* The device answers nothing; its connection stays open. */
    void stop(Device &d, int stepNo)
    {
        fakehv::freezeStream(d.key);
        d.state = DeviceState::Stopped;
        d.sinceStep = stepNo;
    }
    /* The device answers again and opens a new stream (a rack's is the
     * library's, none the program sees): what it sends is no value of the
     * lost system until the operator connects it again. */
    void restart(Device &d, QSystemInterface *s, int stepNo)
    {
        closeDevice(d);
        /* Closed: its number may be the next socket's (another device's). */
        d.fd = -1;
        d.state = DeviceState::Restarted;
        d.sinceStep = stepNo;
        if (d.sysType == KORUHV_SYSTYPE_P8080)
            return;
        d.fd = openStream(d, &d.key);
        fakehv::answerStream(d.key, 0, 0);
        fakehv::queueStreamEvents(d.key, foreignBatch(s));
        awaitRead(d.fd, d.key);
    }

    /* The device sends a batch on its stream; back when it was read, or
     * when the program has closed the stream (its system shown lost). */
    void send(const Device &d, const std::vector<EventRecord> &batch)
    {
        fakehv::queueStreamEvents(d.key, batch);
        const int fd = d.fd;
        waitUntil([&] { return fakehv::streamEventsWaiting(d.key) == 0 || closedByServer(fd); },
                  int(kDeviceWaitMs));
    }

    /* ---- strangers ---- */
    /* A stranger's connection from the address, kept until closed by a
     * later step; -1 when it could not connect. */
    int stranger(const char *from, const QByteArray &bytes, const std::vector<EventRecord> *batch = nullptr,
                 int batches = 1, const QSystemInterface *of = nullptr)
    {
        std::string key;
        const int fd = connectToEventServer(from, port, &key);
        if (fd < 0)
            return -1;
        for (int i = 0; batch && i < batches; ++i)
            fakehv::queueStreamEvents(key, *batch);
        sendAll(fd, bytes);
        strangers.push_back({fd, key, of ? of->getSerial() : 0, of ? name(of) : std::string()});
        awaitRead(fd, key);
        return fd;
    }
    void closeStrangers()
    {
        for (const Stranger &s : strangers) {
            ::close(s.fd);
            fakehv::forgetStream(s.key);
        }
        strangers.clear();
    }
    void closeStranger(int fd)
    {
        for (auto it = strangers.begin(); it != strangers.end(); ++it)
            if (it->fd == fd) {
                ::close(fd);
                fakehv::forgetStream(it->key);
                strangers.erase(it);
                return;
            }
    }
    size_t strangerCount() const { return strangers.size(); }

    /* The devices that have not answered for the loss bound have their
     * systems shown lost (waited for, bounded); a restarted device's system
     * stays lost until the operator connects it again. */
    Findings checkLosses(const MainWindow *w)
    {
        Findings out;
        for (const Device &d : all) {
            if (d.state == DeviceState::Answering)
                continue;
            QSystemInterface *s = nullptr;
            for (QSystemInterface *o : w->getSysInterfaceVector())
                if (!o->getIsCustomView() && o->getSerial() == d.serial)
                    s = o;
            if (!s)
                continue;
            const auto shownLost = [w, s] {
                for (QSystemInterface *o : w->getSysInterfaceVector())
                    if (o == s)
                        return lostLook(s) || lostLook(displayOf(w, s));
                return true; /* gone meanwhile */
            };
            if (d.state != DeviceState::Restarted)
                waitUntil(shownLost, int(kDeviceWaitMs));
            /* The stream the program ended is closed at once, though the
             * device still holds its end. */
            const int fd = d.fd;
            const bool stillOpen =
                (d.state == DeviceState::Stopped || d.state == DeviceState::StreamFailed) &&
                d.sysType != KORUHV_SYSTYPE_P8080 && fd >= 0 && shownLost() &&
                !waitUntil([fd] { return closedByServer(fd); }, int(kDeviceWaitMs));
            if (stillOpen)
                out.push_back({0, "the ended event stream of the device of " + d.what + " stays open"});
            if (!shownLost())
                out.push_back({0, "the device of " + d.what + " has answered nothing since step " +
                                      std::to_string(d.sinceStep) + " (" +
                                      (d.state == DeviceState::Killed         ? "killed"
                                       : d.state == DeviceState::Stopped      ? "stopped"
                                       : d.state == DeviceState::StreamFailed ? "its stream failed"
                                                                              : "restarted after its loss") +
                                      "), its system is not shown lost"});
        }
        return out;
    }

    /* A system shown lost (or gone) keeps no stream of its address or
     * name open: the program ended its further streams with its own. */
    Findings checkEndedStreams(const MainWindow *w)
    {
        Findings out;
        for (const Stranger &st : strangers) {
            if (!st.serial)
                continue;
            QSystemInterface *s = nullptr;
            for (QSystemInterface *o : w->getSysInterfaceVector())
                if (!o->getIsCustomView() && o->getSerial() == st.serial)
                    s = o;
            if (s && !lostLook(s))
                continue;
            const int fd = st.fd;
            if (!waitUntil([fd] { return closedByServer(fd); }, int(kDeviceWaitMs)))
                out.push_back({0, "a stranger's stream of " + st.what + " stays open after " +
                                      (s ? "its system was shown lost" : "its system went")});
        }
        return out;
    }

private:
    struct Stranger {
        int fd;
        std::string key;
        quint64 serial; /* of the system it names or whose address it has; 0: none */
        std::string what;
    };

    static bool lostLook(QSystemInterface *s)
    {
        return s && s->getSystemNode() && s->getSystemNode()->getConnectionStatus() == CONN_KO;
    }

    int openStream(const Device &d, std::string *key) const
    {
        if (crateType(d.sysType))
            return connectToEventServer(d.init.toLatin1().constData(), port, key);
        const int fd = connectToEventServer("127.0.0.1", port, key);
        sendAll(fd, d.init.toLatin1() + QByteArray(1, '\0'));
        return fd;
    }

    /* What was queued for the stream has been read, or the server closed
     * the connection (bounded); then the window has handled what came. */
    static void awaitRead(int fd, const std::string &key)
    {
        if (fd < 0)
            return;
        waitUntil([&] { return fakehv::streamEventsWaiting(key) == 0 || closedByServer(fd); },
                  int(kDeviceWaitMs));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    static void closeDevice(const Device &d)
    {
        if (d.fd >= 0)
            ::close(d.fd);
        fakehv::forgetStream(d.key);
    }

    unsigned short port;
    std::vector<Device> all;
    std::vector<Stranger> strangers;
    std::vector<int> wrapperEnds;
    int rackDeviceEnd = -1;
};

/* Nothing a stranger or an ended stream sent is a value of a system: no
 * node of a connected system (lost ones included) holds it. */
inline Findings checkNoForeignValues(const MainWindow *w)
{
    Findings out;
    for (QSystemInterface *s : w->getSysInterfaceVector()) {
        if (s->getIsCustomView())
            continue;
        NodeSet nodes;
        for (KORUHVNode *b : ownBoards(s))
            collectNodes(b, nodes);
        for (const void *p : nodes) {
            auto *n = static_cast<KORUHVNode *>(const_cast<void *>(p));
            if (n->getNodeType() != NODE_CHANNEL_PARAM || n->getParWrapperType() != WRAPPER_TYPE_NUMERIC)
                continue;
            if (n->getNodeValue().KORUHVGetValue().toFloat() == kForeignValue)
                out.push_back({0, "the node " + n->getNodeName().toStdString() + " of " +
                                      n->getChName().toStdString() + " of " + name(s) +
                                      " holds a value only a stranger or an ended stream sent"});
        }
    }
    return out;
}

} // namespace opseq

#endif
