// The link layer of the text-protocol backends: links shared by the
// instances on one port or address, and one request with its reply under the
// link's lock. A link is kept in step with its unit: bytes waiting before a
// request, a second reply line, a line that answers another request or a
// reply that came faster than the unit can answer put it out of step; a TCP
// connection is then replaced (as the open makes it, with the unit's moment
// after the connect), a serial port read empty, and for a while every reply
// must be proven the request's own by the check behind it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "link.h"
#include "modules/text_engine.h"
#include "modules/text_internal.h"
#include "modules/text_wire.h"
#include "write_failure.h"

namespace koruhv {

namespace {

// A request that timed out may still be answered; the next request on the
// link waits this long for that late reply and throws it away.
constexpr int kStaleGraceMs = 1000;
// Lines of other modules on a shared bus read past before giving up.
constexpr int kMaxForeignLines = 3;
// Between two tries to connect a TCP link again.
constexpr int kReconnectPauseMs = 5000;
// Reply checks on links of families that set replyCheck: every
// kCheckEvery-th request and every set and command goes out checked, so a
// shift that left no trace ends within kCheckEvery reads. After any anomaly
// (a time-out, a stray, surplus or drained line) the link proves every
// reply until kCheckSuspect checked requests in a row saw no stray line and
// kProveMs passed since the last anomaly: a reply is then taken only when it
// is the one line before the check's, so a late line sent at any moment
// fails the request it meets instead of answering it.
constexpr unsigned kCheckEvery = 8;
constexpr unsigned kCheckSuspect = 4;
constexpr int kProveMs = 5000;
// The check is a monitor of the model, which every unit of these families
// answers (the open read it first), with the text the open read. A request
// the unit does not know would be answered by some units with an error and
// by others not at all: every checked request would then time out.
constexpr char kCheckMnemonic[] = "BDNAME";
// A checked reply, the check's reply included, comes whole within this.
constexpr int kCheckedReplyMs = 2000;
// After a time-out on a serial line, how long the next reply is watched for
// a newer line behind it (the unit's whole reply budget): the line before
// such a one was the late reply of the request that timed out.
constexpr int kLateLineWatchMs = 600;
// Room the unit's own reply gets after an early one, beyond the time the
// link usually takes (microseconds).
constexpr int64_t kEarlyReplyMarginUs = 200;
// Lines owed by requests that timed out are counted this long after the
// last such time-out: a unit that stalled a few seconds and then answers
// everything queued in one burst is still met with the count.
constexpr int kOwedLinesMs = 2 * kProveMs;
// At most this many owed lines are counted (four requests).
constexpr unsigned kMaxOwedLines = 8;
// While a serial link proves its replies, how long a checked reply waits
// after the check's reply for a line behind it (a burst split across
// reads).
constexpr int kProveLingerMs = 30;

int64_t nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string linkKey(const LinkParams &p)
{
    if (p.kind == TEXT_LINK_SERIAL) {
        // One port has many names ("pts/3", a symbolic link, a path through
        // another folder): the device they lead to is the link.
        struct stat st {};
        const std::string path = "/dev/" + p.port;
        if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            return "serial-device:" + std::to_string(major(st.st_rdev)) + ":" +
                   std::to_string(minor(st.st_rdev));
        return "serial:" + p.port;
    }
    return "tcp:" + p.ip + ":" + std::to_string(p.tcpPort);
}

// One serial device, whichever family's link uses it.
TextSerialLine *serialLine(const std::string &key)
{
    static std::mutex tableLock;
    static std::map<std::string, std::unique_ptr<TextSerialLine>> lines;
    std::lock_guard<std::mutex> g(tableLock);
    std::unique_ptr<TextSerialLine> &m = lines[key];
    if (!m)
        m = std::make_unique<TextSerialLine>();
    return m.get();
}

// Reads and drops what is pending on a link. Waits up to waitMs for a late
// reply (after a time-out) and stops waiting once lines whole lines came
// (a checked request that timed out owes its reply and its check's); with
// toLineEnd, bytes that end inside a line are followed to its end (within
// the grace). True when anything was dropped or the peer closed; text
// gets what was read (its first 4 KiB).
bool drainPending(TextLink &l, int waitMs, bool toLineEnd, std::string &text, unsigned lines)
{
    bool dropped = false, atLineEnd = true;
    unsigned ends = 0;
    int64_t deadline = TextNowMs() + waitMs;
    // A unit that trickles bytes without ending its line is followed for one
    // grace at the most: the drain as a whole has a bound.
    const int64_t latest = deadline + kStaleGraceMs;
    for (int rounds = 0; rounds < 256; ++rounds) {
        int left = static_cast<int>(deadline - TextNowMs());
        if (left < 0 || (dropped && atLineEnd && ends >= lines))
            left = 0;
        struct pollfd pfd {
            l.fd, POLLIN, 0
        };
        if (::poll(&pfd, 1, left) != 1 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR)))
            break;
        char junk[1024];
        const ssize_t n = l.kind == TEXT_LINK_TCP ? ::recv(l.fd, junk, sizeof junk, MSG_DONTWAIT)
                                                  : ::read(l.fd, junk, sizeof junk);
        if (n == 0 && l.kind == TEXT_LINK_TCP)
            return true; // closed by the unit: no reply can come on it
        if (n <= 0)
            break;
        dropped = true;
        ends += static_cast<unsigned>(std::count(junk, junk + n, '\n'));
        if (text.size() < 4096)
            text.append(junk, static_cast<size_t>(n));
        atLineEnd = junk[n - 1] == '\n' || junk[n - 1] == '\r';
        if (toLineEnd && !atLineEnd)
            deadline = std::min(std::max(deadline, TextNowMs() + kStaleGraceMs), latest);
    }
    return dropped;
}

// Something stray was seen on the link: replies are proven for a while.
void proveFromNow(TextLink &l)
{
    l.checkSuspect = kCheckSuspect;
    l.proveUntilMs = TextNowMs() + kProveMs;
}

void suspect(TextLink &l)
{
    proveFromNow(l);
    if (l.line) // the other families' links on the device too
        l.lineAnomaliesSeen = ++l.line->anomalies;
}

bool proving(const TextLink &l)
{
    return l.checkSuspect > 0 || TextNowMs() < l.proveUntilMs;
}

// Connects a TCP link again as the open does, the unit's moment after the
// connect included. A unit that cannot be reached is tried again only after
// kReconnectPauseMs.
void reconnect(TextLink &l, const TextFamily &f)
{
    suspect(l); // what shifted the old connection may recur
    Tcp_Close(l.fd);
    l.fd = -1;
    const bool ok = Tcp_Connect(l.ip.c_str(), &l.fd, l.tcpPort) == LINK_OK;
    if (ok && f.pauseAfterTcpOpen)
        Text_SleepMs(Text_Timing().tcpSettleMs);
    l.reopen = !ok;
    l.reopenAtMs = ok ? 0 : TextNowMs() + kReconnectPauseMs;
    l.quietUntilMs = 0;
}

void outOfStep(TextLink &l)
{
    if (l.kind == TEXT_LINK_TCP) {
        l.reopen = true;
        l.reopenAtMs = 0;
    }
    // What shifted the line may recur: the next replies are proven.
    suspect(l);
    // A serial port is read empty before the next request, and a reply
    // still to come is looked for behind the next one.
    l.lateMayFollow = l.kind != TEXT_LINK_TCP;
}

// How long the link's unit usually takes to answer (the median of its recent
// answers, microseconds), or 0 while too few are known.
int64_t usualReplyUs(const TextLink &l)
{
    if (l.replySamples < 4)
        return 0;
    const int n = std::min(l.replySamples, TextLink::kReplySamples);
    int64_t v[TextLink::kReplySamples];
    std::copy(l.replyUs, l.replyUs + n, v);
    std::nth_element(v, v + n / 2, v + n);
    return v[n / 2];
}

void noteReplyTime(TextLink &l, int64_t us)
{
    l.replyUs[l.replySamples % TextLink::kReplySamples] = us;
    ++l.replySamples;
    if (l.replySamples >= 2 * TextLink::kReplySamples)
        l.replySamples -= TextLink::kReplySamples; // keeps the ring position, never overflows
}

int readOnce(TextLink &l, char *buf, size_t cap)
{
    return l.kind == TEXT_LINK_TCP ? Tcp_ReadReply(l.fd, buf, cap) : Serial_ReadReply(l.fd, buf, cap);
}

// ReplyReader::readLine: only lines of other modules came.
constexpr int kOnlyForeignLines = -2;

// The reply to one request: lines of other modules are read past, and so
// are lines that answer another request (the link is then out of step, as
// it is when one read brings two replies).
struct ReplyReader {
    TextInstance &in;
    RequestKind kind;
    const char *mnemonic;
    bool stale = false;
    bool surplus = false;     // lines that differ answered this request
    bool otherModule = false; // a line of another module was read past

    // One read of the link: 0 with the last line that answers this
    // request, kOnlyForeignLines, or the link's code.
    int readLine(std::string &line)
    {
        const TextDialect &d = in.family->dialect;
        char buf[1024] = {};
        const int r = readOnce(*in.link, buf, sizeof buf);
        if (r != LINK_OK)
            return r;
        bool foreign = false;
        int answers = 0;
        const bool got = PickReplyLine(buf, line, [&](const char *candidate) {
            if (d.isOwnReply && !d.isOwnReply(in, candidate)) {
                foreign = otherModule = true;
                return false;
            }
            if (d.isReplyTo && !d.isReplyTo(in, kind, mnemonic, candidate)) {
                foreign = true;
                stale = true;
                return false;
            }
            if (++answers > 1 && line != candidate)
                surplus = true;
            return true;
        });
        if (answers > 1)
            stale = true;
        if (got)
            return LINK_OK;
        return foreign ? kOnlyForeignLines : LINK_FAILED; // else a reply cut short
    }

    int read(std::string &line)
    {
        for (int attempt = 0; attempt <= kMaxForeignLines; ++attempt) {
            const int r = readLine(line);
            if (r != kOnlyForeignLines)
                return r;
        }
        return LINK_FAILED;
    }
};

// A reply that carries the model the open read (as kept: the start of the
// unit's text).
bool isCheckReply(const TextInstance &in, const std::string &line)
{
    char value[128];
    if (in.family->dialect.parseReply(in, kCheckMnemonic, line.c_str(), value, sizeof value) != 0)
        return false;
    return !in.model.empty() && std::strncmp(value, in.model.c_str(), in.model.size()) == 0;
}

// A reply came, but the wire does not prove it the request's own (another
// line came with it): the request fails, the link is out of step.
constexpr int kUnproven = -3;

// The reply of a request sent with the check request behind it: the line
// just before the first check reply that follows another line (a check
// reply with nothing before it may be an earlier check's, or the request's
// own reply when its value starts with the model). Lines of other modules are read past; any other
// line read past, a line owed by an earlier request, or one after the
// check's reply, sets stale. With prove, a reply with any such line before
// or after it is kUnproven: a line sent out of turn may as well have come
// between the reply and the check's, and a burst of queued replies is a
// row of pairs that all look in step. While proving, a serial read lingers
// a little after the check's reply for a line behind it.
int readChecked(TextInstance &in, RequestKind kind, const char *mnemonic, bool prove, std::string &line,
                bool &stale, bool &otherModule, bool &sawLine)
{
    const TextDialect &d = in.family->dialect;
    TextLink &l = *in.link;
    if (TextNowMs() >= l.owedUntilMs)
        l.owedLines = 0; // not coming any more
    std::string pending, before;
    bool haveBefore = false, strayBefore = false, done = false;
    const int64_t deadline = TextNowMs() + kCheckedReplyMs;
    while (TextNowMs() < deadline) {
        if (done) {
            // Proving: a line right behind the check's reply is a sign
            // that this pair was one of a queued row.
            struct pollfd pfd {
                l.fd, POLLIN, 0
            };
            if (::poll(&pfd, 1, kProveLingerMs) != 1)
                break;
        }
        char buf[1024] = {};
        const int r = readOnce(*in.link, buf, sizeof buf);
        if (r != LINK_OK) {
            if (done)
                break; // what came behind was cut short: the request fails below
            return r;
        }
        pending += buf;
        for (;;) {
            const size_t end = pending.find_first_of("\r\n\x0f");
            if (end == std::string::npos)
                break;
            std::string candidate = pending.substr(0, end);
            const size_t next = pending.find_first_not_of("\r\n\x0f", end);
            pending.erase(0, next == std::string::npos ? pending.size() : next);
            if (candidate.empty())
                continue;
            if (d.isOwnReply && !d.isOwnReply(in, candidate.c_str())) {
                otherModule = true;
                continue;
            }
            if (done) {
                stale = true; // nothing follows the check's reply in step
                continue;
            }
            sawLine = true;
            if (l.owedLines > 0) {
                // A line of a request that timed out (its reply or its
                // check's, or a refusal that looks like one): this
                // request's own come behind the owed ones. What follows
                // is proven by the wire no more than the owed pairs were.
                --l.owedLines;
                stale = strayBefore = true;
                haveBefore = false;
                continue;
            }
            if (isCheckReply(in, candidate) && haveBefore) {
                line = before;
                done = true;
                continue;
            }
            if (!isCheckReply(in, candidate) && d.isReplyTo &&
                !d.isReplyTo(in, kind, mnemonic, candidate.c_str())) {
                stale = strayBefore = true;
                continue;
            }
            if (haveBefore)
                stale = strayBefore = true; // the line before was not this request's
            before = std::move(candidate);
            haveBefore = true;
        }
        if (done) {
            if (!pending.empty())
                stale = true;
            if (!prove || l.kind == TEXT_LINK_TCP)
                break; // a TCP link was connected again: no queue reaches it
            if (stale)
                break; // fails below; the drain before the next request takes the rest
        }
    }
    if (!done)
        return LINK_FAILED;
    return prove && (strayBefore || stale) ? kUnproven : LINK_OK;
}

// Owed lines among the lines a drain dropped are no longer owed (lines of
// other modules were never owed).
void forgetDroppedLines(const TextInstance &in, const std::string &dropped)
{
    TextLink &l = *in.link;
    const TextDialect &d = in.family->dialect;
    size_t from = 0;
    for (size_t end; l.owedLines > 0 && (end = dropped.find_first_of("\r\n\x0f", from)) != std::string::npos;
         from = end + 1) {
        if (end == from)
            continue;
        const std::string candidate = dropped.substr(from, end - from);
        if (!d.isOwnReply || d.isOwnReply(in, candidate.c_str()))
            --l.owedLines;
    }
}

// One request and its reply under the link's lock. line gets the reply
// without its line end.
int exchange(TextInstance &in, RequestKind kind, const char *mnemonic, const char *request, std::string &line,
             bool *sent = nullptr)
{
    TextLink &l = *in.link;
    const TextFamily &f = *in.family;
    const bool tcp = l.kind == TEXT_LINK_TCP;
    Link_LockMutex(&l.lock);
    std::unique_lock<std::mutex> onLine;
    if (l.line) {
        onLine = std::unique_lock<std::mutex>(l.line->lock);
        const unsigned anomalies = l.line->anomalies;
        if (anomalies != l.lineAnomaliesSeen) {
            l.lineAnomaliesSeen = anomalies;
            proveFromNow(l); // another family on the device met a stray line
        }
    }
    if (tcp && l.reopen && TextNowMs() >= l.reopenAtMs)
        reconnect(l, f);
    if (l.fd >= 0 && !l.reopen) {
        // Nothing may wait before a request: what does belongs to an earlier
        // one (a late or a second reply).
        const int64_t quiet = l.quietUntilMs - TextNowMs();
        l.quietUntilMs = 0;
        std::string dropped;
        if (drainPending(l, quiet > 0 ? static_cast<int>(quiet) : 0, !tcp, dropped,
                         std::max(1u, TextNowMs() < l.owedUntilMs ? l.owedLines : 0u))) {
            if (tcp) {
                reconnect(l, f);
            } else {
                suspect(l); // a late or second line: more may follow at any moment
                forgetDroppedLines(in, dropped);
            }
        }
    }
    // A request with the check behind it: every set and command, every
    // kCheckEvery-th request and all while the link proves its replies.
    const bool prove = proving(l);
    std::string checked;
    if (f.replyCheck && std::strcmp(mnemonic ? mnemonic : "", kCheckMnemonic) != 0 && !in.model.empty() &&
        (kind == REQ_SET || prove || l.sinceCheck + 1 >= kCheckEvery)) {
        char check[256];
        if (f.dialect.buildRequest(in, REQ_MONITOR, -1, kCheckMnemonic, nullptr, check, sizeof check) == 0)
            checked = std::string(request) + check;
    }
    // Timed from before the write: the unit may answer before the write
    // call returns.
    const int64_t sentUs = nowUs();
    // A link known dead sends nothing; a send that failed may have put
    // the line out whole.
    if (sent)
        *sent = l.fd >= 0 && !l.reopen;
    int rc = l.fd < 0 || l.reopen ? LINK_SEND_FAILED
             : tcp                ? Tcp_SendString(l.fd, checked.empty() ? request : checked.c_str())
                                  : Serial_WriteString(l.fd, checked.empty() ? request : checked.c_str());
    if (rc == LINK_OK && !checked.empty()) {
        bool stale = false, otherModule = false, sawLine = false;
        rc = readChecked(in, kind, mnemonic, prove, line, stale, otherModule, sawLine);
        if (otherModule && !tcp)
            suspect(l); // a line the module it names did not get
        l.sinceCheck = 0;
        if (l.checkSuspect)
            --l.checkSuspect;
        if (rc == kUnproven) {
            // The check's reply came, so nothing of this request is still
            // to come; the reply is not taken.
            outOfStep(l);
            rc = LINK_FAILED;
        } else if (rc != LINK_OK && tcp) {
            l.reopen = true;
        } else if (rc != LINK_OK) {
            // A serial line is not connected again: it is read empty before
            // the next request and a late line looked for behind it. When
            // nothing came, the reply and the check's are owed: late, the
            // pair would look like a checked reply of a later request.
            // (When lines came, owed ones included, the unit answers: an
            // owed count too high for it ends here rather than failing
            // every request after.)
            l.quietUntilMs = TextNowMs() + kStaleGraceMs;
            l.lateMayFollow = true;
            suspect(l);
            if (!sawLine) {
                l.owedLines = std::min(l.owedLines + 2, kMaxOwedLines);
                l.owedUntilMs = TextNowMs() + kOwedLinesMs;
            }
        } else if (stale) {
            outOfStep(l);
        }
    } else if (rc == LINK_OK) {
        ++l.sinceCheck;
        ReplyReader reader{in, kind, mnemonic};
        rc = reader.read(line);
        const int64_t tookUs = nowUs() - sentUs;
        const int64_t usualUs = usualReplyUs(l);
        bool early = false;
        if (rc == LINK_OK && usualUs > 0 && tookUs * 3 < usualUs * 2) {
            // Faster than this unit answers: the reply may have been on its
            // way before the request (a second reply to an earlier one), and
            // the request's own still to come. What comes in the time the
            // unit would need is the newer line; the link is out of step.
            const int64_t roomUs = std::min<int64_t>(usualUs - tookUs + usualUs / 2 + kEarlyReplyMarginUs,
                                                     int64_t{kStaleGraceMs} * 1000);
            struct pollfd pfd {
                l.fd, POLLIN, 0
            };
            const struct timespec room {
                static_cast<time_t>(roomUs / 1000000), static_cast<long>(roomUs % 1000000) * 1000
            };
            if (::ppoll(&pfd, 1, &room, nullptr) == 1) {
                early = true;
                std::string later;
                if (reader.readLine(later) == LINK_OK)
                    line = std::move(later);
            }
        }
        if (rc == LINK_OK && !tcp && l.lateMayFollow && !early) {
            // After a time-out the late reply may come before or after this
            // request's own (a unit may answer out of order): a second line
            // within the watch leaves neither proven the request's.
            struct pollfd pfd {
                l.fd, POLLIN, 0
            };
            if (::poll(&pfd, 1, kLateLineWatchMs) == 1) {
                std::string later;
                reader.readLine(later);
                rc = kUnproven;
            }
        }
        if (reader.otherModule && !tcp)
            suspect(l); // a line the module it names did not get
        if (rc == LINK_OK && !tcp && reader.surplus)
            rc = kUnproven; // a late line may come before or after the reply
        if (!tcp)
            l.lateMayFollow = rc != LINK_OK;
        if (rc == kUnproven) {
            outOfStep(l);
            rc = LINK_FAILED;
        } else if (rc != LINK_OK && tcp) {
            l.reopen = true;
        } else if (rc != LINK_OK) {
            l.quietUntilMs = TextNowMs() + kStaleGraceMs;
            suspect(l);
        } else if (early || reader.stale) {
            outOfStep(l);
        } else {
            noteReplyTime(l, tookUs);
        }
        if (rc == LINK_OK)
            in.lastAnswerMs = TextNowMs();
    } else if (tcp) {
        l.reopen = true; // a connection that takes no request is gone
    }
    if (onLine.owns_lock())
        onLine.unlock();
    Link_UnlockMutex(&l.lock);
    return rc;
}

} // namespace

void TextReleaseLink(TextFamilyState &st, TextLink *l)
{
    if (!l || --l->refs > 0)
        return;
    if (l->kind == TEXT_LINK_TCP)
        Tcp_Close(l->fd);
    else
        Serial_Close(l->fd);
    Link_DestroyMutex(&l->lock);
    for (TextLink *&slot : st.links)
        if (slot == l)
            slot = nullptr;
    delete l;
}

TextLink *TextAcquireLink(const TextFamily &f, const LinkParams &p)
{
    TextFamilyState &st = *f.state;
    const std::string key = f.linkKey ? f.linkKey(p) : linkKey(p);
    const bool share = p.kind == TEXT_LINK_SERIAL || f.shareTcpLinks;
    int freeSlot = -1;
    for (int i = 0; i < kTextMaxInstances; ++i) {
        TextLink *l = st.links[i];
        if (!l) {
            if (freeSlot < 0)
                freeSlot = i;
            continue;
        }
        if (share && l->kind == p.kind && l->key == key) {
            ++l->refs;
            return l;
        }
    }
    if (freeSlot < 0)
        return nullptr;
    int fd = -1;
    const int rc = p.kind == TEXT_LINK_TCP
                       ? Tcp_Connect(p.ip.c_str(), &fd, p.tcpPort)
                       : Serial_Open(p.port.c_str(), p.baud, p.dataBits, p.stopBits, p.parity, p.flow, &fd);
    if (rc != LINK_OK || fd < 0)
        return nullptr;
    TextLink *l = new (std::nothrow) TextLink;
    if (!l) {
        if (p.kind == TEXT_LINK_TCP)
            Tcp_Close(fd);
        else
            Serial_Close(fd);
        return nullptr;
    }
    l->kind = p.kind;
    l->key = key;
    l->ip = p.ip;
    l->tcpPort = p.tcpPort;
    l->fd = fd;
    l->refs = 1;
    if (p.kind == TEXT_LINK_SERIAL)
        l->line = serialLine(linkKey(p));
    Link_InitRecursiveMutex(&l->lock);
    st.links[freeSlot] = l;
    return l;
}

namespace {

int query(TextInstance &in, RequestKind kind, int channel, const char *mnemonic, char *value, size_t cap)
{
    if (value && cap)
        value[0] = '\0';
    char req[1024];
    if (in.family->dialect.buildRequest(in, kind, channel, mnemonic, nullptr, req, sizeof req) != 0)
        return -1;
    std::string line;
    const int rc = exchange(in, kind, mnemonic, req, line);
    if (rc != LINK_OK)
        return rc;
    return in.family->dialect.parseReply(in, mnemonic, line.c_str(), value, cap);
}

} // namespace

int Text_Info(TextInstance &in, int channel, const char *mnemonic, char *value, size_t cap)
{
    return query(in, REQ_INFO, channel, mnemonic, value, cap);
}

int Text_Monitor(TextInstance &in, int channel, const char *mnemonic, char *value, size_t cap)
{
    return query(in, REQ_MONITOR, channel, mnemonic, value, cap);
}

int Text_Set(TextInstance &in, int channel, const char *mnemonic, const void *value)
{
    const TextDialect &d = in.family->dialect;
    if (value && d.skipSet && d.skipSet(mnemonic, value))
        return 0;
    char req[1024];
    if (d.buildRequest(in, REQ_SET, channel, mnemonic, value, req, sizeof req) != 0)
        return Write_NotSent(-1);
    // Every set and command tells its calling thread's write cause when it
    // fails: the families' one code for a failed write (2 on the L2290)
    // covers a refusal and a set without an answer alike. A set without
    // an answer is not called back: it may be in the unit already.
    std::string line;
    bool sent = false;
    const int rc = exchange(in, REQ_SET, mnemonic, req, line, &sent);
    if (rc != LINK_OK) {
        Write_NoteOutcome(sent, false);
        return rc;
    }
    const int result = d.setResult(in, line.c_str());
    if (result != kTextSetReplyNotOwn) {
        if (result != 0)
            Write_NoteOutcome(true, true);
        return result;
    }
    // Another request's reply: the set's own may still come.
    Write_NoteOutcome(true, false);
    Link_LockMutex(&in.link->lock);
    outOfStep(*in.link);
    Link_UnlockMutex(&in.link->lock);
    return -1;
}

} // namespace koruhv
