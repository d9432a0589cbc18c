// The rack simulator's event side: subscriptions turned into event batches on
// the event connections, keep-alives and the event faults.
#include "crate/p8080_sim_impl.h"

namespace korusim {

// Builds the batch payload: the item count as 4 little-endian bytes, a ':', then each item as its
// id in 4 little-endian bytes followed by its value bytes with no separator or length. Two items
// give 02 00 00 00 ':' id1 value1 id2 value2, and no items give 00 00 00 00 ':'.
std::string P8080Sim::Impl::batchPayload(const std::vector<P8080EventItem> &items, bool noHash)
{
    std::string b;
    putLe32(b, uint32_t(items.size()));
    b += ":";
    for (auto &it : items) {
        putLe32(b, it.id);
        std::string v = it.value;
        // Only one trailing '#' is removed, and empty values are left alone.
        if (noHash && !v.empty() && v.back() == '#')
            v.pop_back();
        b += v;
    }
    return b;
}

// Maps a subscription to its current item by kind: 0 is a channel's raw word or, for kNameSlot,
// its name; 1 is a module's bdRaw word; 2 is a system entry, sent as text or as a word by its
// descriptor type. A missing target, an index out of range or another kind gives nullopt.
std::optional<P8080EventItem> P8080Sim::Impl::itemOf(const Sub &s)
{
    if (s.s.kind == 0) {
        Chan *c = chan(unsigned(s.s.board), unsigned(s.s.channel));
        if (!c)
            return std::nullopt;
        // The name slot is checked before the range check, so kNameSlot need not lie inside raw.
        if (s.index == int(kNameSlot))
            return P8080EventItem::text(s.s.id, c->name);
        // A negative index turns into a huge size_t here and so counts as out of range.
        if (size_t(s.index) >= c->raw.size())
            return std::nullopt;
        return P8080EventItem::word(s.s.id, c->raw[s.index]);
    }
    if (s.s.kind == 1) {
        Module *md = module(unsigned(s.s.board));
        if (!md || size_t(s.index) >= md->bdRaw.size())
            return std::nullopt;
        return P8080EventItem::word(s.s.id, md->bdRaw[s.index]);
    }
    if (s.s.kind == 2) {
        if (size_t(s.index) >= sysDesc.size())
            return std::nullopt;
        // sysText and sysRaw are read at the index checked only against sysDesc, so they must be
        // at least as long as sysDesc.
        if (sysDesc[s.index].desc.type == kSysText)
            return P8080EventItem::text(s.s.id, sysText[s.index]);
        return P8080EventItem::word(s.s.id, sysRaw[s.index]);
    }
    return std::nullopt;
}

// Each frame takes at most one fault, the front of eventFaults, whichever connection it is for. A
// raw payload goes out as given, so NoHash has no effect on it.
P8080Sim::Impl::Out P8080Sim::Impl::makeOut(int fd, const std::vector<P8080EventItem> &items,
                                            const std::string *raw)
{
    Out o{fd, {}, 0, false};
    std::optional<P8080EventFault> f;
    if (!eventFaults.empty()) {
        f = eventFaults.front();
        // Only the queued entry is counted down, while f keeps the old count. With count 2, the
        // first call leaves 1 and the second pops it; count 0 never pops.
        if (f->count > 0 && --eventFaults.front().count == 0)
            eventFaults.pop_front();
    }
    std::string payload = raw ? *raw : batchPayload(items, f && f->action == P8080EventFault::NoHash);
    // Adds 5 to the leading little-endian count, so one item claims 6. A payload shorter than 4
    // bytes is left alone.
    if (f && f->action == P8080EventFault::CountTooHigh && payload.size() >= 4) {
        std::string c;
        putLe32(c, getLe32(payload, 0) + 5);
        payload.replace(0, 4, c);
    }
    o.frame = frameOf(payload);
    if (f && f->action == P8080EventFault::CutBatch) {
        // Cuts the whole frame, not only the payload, to at most f->bytes, then closes the
        // connection.
        o.frame.resize(std::min(f->bytes, o.frame.size()));
        o.closeAfter = true;
    }
    if (f && f->action == P8080EventFault::SplitBatch)
        o.split = std::max<size_t>(1, f->bytes);
    if (f && f->action == P8080EventFault::CloseAfter)
        o.closeAfter = true;
    return o;
}

// Runs holding m except while sending. Each pass waits for a tick, a wake or the stop, then ramps,
// reaps closed connections and builds the outputs. Queued raw payloads go to every connection, a
// session's dirty subscriptions become one batch, and an idle session gets a keep-alive. It then
// unlocks to send, relocks, and stamps or closes the connections.
void P8080Sim::Impl::eventLoop()
{
    simserver::RampClock ramp(opt.tickPeriod);
    std::unique_lock lk(m);
    while (!stopping) {
        // Wakes at the next tick or within 250 ms, or at once on wake or stop.
        cv.wait_until(lk, ramp.wakeBy(), [&] { return stopping.load() || wake; });
        if (stopping)
            break;
        wake = false;
        // take() runs every pass, so a due tick is used up even with ramping off.
        if (const std::optional<double> seconds = ramp.take(); seconds && opt.ramp)
            rampStep(*seconds);
        auto now = Clock::now();
        for (auto &e : evconns)
            if (!e.dead && e.fd >= 0 && peerClosed(e.fd))
                e.dead = true;
        for (auto &e : evconns)
            if (e.dead && e.fd >= 0) {
                ::close(e.fd);
                e.fd = -1;
            }
        std::erase_if(evconns, [](const EvConn &e) { return e.fd < 0; });
        std::vector<Out> outs;
        std::vector<std::string> raws;
        // Swapping empties rawQueue under m. Each payload goes to every connection of this pass,
        // and to none when there are none.
        raws.swap(rawQueue);
        now = Clock::now();
        for (auto &e : evconns) {
            for (auto &r : raws)
                outs.push_back(makeOut(e.fd, {}, &r));
            // A connection with session 0 gets only raw payloads.
            if (e.session == 0)
                continue;
            std::vector<P8080EventItem> items;
            for (auto &s : subs)
                if (s.dirty && s.s.session == e.session) {
                    if (auto it = itemOf(s))
                        items.push_back(*it);
                    s.dirty = false;
                }
            if (!items.empty()) {
                outs.push_back(makeOut(e.fd, items, nullptr));
            } else if (opt.keepAlivePeriod.count() > 0 && now - e.lastSend >= opt.keepAlivePeriod) {
                outs.push_back(makeOut(
                    e.fd, {P8080EventItem::word(p8080Id(kP8080RackMessageBoard, 0xFFFF, 0), 0)}, nullptr));
                // Only the first unanswered keep-alive is stamped, so the timeout counts from it.
                if (!e.keepAliveDue) {
                    e.keepAliveDue = true;
                    e.keepAliveSent = now;
                }
            }
            if (e.keepAliveDue && opt.keepAliveTimeout.count() > 0 &&
                now - e.keepAliveSent > opt.keepAliveTimeout) {
                protocolError("keep-alive not answered within " +
                              std::to_string(opt.keepAliveTimeout.count()) + " ms, event connection closed");
                // Marked dead now, the socket is closed at the end of this same pass.
                e.dead = true;
            }
        }
        if (outs.empty())
            continue;
        // Sends run without m, so the connections are matched again by fd afterwards.
        lk.unlock();
        std::vector<int> failed;
        for (auto &o : outs) {
            bool ok = true;
            if (o.split) {
                // Sleeps 20 ms after every piece, the last one too, and stops at the first failed
                // send.
                for (size_t p = 0; ok && p < o.frame.size(); p += o.split) {
                    ok = sendAll(o.fd, o.frame.data() + p, std::min(o.split, o.frame.size() - p));
                    std::this_thread::sleep_for(milliseconds(20));
                }
            } else {
                ok = sendAll(o.fd, o.frame.data(), o.frame.size());
            }
            if (!ok || o.closeAfter)
                failed.push_back(o.fd);
        }
        lk.lock();
        now = Clock::now();
        for (auto &e : evconns) {
            // Every connection that had output is stamped, even one whose send failed.
            for (auto &o : outs)
                if (o.fd == e.fd)
                    e.lastSend = now;
            if (std::find(failed.begin(), failed.end(), e.fd) != failed.end())
                e.dead = true;
        }
        for (auto &e : evconns)
            if (e.dead && e.fd >= 0) {
                ::close(e.fd);
                e.fd = -1;
            }
        std::erase_if(evconns, [](const EvConn &e) { return e.fd < 0; });
    }
}

// m is not taken here. Setting wake makes the loop send on its next wake rather than waiting for
// the tick.
void P8080Sim::Impl::queueRaw(std::string payload)
{
    rawQueue.push_back(std::move(payload));
    wake = true;
    cv.notify_all();
}

// One word under the rack message board id for the slot, sent as a raw payload to every event
// connection whatever its session. The event faults still apply in makeOut.
void P8080Sim::Impl::rackMessage(unsigned slot, uint32_t word)
{
    queueRaw(
        batchPayload({P8080EventItem::word(p8080Id(kP8080RackMessageBoard, 0xFFFF, slot), word)}, false));
}

} // namespace korusim
