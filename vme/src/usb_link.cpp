// USB optical-link adapter through libusb: register areas behind two bulk
// endpoints, discovery by identification and serial number, per-call claim
// and release of the interface, the link reset, and the bridge transaction.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <sched.h>

#include "usb_io.h"
#include "vme_internal.h"

namespace koruvme {

namespace {

// The adapter's USB identifiers.
constexpr uint16_t kVendor = 0x4B56;
constexpr uint16_t kProduct = 0x0016;
constexpr uint32_t kIdentification = 0x0C6280;
constexpr unsigned kTimeoutMs = 1000;
constexpr unsigned char kEpOut = 0x01;
constexpr unsigned char kEpIn = 0x81;
constexpr uint32_t kRequestWords = 16400; // block-write chunk of 61448 bytes plus headers
constexpr uint32_t kReplyWords = 4096;
constexpr uint32_t kReceiveRead = 4094;
constexpr uint32_t kReceiveWords = kReceiveRead + 260;
constexpr int kTimeoutRetries = 5; // repeats of a register read that timed out

// Per-handle adapter state, allocated zeroed with calloc in usb_open and reachable only through
// g_boards[handle].transport, so failed starts false.
struct UsbAdapterState {
    void *device;
    int32_t interface;
    // A request went out and its reply did not come whole in time: a reply
    // that turns up later could not be told from a later request's, so no
    // transaction goes out until the handle is opened again.
    bool failed;
    // Outgoing buffer of usb_reg_write: one header word followed by up to kRequestWords - 1 data
    // words.
    uint32_t request[kRequestWords];
    // Landing area of usb_reg_read; a read of count words needs count + 1 words here, so count may
    // be at most 4095.
    uint32_t reply[kReplyWords];
    // Words that exchange gathers across reads: up to 260 words left from an unfinished record,
    // plus one full read of kReceiveRead words.
    uint32_t receive[kReceiveWords];
};

// The handle must index g_boards; the result is null when no adapter is attached to that entry.
UsbAdapterState *stateOf(int32_t handle)
{
    return static_cast<UsbAdapterState *>(g_boards[handle].transport);
}

// Always makes at least one claim attempt, yielding the CPU before each one, and keeps retrying
// until limitMs has passed; it returns the last claim result.
int claimWithRetry(UsbAdapterState *s, long long limitMs)
{
    const long long start = vme_now_ms();
    int r;
    do {
        sched_yield();
        r = usbIo().claim(s->device, s->interface);
    } while (r != 0 && vme_now_ms() - start < limitMs);
    return r;
}

bool readOne(int32_t handle, uint32_t area, uint32_t reg, uint32_t *v)
{
    return usb_reg_read(handle, area, reg, v, 1) == 1;
}

bool writeOne(int32_t handle, uint32_t area, uint32_t reg, uint32_t v)
{
    return usb_reg_write(handle, area, reg, &v, 1) == 1;
}

// tv_nsec takes us * 1000, so us must stay below 1000000.
void pauseUs(long us)
{
    timespec ts{0, us * 1000};
    nanosleep(&ts, nullptr);
}

// Undoes one discovery attempt in reverse order and clears transport, so later calls see no
// adapter; it leaves the library initialised for the next candidate.
void giveBack(int32_t handle, UsbAdapterState *s)
{
    usbIo().release(s->device, s->interface);
    usbIo().attachKernelDriver(s->device, s->interface);
    usbIo().close(s->device);
    std::free(s);
    g_boards[handle].transport = nullptr;
}

} // namespace

int usb_reg_write(int32_t handle, uint32_t area, uint32_t reg, const uint32_t *words, uint32_t count)
{
    UsbAdapterState *s = stateOf(handle);
    if (!s || area >= 8 || reg >= 256 || count >= 0x100000 || count + 1 > kRequestWords)
        return -1;
    // Header layout: reg in bits 0-7, count in bits 8-27, bit 28 set, area in bits 29-31. For
    // example, area 7, reg 0, count 1 gives 0xF0000100; read headers are the same without bit 28.
    s->request[0] = reg | (count << 8) | (1u << 28) | (area << 29);
    if (count)
        std::memcpy(s->request + 1, words, 4 * count);
    const int len = static_cast<int>(4 + 4 * count);
    int done = 0;
    if (usbIo().bulk(s->device, kEpOut, reinterpret_cast<unsigned char *>(s->request), len, &done,
                     kTimeoutMs) != 0 ||
        done != len)
        return -1;
    uint32_t ack = 0;
    done = 0;
    if (usbIo().bulk(s->device, kEpIn, reinterpret_cast<unsigned char *>(&ack), 4, &done, kTimeoutMs) != 0 ||
        done != 4)
        return -1;
    // The acknowledge word echoes the accepted count in bits 8-27; any other count returns -2 even
    // though the bulk transfers succeeded.
    return ((ack >> 8) & 0xFFFFF) == count ? static_cast<int>(count) : -2;
}

int usb_reg_read(int32_t handle, uint32_t area, uint32_t reg, uint32_t *dest, uint32_t count)
{
    UsbAdapterState *s = stateOf(handle);
    if (!s || area >= 8 || reg >= 256 || count >= 0x100000 || count + 1 > kReplyWords)
        return -1;
    uint32_t header = reg | (count << 8) | (area << 29);
    int done = 0;
    if (usbIo().bulk(s->device, kEpOut, reinterpret_cast<unsigned char *>(&header), 4, &done, kTimeoutMs) !=
            0 ||
        done != 4)
        return -1;
    const int want = static_cast<int>(4 + 4 * count);
    int r;
    int attempts = 0;
    // Only timeouts are retried, up to kTimeoutRetries attempts in all; any other error ends the
    // loop at once.
    do {
        done = 0;
        r = usbIo().bulk(s->device, kEpIn, reinterpret_cast<unsigned char *>(s->reply), want, &done,
                         kTimeoutMs);
    } while (r == kUsbErrorTimeout && ++attempts < kTimeoutRetries);
    // At least one whole word is required, so received - 1 below cannot wrap.
    if (r != 0 || done < 4)
        return -1;
    const uint32_t received = static_cast<uint32_t>(done) / 4;
    // The last received word carries the data count in bits 8-27. It is clamped to the words
    // actually received and to count. For example, 12 bytes received give received 3; a claimed
    // count of 5 becomes 2.
    uint32_t m = (s->reply[received - 1] >> 8) & 0xFFFFF;
    if (m > received - 1)
        m = received - 1;
    if (m > count)
        m = count;
    if (m)
        std::memcpy(dest, s->reply, 4 * m);
    return static_cast<int>(m);
}

int usb_open(int32_t handle)
{
    BoardEntry &e = g_boards[handle];
    // Reopen of an entry that is still attached: the device is reclaimed within one second and a
    // register 12 read is sent, with its result ignored.
    if (UsbAdapterState *s = stateOf(handle)) {
        usbIo().detachKernelDriver(s->device, s->interface);
        if (claimWithRetry(s, 1000) != 0)
            return -5;
        uint32_t v = 0;
        readOne(handle, e.channel, 12, &v);
        return 0;
    }
    if (usbIo().init() < 0)
        return -1;
    std::vector<UsbDeviceInfo> devices;
    if (usbIo().list(devices) < 0) {
        usbIo().exit();
        return -1;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        const UsbDeviceInfo &d = devices[i];
        if (!d.descriptorOk || d.vendor != kVendor || d.product != kProduct || !d.configOk ||
            d.interfaces != 1)
            continue;
        void *dev = nullptr;
        if (usbIo().open(static_cast<int>(i), &dev) != 0 || !dev)
            continue;
        auto *s = static_cast<UsbAdapterState *>(std::calloc(1, sizeof(UsbAdapterState)));
        if (!s) {
            usbIo().close(dev);
            continue;
        }
        s->device = dev;
        s->interface = d.interfaceNumber;
        usbIo().detachKernelDriver(dev, s->interface);
        if (claimWithRetry(s, 2000) != 0) {
            usbIo().close(dev);
            std::free(s);
            continue;
        }
        // Set before the checks below, because readOne finds the state through the handle.
        e.transport = s;
        uint32_t id[3] = {}, sn[4] = {};
        // The identification is built from the low bytes of area-7 registers 0x40 (high byte),
        // 0x41 and 0x42 (low byte).
        bool ok = readOne(handle, 7, 0x42, &id[0]) && readOne(handle, 7, 0x41, &id[1]) &&
                  readOne(handle, 7, 0x40, &id[2]);
        ok = ok && (((id[2] & 0xFF) << 16) | ((id[1] & 0xFF) << 8) | (id[0] & 0xFF)) == kIdentification;
        // The serial number comes from the low bytes of registers 0x44 (high byte) to 0x47 (low
        // byte) and must equal the entry's linkNumber, which selects among several adapters.
        ok = ok && readOne(handle, 7, 0x47, &sn[0]) && readOne(handle, 7, 0x46, &sn[1]) &&
             readOne(handle, 7, 0x45, &sn[2]) && readOne(handle, 7, 0x44, &sn[3]);
        ok = ok && (((sn[3] & 0xFF) << 24) | ((sn[2] & 0xFF) << 16) | ((sn[1] & 0xFF) << 8) |
                    (sn[0] & 0xFF)) == e.linkNumber;
        if (!ok) {
            giveBack(handle, s);
            continue;
        }
        const unsigned major = d.bcdUSB >> 8;
        // Value written depends on the USB major version: 1 for major 1, 4 for major 3, and 2
        // otherwise.
        writeOne(handle, 7, 0, major == 1 ? 1 : major == 3 ? 4 : 2);
        usbIo().freeList();
        // The device list is freed but the library stays initialised until usb_close; board type 7
        // skips the link reset.
        return e.boardType == 7 ? 0 : usb_link_reset(handle);
    }
    usbIo().freeList();
    usbIo().exit();
    return -1;
}

int usb_release(int32_t handle)
{
    UsbAdapterState *s = stateOf(handle);
    if (!s)
        return -1;
    // Only the interface is released; the state stays, so the next usb_open takes the reclaim
    // path.
    return usbIo().release(s->device, s->interface) == 0 ? 0 : -1;
}

int usb_close(int32_t handle)
{
    UsbAdapterState *s = stateOf(handle);
    if (!s)
        return -1;
    usbIo().attachKernelDriver(s->device, s->interface);
    usbIo().close(s->device);
    usbIo().exit();
    std::free(s);
    g_boards[handle].transport = nullptr;
    return 0;
}

int usb_link_reset(int32_t handle)
{
    const uint32_t area = g_boards[handle].channel;
    uint32_t v = 0;
    // The busy bits must clear; a link that stays busy for a second is broken.
    const long long start = vme_now_ms();
    // Polls without pausing until bits 0x30000 of register 12 clear.
    do {
        if (!readOne(handle, area, 12, &v))
            return -1;
        if ((v & 0x30000) == 0)
            break;
        if (vme_now_ms() - start > 1000)
            return -1;
    } while (true);
    // Register 0xA0 and then 0xA4 are written twice, waiting at least 3 ms after the first and 30
    // ms after the second.
    for (int i = 0; i < 2; ++i) {
        if (!writeOne(handle, area, 0xA0, 1))
            return -1;
        vme_sleep_until_us(vme_now_us(), 3001, 1);
        if (!writeOne(handle, area, 0xA4, 1))
            return -1;
        vme_sleep_until_us(vme_now_us(), 30001, 10);
    }
    if (!readOne(handle, area, 12, &v))
        return -1;
    return (v & 0x30100) ? -1 : 0;
}

namespace {

int32_t exchange(int32_t handle, UsbAdapterState *s, const void *request, int32_t length, void *reply,
                 int32_t capacity, uint16_t *status);

} // namespace

int32_t usb_transact(int32_t handle, const void *request, int32_t length, void *reply, int32_t capacity,
                     uint16_t *status)
{
    UsbAdapterState *s = stateOf(handle);
    if (!s || s->failed)
        return kCommError;
    const BoardEntry &e = g_boards[handle];
    const uint32_t area = e.channel;
    uint32_t v = 0;
    if (!readOne(handle, area, 12, &v))
        return kCommError;
    // When bit 0x100 of register 12 is set, the same 0xA0/0xA4 pair is written once, with a 1 ms
    // pause, and the bit must then be clear.
    if (v & 0x100) {
        writeOne(handle, area, 0xA0, 1);
        pauseUs(1000);
        writeOne(handle, area, 0xA4, 1);
        if (!readOne(handle, area, 12, &v) || (v & 0x100))
            return kCommError;
    }
    // Words needed are ceil(length / 4) request words, one link header and one usb_reg_write
    // header. For example, length 61448 needs 15362 + 2 = 15364 words, which is within 16400.
    if (length >= 1 && (static_cast<size_t>(length) + 3) / 4 + 2 > kRequestWords)
        return kCommError;
    const int32_t r = exchange(handle, s, request, length, reply, capacity, status);
    // Any negative result blocks the handle's later transactions.
    if (r < 0)
        s->failed = true;
    return r;
}

namespace {

// Writes the request and collects its reply; any failure leaves the link out
// of step.
int32_t exchange(int32_t handle, UsbAdapterState *s, const void *request, int32_t length, void *reply,
                 int32_t capacity, uint16_t *status)
{
    const BoardEntry &e = g_boards[handle];
    const uint32_t area = e.channel;
    // With length below 1 no request is written and only a reply is collected.
    if (length >= 1) {
        std::vector<uint32_t> words((static_cast<size_t>(length) + 3) / 4 + 1);
        const size_t n = vme_build_link_request(words.data(), request, length, e.boardNumber);
        if (usb_reg_write(handle, area, 0, words.data(), static_cast<uint32_t>(n)) != static_cast<int>(n))
            return kCommError;
    }
    // With no reply room, nothing is read and length is returned.
    if (capacity == 0)
        return length;
    const long long start = vme_now_ms();
    size_t kept = 0;
    size_t delivered = 0;
    auto *out = static_cast<uint8_t *>(reply);
    for (;;) {
        // The read count of 4094 plus its count word fits reply's 4096 words.
        int got = usb_reg_read(handle, area, 4, s->receive + kept, kReceiveRead);
        if (got < 0)
            return kCommError;
        // The one-second limit counts from the start of the reply, not from the last data
        // received, so a slow reply that keeps arriving still times out.
        if (got == 0) {
            if (vme_now_ms() - start > 1000)
                return kTimeout;
            continue;
        }
        const size_t total = kept + static_cast<size_t>(got);
        size_t used = 0;
        int w = vme_walk_records(s->receive, total, &used, out, static_cast<size_t>(capacity), &delivered,
                                 status);
        if (w < 0)
            return kCommError;
        if (w == 1)
            return static_cast<int32_t>(delivered);
        // Words of an unfinished record are moved to the front, so the next read appends after
        // them.
        kept = total - used;
        if (kept)
            std::memmove(s->receive, s->receive + used, 4 * kept);
        // kReceiveWords - kReceiveRead = 260, so a partial record longer than 260 words cannot
        // take another full read.
        if (kept + kReceiveRead > kReceiveWords)
            return kCommError; // a record larger than any valid one
    }
}

} // namespace

} // namespace koruvme
