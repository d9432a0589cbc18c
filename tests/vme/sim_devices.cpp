// Simulated device nodes and USB adapter for the library's tests.
#include "sim_devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "card_ioctl.h"

namespace vmetest {

using namespace koruvme;

// Packs the data into little-endian halfwords (an odd last byte goes in the low half, with zero
// above it). It then cuts them into records of at most 256 halfwords. Each record is a header word
// holding the halfword count, with 0x200 set on the last record, followed by the halfwords two per
// word, low first. The status is always the last halfword of the last record. Example: bytes 11 11
// 22 22 with status 0x20 give 0x203, 0x22221111, 0x00000020.
std::vector<uint32_t> replyRecords(const std::vector<uint8_t> &data, uint16_t status)
{
    std::vector<uint16_t> halves;
    for (size_t i = 0; i < data.size(); i += 2)
        halves.push_back(static_cast<uint16_t>(data[i] | (i + 1 < data.size() ? data[i + 1] << 8 : 0)));
    std::vector<uint32_t> out;
    size_t pos = 0;
    auto record = [&](const std::vector<uint16_t> &h, bool last) {
        out.push_back(static_cast<uint32_t>(h.size()) | (last ? 0x200u : 0u));
        for (size_t i = 0; i < h.size(); i += 2)
            out.push_back(h[i] | (i + 1 < h.size() ? static_cast<uint32_t>(h[i + 1]) << 16 : 0));
    };
    // Full 256-halfword records go out while more than 255 remain, so the tail plus status never
    // exceeds 256. Exactly 256 data halfwords yield one full record and then a last record holding
    // only the status.
    while (halves.size() - pos > 255) {
        record(std::vector<uint16_t>(halves.begin() + pos, halves.begin() + pos + 256), false);
        pos += 256;
    }
    std::vector<uint16_t> tail(halves.begin() + pos, halves.end());
    tail.push_back(status);
    record(tail, true);
    return out;
}

SimDeviceIo::SimDeviceIo() = default;
SimDeviceIo::~SimDeviceIo() = default;

void SimDeviceIo::addNode(const std::string &path, std::shared_ptr<VmeBridgeModel> bridge)
{
    // A null bridge gets a fresh model of its own. Calling again for the same path replaces the
    // bridge but keeps the node's registers, write log and pending reply bytes.
    nodes_[path].bridge = bridge ? bridge : std::make_shared<VmeBridgeModel>();
}

void SimDeviceIo::addXdmaCard(unsigned card, std::shared_ptr<VmeBridgeModel> bridge)
{
    xdma_[card].bridge = bridge ? bridge : std::make_shared<VmeBridgeModel>();
}

void SimDeviceIo::setProcCount(const std::string &text)
{
    // An empty text makes both open and stat of /proc/j4280 fail with ENOENT.
    hasProc_ = !text.empty();
    proc_ = text;
}

int SimDeviceIo::openCount() const
{
    return static_cast<int>(fds_.size());
}

int SimDeviceIo::open(const char *path, int)
{
    Open o;
    o.path = path;
    unsigned card = 0;
    char rest[64] = {};
    // Paths are tried in order: the proc file, registered nodes, then XDMA nodes of a registered
    // card. The "/dev/usb/" prefix decides between the USB character-device behaviour and the card
    // ioctl behaviour.
    if (o.path == "/proc/j4280" && hasProc_) {
        o.kind = "proc";
    } else if (nodes_.count(o.path)) {
        o.kind = o.path.rfind("/dev/usb/", 0) == 0 ? "usb" : "card";
    } else if (std::sscanf(path, "/dev/xdma%u_%63s", &card, rest) == 2 && xdma_.count(card)) {
        std::string r = rest;
        o.card = card;
        if (r == "control")
            o.kind = "xctl";
        else if (r == "user")
            o.kind = "xuser";
        else if (r.rfind("h2c_", 0) == 0)
            o.kind = "h2c";
        else if (r.rfind("c2h_", 0) == 0) {
            // Opened with truncation: nothing of an earlier user is left to read.
            o.kind = "c2h";
            // Without this flag, reopening c2h drops queued and held reply bytes and their sizes,
            // so a reply left from an earlier user can never be read.
            if (!xdmaKeepsAcrossReopen) {
                xdma_[card].c2h.clear();
                xdma_[card].held.clear();
                xdma_[card].c2hReplies.clear();
                xdma_[card].heldReplies.clear();
            }
        } else if (r.rfind("vme_events_", 0) == 0)
            o.kind = "events";
        else {
            errno = ENOENT;
            return -1;
        }
    } else {
        errno = ENOENT;
        return -1;
    }
    // Only successful opens are recorded. Descriptors count up from 1000 and are never reused
    // after close.
    opened.push_back(o.path);
    int fd = nextFd_++;
    fds_[fd] = o;
    return fd;
}

int SimDeviceIo::close(int fd)
{
    // Closing an unknown or already closed descriptor fails with EBADF.
    if (!fds_.erase(fd)) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

ssize_t SimDeviceIo::read(int fd, void *buf, size_t n)
{
    auto it = fds_.find(fd);
    if (it == fds_.end()) {
        errno = EBADF;
        return -1;
    }
    Open &o = it->second;
    auto *out = static_cast<uint8_t *>(buf);
    std::deque<uint8_t> *q = nullptr;
    if (o.kind == "proc") {
        // Each open of the proc file keeps its own position. A read at the end returns 0.
        size_t k = std::min(n, proc_.size() - o.procPos);
        std::memcpy(out, proc_.data() + o.procPos, k);
        o.procPos += k;
        return static_cast<ssize_t>(k);
    }
    // Only USB nodes and c2h streams can be read; card, control, user, h2c and events descriptors
    // get EINVAL.
    if (o.kind == "usb")
        q = &nodes_[o.path].pending;
    else if (o.kind == "c2h")
        q = &xdma(o.card).c2h;
    if (!q) {
        errno = EINVAL;
        return -1;
    }
    size_t k = std::min(n, q->size());
    // In this mode a read stops at the end of the oldest reply, so one read returns at most one
    // reply. A short read leaves the rest counted in the same entry. Example: replies of 12 and 8
    // bytes queued, read(100) returns 12, then 8.
    if (o.kind == "c2h" && xdmaKeepsAcrossReopen && !xdma(o.card).c2hReplies.empty()) {
        std::deque<size_t> &cuts = xdma(o.card).c2hReplies;
        k = std::min(k, cuts.front());
        cuts.front() -= k;
        if (cuts.front() == 0)
            cuts.pop_front();
    }
    for (size_t i = 0; i < k; ++i) {
        out[i] = q->front();
        q->pop_front();
    }
    return static_cast<ssize_t>(k);
}

ssize_t SimDeviceIo::write(int fd, const void *buf, size_t n)
{
    auto it = fds_.find(fd);
    if (it == fds_.end()) {
        errno = EBADF;
        return -1;
    }
    Open &o = it->second;
    const auto *p = static_cast<const uint8_t *>(buf);
    if (o.kind == "usb") {
        Node &node = nodes_[o.path];
        // The whole write is one bridge request. An expected reply is queued as its data bytes
        // followed by the status, low byte first. Requests without a reply still report all n
        // bytes written.
        korusim::VmeReply r = node.bridge->execute(p, n);
        if (r.expected) {
            node.pending.insert(node.pending.end(), r.data.begin(), r.data.end());
            node.pending.push_back(r.status & 0xFF);
            node.pending.push_back((r.status >> 8) & 0xFF);
        }
        return static_cast<ssize_t>(n);
    }
    if (o.kind == "h2c") {
        if (n < 4) {
            errno = EINVAL;
            return -1;
        }
        uint32_t h;
        std::memcpy(&h, p, 4);
        // The first word, in host order, carries the request length in halfwords in its low 16
        // bits. The length is capped to the bytes after it. Example: header 3 with n = 12 gives
        // min(6, 8) = 6 bytes.
        const size_t len = std::min<size_t>(2 * (h & 0xFFFF), n - 4);
        // The injected error is returned before the bridge sees the request, so a failed write
        // changes no simulated memory.
        if (h2cWriteErrno) {
            errno = h2cWriteErrno;
            return -1;
        }
        Xdma &x = xdma(o.card);
        korusim::VmeReply r = x.bridge->execute(p + 4, len);
        // A late reply arrives before the one of the request after it.
        x.c2h.insert(x.c2h.end(), x.held.begin(), x.held.end());
        x.held.clear();
        x.c2hReplies.insert(x.c2hReplies.end(), x.heldReplies.begin(), x.heldReplies.end());
        x.heldReplies.clear();
        // Only a request that expects a reply uses up one of the late-reply count.
        const bool late = r.expected && xdmaLateReplies > 0;
        std::deque<uint8_t> &to = late ? x.held : x.c2h;
        if (late)
            --xdmaLateReplies;
        if (r.expected) {
            const size_t before = to.size();
            // Records are laid out as little-endian bytes. The byte size of this reply is queued
            // beside it, which is what the one-reply-per-read mode uses.
            for (uint32_t w : replyRecords(r.data, static_cast<uint16_t>(r.status)))
                for (int b = 0; b < 4; ++b)
                    to.push_back((w >> (8 * b)) & 0xFF);
            (late ? x.heldReplies : x.c2hReplies).push_back(to.size() - before);
        }
        return static_cast<ssize_t>(n);
    }
    errno = EINVAL;
    return -1;
}

ssize_t SimDeviceIo::pread(int fd, void *buf, size_t n, off_t off)
{
    auto it = fds_.find(fd);
    // Only 4-byte register accesses are modelled.
    if (it == fds_.end() || n != 4) {
        errno = EINVAL;
        return -1;
    }
    uint32_t v = 0;
    // Control offsets 0 and 4096 and 0x2004 return fixed values and every other control offset
    // reads 0. Unwritten user registers also read 0.
    if (it->second.kind == "xctl")
        v = (off == 0 || off == 4096) ? 0x1FC08000u : off == 0x2004 ? 0xFu : 0u;
    else if (it->second.kind == "xuser")
        v = xdma(it->second.card).user[static_cast<uint32_t>(off)];
    else {
        errno = EINVAL;
        return -1;
    }
    std::memcpy(buf, &v, 4);
    return 4;
}

ssize_t SimDeviceIo::pwrite(int fd, const void *buf, size_t n, off_t off)
{
    auto it = fds_.find(fd);
    // Only user registers are writable. The offset is the map key, truncated to 32 bits.
    if (it == fds_.end() || n != 4 || it->second.kind != "xuser") {
        errno = EINVAL;
        return -1;
    }
    uint32_t v;
    std::memcpy(&v, buf, 4);
    xdma(it->second.card).user[static_cast<uint32_t>(off)] = v;
    return 4;
}

off_t SimDeviceIo::lseek(int, off_t offset, int)
{
    // No file position is kept; the requested offset is returned as is.
    return offset;
}

int SimDeviceIo::ioctl(int fd, unsigned long request, void *arg)
{
    auto it = fds_.find(fd);
    if (it == fds_.end()) {
        errno = EBADF;
        return -1;
    }
    Open &o = it->second;
    // The events node answers only the interrupt wait, failing with the injected errno when it is
    // set. Every other request falls through to the node lookup by path.
    if (o.kind == "events" && request == kIoctlXdmaIrqWait) {
        if (xdmaIrqErrno) {
            errno = xdmaIrqErrno;
            return -1;
        }
        return 0;
    }
    Node &node = nodes_[o.path];
    switch (request) {
    case kIoctlTransact:
    case kIoctlBltAsync: {
        // The record holds addresses as integers. The reply is copied up to its capacity and then
        // up to replyLimit when that is not negative, and a capacity of 0 copies nothing. The
        // status is stored only when its address is nonzero.
        auto *rec = static_cast<TransactRecord *>(arg);
        korusim::VmeReply r =
            node.bridge->execute(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(rec->request)),
                                 static_cast<size_t>(rec->length));
        size_t k = std::min(r.data.size(), static_cast<size_t>(rec->capacity));
        if (replyLimit >= 0)
            k = std::min(k, static_cast<size_t>(replyLimit));
        if (k)
            std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(rec->reply)), r.data.data(), k);
        if (rec->status)
            *reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(rec->status)) = r.status;
        // claimExtra inflates the count the driver reports beyond the bytes actually copied.
        return static_cast<int>(k) + claimExtra;
    }
    case kIoctlCardRegWrite: {
        auto *rec = static_cast<CardRegRecord *>(arg);
        // Writes are both stored and logged in order, so tests can check the final value and the
        // sequence.
        node.regs[rec->reg] = rec->value;
        node.regWrites.emplace_back(rec->reg, rec->value);
        return 0;
    }
    case kIoctlCardRegRead: {
        auto *rec = static_cast<CardRegRecord *>(arg);
        // A register never written reads 0.
        rec->value = node.regs[rec->reg];
        return 0;
    }
    case kIoctlDriverRelease:
    case kIoctlUsbRelease:
        // The buffer is zeroed first, and the text is cut to kDriverTextSize bytes.
        std::memset(arg, 0, kDriverTextSize);
        std::memcpy(arg, releaseText.data(), std::min<size_t>(releaseText.size(), kDriverTextSize));
        return releaseResult;
    case kIoctlCardReset:
        ++resets;
        return 0;
    case kIoctlSlaveReset:
        ++slaveResets;
        return 0;
    case kIoctlIrqWait:
        return irqWaitResult;
    case kIoctlBltWait:
        *static_cast<uint32_t *>(arg) = 0;
        return blockWaitResult;
    default:
        errno = ENOTTY;
        return -1;
    }
}

int SimDeviceIo::stat(const char *path, struct stat *st)
{
    // Only the proc file exists for stat, as a read-only regular file.
    if (std::string(path) == "/proc/j4280" && hasProc_) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0444;
        return 0;
    }
    errno = ENOENT;
    return -1;
}

bool SimDeviceIo::listDir(const char *path, std::vector<DirEntry> &out)
{
    // Any path but "/dev" reports failure; "/dev" returns exactly the entries set with
    // setDevEntries.
    if (std::string(path) != "/dev")
        return false;
    out = devEntries_;
    return true;
}

// ------------------------------------------------------------------ USB

int SimUsbIo::list(std::vector<UsbDeviceInfo> &out)
{
    // Appends one entry per adapter, in vector order, without clearing out. Each entry describes a
    // single interface numbered 0 with valid descriptors.
    for (const Adapter &a : adapters) {
        UsbDeviceInfo i;
        i.descriptorOk = true;
        i.vendor = a.vendor;
        i.product = a.product;
        i.bcdUSB = a.bcdUSB;
        i.configOk = true;
        i.interfaces = 1;
        i.interfaceNumber = 0;
        out.push_back(i);
    }
    return 0;
}

int SimUsbIo::open(int index, void **device)
{
    // The handle points into adapters, so it stays valid only while that vector is not resized.
    if (index < 0 || static_cast<size_t>(index) >= adapters.size())
        return -4;
    *device = &adapters[index];
    return 0;
}

int SimUsbIo::claim(void *device, int)
{
    auto *a = static_cast<Adapter *>(device);
    // Claims and releases are counted apart, so tests can check that every claim was paired with a
    // release.
    ++a->claims;
    a->claimed = true;
    return 0;
}

int SimUsbIo::release(void *device, int)
{
    auto *a = static_cast<Adapter *>(device);
    ++a->releases;
    a->claimed = false;
    return 0;
}

void SimUsbIo::regWrite(Adapter &a, uint32_t area, uint32_t reg, const uint32_t *w, uint32_t n)
{
    // Every word is logged under the key (area << 8) | reg before any handling, including writes
    // that are not stored in regs.
    for (uint32_t i = 0; i < n; ++i)
        a.writes.emplace_back((area << 8) | reg, w[i]);
    // The reset returns before the register store, so register 0xA0 of these areas never holds a
    // value.
    if (area < 7 && reg == 0xA0) {
        // A link reset: nothing in flight survives it.
        a.replyStream.clear();
        a.held.clear();
        return;
    }
    if (area < 7 && reg == 0 && n >= 1) {
        // Word 0 gives the request length in halfwords, capped to the bytes in the words that
        // follow. Those words carry the request bytes.
        const size_t len = std::min<size_t>(2 * (w[0] & 0xFFFF), 4 * (n - 1));
        korusim::VmeReply r = a.bridge->execute(reinterpret_cast<const uint8_t *>(w + 1), len);
        a.replyStream.insert(a.replyStream.end(), a.held.begin(), a.held.end());
        a.held.clear();
        // A mute adapter queues no reply at all. A late reply is held until the next request
        // releases it ahead of that request's reply.
        const bool late = r.expected && !a.mute && a.lateReplies > 0;
        if (late)
            --a.lateReplies;
        if (r.expected && !a.mute)
            for (uint32_t x : replyRecords(r.data, static_cast<uint16_t>(r.status)))
                (late ? a.held : a.replyStream).push_back(x);
        return;
    }
    if (area == 7 && reg == 4) {
        // Only the low byte of each word enters the transmit buffer.
        for (uint32_t i = 0; i < n; ++i)
            a.spiTx.push_back(w[i] & 0xFF);
        return;
    }
    if (area == 7 && reg == 12 && n == 1) {
        const uint32_t c = w[0];
        // A command word with top nibble 6 runs the transmit buffer: byte 0 is the command and
        // bytes 1 to 3 a big-endian address (0 with fewer than 4 bytes). Command 0x20 clears the
        // 4096-byte block holding the address. Command 0x02 stores the bytes after the header from
        // that address on.
        if ((c & 0xF000) == 0x6000 && !a.spiTx.empty()) {
            const std::vector<uint8_t> &t = a.spiTx;
            const uint32_t addr = t.size() >= 4 ? (t[1] << 16) | (t[2] << 8) | t[3] : 0;
            if (t[0] == 0x20)
                for (uint32_t i = 0; i < 4096; ++i)
                    a.flash.erase((addr & ~0xFFFu) + i);
            else if (t[0] == 0x02)
                for (size_t i = 4; i < t.size(); ++i)
                    a.flash[addr + static_cast<uint32_t>(i - 4)] = t[i];
            // The last command and address are kept in registers 0x7FF and 0x7FE for the read-back
            // branch below.
            a.regs[0x7FF] = t[0]; // last command
            a.regs[0x7FE] = addr;
            a.spiTx.clear();
        } else if ((c & 0xF000) == 0x8000) {
            a.spiRx.clear();
            // Top nibble 8 fills the receive buffer with the low 12 bits' count of bytes, read
            // from the last address onward. Unwritten flash reads 0xFF, and every byte is 0x80
            // after command 0x70. Other command words do nothing and are not stored.
            const uint32_t cnt = c & 0xFFF;
            for (uint32_t i = 0; i < cnt; ++i) {
                if (a.regs[0x7FF] == 0x70) {
                    a.spiRx.push_back(0x80);
                } else {
                    auto it = a.flash.find(a.regs[0x7FE] + i);
                    a.spiRx.push_back(it == a.flash.end() ? 0xFF : it->second);
                }
            }
        }
        return;
    }
    // Any other write keeps only its last word.
    if (n >= 1)
        a.regs[(area << 8) | reg] = w[n - 1];
}

int SimUsbIo::bulk(void *device, unsigned char endpoint, unsigned char *data, int length, int *transferred,
                   unsigned)
{
    auto *a = static_cast<Adapter *>(device);
    if (!a->claimed)
        return -1;
    // Endpoint 0x01 takes a request and queues its whole answer for the next in-transfers. Any
    // other endpoint drains that queue. Header layout: reg in bits 0 to 7, count in bits 8 to 27,
    // write flag bit 28, area in bits 29 to 31. Trailing bytes short of a word are ignored.
    if (endpoint == 0x01) {
        if (length < 4)
            return -2;
        std::vector<uint32_t> words(static_cast<size_t>(length) / 4);
        std::memcpy(words.data(), data, words.size() * 4);
        const uint32_t h = words[0];
        const uint32_t reg = h & 0xFF, count = (h >> 8) & 0xFFFFF, area = h >> 29;
        *transferred = length;
        if (h & (1u << 28)) {
            regWrite(*a, area, reg, words.data() + 1, static_cast<uint32_t>(words.size() - 1));
            // A write is answered by one word holding the number of data words written, shifted
            // left by 8.
            in_.push_back(static_cast<uint32_t>(words.size() - 1) << 8);
            return 0;
        }
        uint32_t m = 0;
        if (area < 7 && reg == 4) {
            // Register 4 of areas 0 to 6 drains up to count reply words, but no more than
            // maxReplyWordsPerRead per request, so long replies span several reads.
            while (m < count && m < maxReplyWordsPerRead && !a->replyStream.empty()) {
                in_.push_back(a->replyStream.front());
                a->replyStream.pop_front();
                ++m;
            }
        } else {
            for (; m < count; ++m) {
                uint32_t v;
                // Identification bytes come high first: with 0x0C6280, register 0x40 gives 0x0C,
                // 0x41 gives 0x62 and 0x42 gives 0x80. Serial registers 0x44 to 0x47 also go high
                // byte first. Register 8 repeats the last received byte once the index passes the
                // buffer.
                if (area == 7 && reg >= 0x40 && reg <= 0x42)
                    v = (a->identification >> (8 * (reg - 0x40 == 0 ? 2 : reg - 0x40 == 1 ? 1 : 0))) & 0xFF;
                else if (area == 7 && reg >= 0x44 && reg <= 0x47)
                    v = (a->serial >> (8 * (3 - (reg - 0x44)))) & 0xFF;
                else if (area == 7 && reg == 12)
                    v = 0x10000; // SPI engine idle
                else if (area == 7 && reg == 8)
                    v = a->spiRx.empty() ? 0 : a->spiRx[std::min<size_t>(m, a->spiRx.size() - 1)];
                else
                    v = a->regs[(area << 8) | reg];
                in_.push_back(v);
            }
        }
        // Every read ends with a trailer word holding the number of words delivered, shifted left
        // by 8.
        in_.push_back(m << 8);
        return 0;
    }
    // An empty queue is reported as a timeout with nothing transferred.
    if (in_.empty()) {
        *transferred = 0;
        return kUsbErrorTimeout;
    }
    // Only whole words up to length are taken; the rest stay queued for the next in-transfer.
    size_t words = std::min(static_cast<size_t>(length) / 4, in_.size());
    for (size_t i = 0; i < words; ++i) {
        std::memcpy(data + 4 * i, &in_.front(), 4);
        in_.pop_front();
    }
    *transferred = static_cast<int>(4 * words);
    return 0;
}

} // namespace vmetest
