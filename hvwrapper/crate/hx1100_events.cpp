// Subscriptions and event datagrams of the first-generation crates. The
// crate names each item of a datagram by the id it gave at "SUBSCRIBE"; the
// context's subscription list maps ids back to item names and descriptors.
// The event thread reads the list while the API caller changes it, so both
// hold the context's data lock (never across socket I/O).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crate_events.h"
#include "crate_ops.h"
#include "crate_sysprop_text.h"
#include "hx1100_backend.h"
#include "item_name.h"
#include "slot_store.h"
#include "sys_table.h"

namespace koruhv {

namespace {

// The wait HX1100_GetEventData hands Crate_WaitReadable for each datagram, as gEventWait.ms()
// returns it; HX1100_SetEventTimeoutForTest changes it.
EventWait gEventWait{15000};

// One subscription list per context slot, guarded by that slot's dataLock. Add inserts at the
// front, so when an id or name was added twice, FindById, the datagram loop and RemoveByName each
// reach the newest node first.
std::vector<HX1100SubNode> gLists[kCrateContexts]; // front = most recent

// Only a bounds check, not inUse, so the list functions still work on a slot whose context is
// closed.
bool validHandle(int h)
{
    return h >= 0 && h < kCrateContexts;
}

// Indexes the contexts directly, so every caller checks validHandle first.
std::mutex &lockOf(int h)
{
    return HX1100_Contexts()[h].dataLock;
}

// nullptr for an out-of-range or unused slot; Subscribe and UnSubscribe turn that into
// KORUHV_ERR_NOT_OPEN.
CrateContext *liveContext(int handle)
{
    return validHandle(handle) && HX1100_Contexts()[handle].inUse ? &HX1100_Contexts()[handle] : nullptr;
}

// Add, RemoveByName and the unsubscribe lookup all cut names this way, so a name longer than
// kHX1100ItemNameMax still compares equal to the copy stored for it. A null item counts as empty
// text.
void cutName(char *dst, const char *item)
{
    Crate_CopyText(dst, kHX1100ItemNameMax + 1, item ? item : "");
}

// Only channel and board items have descriptors: the board's own params, or its channel's params
// when the item is a channel. Indexes past info->descriptors are skipped, and names are compared
// on their first 10 characters. nullptr when the info, board or channel is missing.
const ParamDescriptor *lookupDescriptor(const CrateSystemInfo *info, int kind, int board, unsigned channel,
                                        const char *param)
{
    if (!info || (kind != ITEM_CHANNEL && kind != ITEM_BOARD))
        return nullptr;
    const CrateBoardEntry *b = info->findBoard(board);
    if (!b)
        return nullptr;
    const std::vector<uint16_t> *list = &b->params;
    if (kind == ITEM_CHANNEL) {
        if (channel >= b->channels.size())
            return nullptr;
        list = &b->channels[channel].params;
    }
    for (uint16_t idx : *list)
        if (idx < info->descriptors.size() && std::strncmp(info->descriptors[idx].name, param, 10) == 0)
            return &info->descriptors[idx];
    return nullptr;
}

// Copies the four bytes in host order into value; storeWord does the same for a raw word.
void storeFloat(OldEventRecord *rec, float v)
{
    std::memcpy(rec->value, &v, 4);
}

void storeWord(OldEventRecord *rec, uint32_t w)
{
    std::memcpy(rec->value, &w, 4);
}

void storeText(OldEventRecord *rec, std::string_view t)
{
    Crate_CopyText(rec->textValue, sizeof rec->textValue, t);
}

// The value bytes after the length: at most L, and no more than are there.
ByteCursor valueBody(const uint8_t *value, size_t n)
{
    // Skips the 4-byte length and keeps min(length, bytes left). For example, n=10 with length 100
    // gives a 6-byte body. With n below 4 the read fails, and the cursor is empty and starts at
    // value.
    ByteCursor cur(value, n);
    uint32_t len = cur.u32();
    size_t have = cur.remaining();
    size_t body = len < have ? len : have;
    return ByteCursor(value + 4 * (n >= 4), cur.ok() ? body : 0);
}

// Width of an item's value in the datagram, from its kind; 0 when the bytes
// that tell it are missing.
size_t lengthAt(const uint8_t *p, size_t n)
{
    // The big-endian length word only; callers add 4 for the word itself, so bytes 00 00 00 06
    // give a width of 10.
    return n >= 4 ? size_t(Crate_Load32(p, ByteOrder::Big)) : 0;
}

} // namespace

// The name is parsed outside the lock; an unparseable name (negative kind) is kept as a system
// item. The descriptor lookup reads sysInfo, so it waits for the lock. Ids are not checked for
// duplicates. An allocation failure gives false, which Subscribe reports as out of memory.
bool HX1100_SubList_Add(int handle, int32_t id, const char *itemName)
{
    if (!validHandle(handle) || !itemName)
        return false;
    HX1100SubNode node;
    node.id = id;
    cutName(node.itemName, itemName);
    int16_t board = 0;
    uint16_t channel = 0;
    char param[256] = {};
    int kind = ParseItemName(itemName, &board, &channel, param, sizeof param);
    node.kind = int16_t(kind < 0 ? ITEM_SYSTEM : kind);
    std::lock_guard<std::mutex> g(lockOf(handle));
    if (const ParamDescriptor *d =
            lookupDescriptor(HX1100_Contexts()[handle].sysInfo, kind, board, channel, param))
        node.descriptor = *d;
    try {
        gLists[handle].insert(gLists[handle].begin(), node);
    } catch (...) {
        return false;
    }
    return true;
}

// Copies the node out while the lock is held, so the caller never keeps a pointer into a vector
// another thread may change. out may be null to test presence alone.
bool HX1100_SubList_FindById(int handle, int32_t id, HX1100SubNode *out)
{
    if (!validHandle(handle))
        return false;
    std::lock_guard<std::mutex> g(lockOf(handle));
    for (const HX1100SubNode &n : gLists[handle])
        if (n.id == id) {
            if (out)
                *out = n;
            return true;
        }
    return false;
}

// Removes only the first match, the newest node with that name; older nodes with the same name
// stay.
void HX1100_SubList_RemoveByName(int handle, const char *itemName)
{
    if (!validHandle(handle) || !itemName)
        return;
    char key[kHX1100ItemNameMax + 1];
    cutName(key, itemName);
    std::lock_guard<std::mutex> g(lockOf(handle));
    auto &l = gLists[handle];
    for (auto it = l.begin(); it != l.end(); ++it)
        if (std::strcmp(it->itemName, key) == 0) {
            l.erase(it);
            return;
        }
}

// shrink_to_fit gives the vector's memory back as well as emptying it.
void HX1100_SubList_Clear(int handle)
{
    if (!validHandle(handle))
        return;
    std::lock_guard<std::mutex> g(lockOf(handle));
    gLists[handle].clear();
    gLists[handle].shrink_to_fit();
}

size_t HX1100_SubList_Size(int handle)
{
    if (!validHandle(handle))
        return 0;
    std::lock_guard<std::mutex> g(lockOf(handle));
    return gLists[handle].size();
}

// Each item name is mapped to the newest id under that name, or -2 when none matches. The lock is
// taken per item inside the callback, not across the whole encode.
int Crate_EncodeUnsubscribeList(int handle, unsigned count, const char *items, uint8_t **out, size_t *len)
{
    *out = nullptr;
    *len = 0;
    if (!validHandle(handle))
        return -1;
    return Crate_EncodeIdList(
        count, items,
        [&](const char *item) {
            char key[kHX1100ItemNameMax + 1];
            cutName(key, item);
            int32_t id = -2;
            std::lock_guard<std::mutex> g(lockOf(handle));
            for (const HX1100SubNode &n : gLists[handle])
                if (std::strcmp(n.itemName, key) == 0) {
                    id = n.id;
                    break;
                }
            return uint32_t(id);
        },
        out, len);
}

// -1 only when the descriptor has no name; the datagram loop then stores the raw value. The value
// is a length word followed by a 32-bit word. A value too short for both returns 0 and stores
// nothing. Rules other than float and word also store nothing.
int HX1100_DecodeParamEvent(const uint8_t *value, size_t n, const ParamDescriptor &d, OldEventRecord *rec)
{
    rec->type = 0;
    if (!d.name[0])
        return -1;
    ByteCursor cur(value, n);
    cur.u32(); // length
    uint32_t w = cur.u32();
    if (!cur.ok())
        return 0;
    // Status words, of a channel or a board, are stored as the crate sent
    // them: a board's status changes reach the caller through events too.
    const ItemRule rule = d.type == PARAM_BDSTATUS ? RULE_WORD : Crate_NumberRule(d, true);
    if (rule == RULE_FLOAT)
        storeFloat(rec, Crate_RawToValue(d, w));
    else if (rule == RULE_WORD)
        storeWord(rec, w);
    return 0;
}

// The property is the text after the item name's last dot. The extra byte in name ends it even
// when itemName is full. An unknown property leaves the value as calloc zeroed it.
void HX1100_DecodeSysPropEvent(const uint8_t *value, size_t n, OldEventRecord *rec)
{
    rec->type = 0;
    char name[sizeof rec->itemName + 1] = {};
    std::memcpy(name, rec->itemName, sizeof rec->itemName);
    const char *dot = std::strrchr(name, '.');
    const PropertyRow *r = Crate_FindProperty(CRATE_GEN_FIRST, dot ? dot + 1 : name);
    if (!r)
        return;
    ByteCursor cur = valueBody(value, n);
    switch (r->index) {
    case 0:
        storeText(rec, cur.rest());
        break;
    // Text before the first comma; "ab,cd" keeps "ab".
    case 7: {
        std::string_view t = CrateText_Data(cur);
        storeText(rec, t.substr(0, t.find(',')));
        break;
    }
    // Text after the first comma ("ab,cd" gives "cd"), or empty when there is no comma.
    case 23: {
        std::string_view t = CrateText_Data(cur);
        size_t comma = t.find(',');
        storeText(rec, comma == std::string_view::npos ? std::string_view() : t.substr(comma + 1));
        break;
    }
    case 8:
    case 18:
    case 19:
    case 20:
    case 21:
    case 25:
    case 26:
        storeText(rec, CrateText_Data(cur));
        break;
    case 9:
    case 12:
    // One signed byte, widened into two bytes of value.
    case 16: {
        int16_t v = cur.s8();
        if (cur.ok())
            std::memcpy(rec->value, &v, 2);
        break;
    }
    case 10:
    case 11:
    case 22:
    case 24: {
        uint32_t v = cur.u32();
        if (cur.ok())
            storeWord(rec, v);
        break;
    }
    case 14:
    case 17: {
        std::string t = CrateText_Decimals(cur, r->index == 14 ? 5 : 2);
        if (cur.ok())
            storeText(rec, t);
        break;
    }
    case 15:
        storeText(rec, CrateText_FanGroups(cur));
        break;
    default:
        break;
    }
}

// Stores the word after the length, or 0 when the value is short. Type 2 marks a name containing
// "KeepAlive", matching kMessageTypes[0]; every other name gets type 1.
void HX1100_DecodeSpecialEvent(const uint8_t *value, size_t n, OldEventRecord *rec)
{
    ByteCursor cur = valueBody(value, n);
    uint32_t w = cur.u32();
    storeWord(rec, cur.ok() ? w : 0);
    char name[sizeof rec->itemName + 1] = {};
    std::memcpy(name, rec->itemName, sizeof rec->itemName);
    rec->type = std::strstr(name, "KeepAlive") ? 2 : 1;
}

// A datagram starts with "KORU". Bytes 4 and 5 equal to 1 and 0 mean one item at offset 6.
// Otherwise offset 6 holds the big-endian total length, which must equal n, offset 8 holds the
// item count, and items start at 10. Any refusal returns KORUHV_ERR_EVENT_TIMEOUT with no records.
int HX1100_DecodeDatagram(int handle, const uint8_t *dgram, size_t n, OldEventRecord **events, int *count)
{
    *events = nullptr;
    *count = 0;
    if (!validHandle(handle) || n <= 7 || std::memcmp(dgram, "KORU", 4) != 0)
        return KORUHV_ERR_EVENT_TIMEOUT;
    const bool single = dgram[4] == 1 && dgram[5] == 0;
    size_t pos = 6;
    unsigned items = 1;
    if (!single) {
        if (n < 10 || Crate_Load16(dgram + 6, ByteOrder::Big) != n)
            return KORUHV_ERR_EVENT_TIMEOUT;
        items = Crate_Load16(dgram + 8, ByteOrder::Big);
        pos = 10;
    }
    constexpr size_t kItemHeader = 14;
    // A count the datagram cannot hold is refused before anything is
    // allocated for it: no datagram costs more than its items' records.
    if (items > (n - pos) / kItemHeader)
        return KORUHV_ERR_EVENT_TIMEOUT;
    // calloc zeroes every record, and a count of 0 still gets one; decoders that store nothing
    // leave zeros.
    auto *rec = static_cast<OldEventRecord *>(std::calloc(items ? items : 1, sizeof(OldEventRecord)));
    if (!rec)
        return KORUHV_ERR_NO_MEMORY;
    unsigned made = 0;
    // Held across the whole loop because node points into gLists[handle].
    std::lock_guard<std::mutex> g(lockOf(handle));
    for (unsigned i = 0; i < items; ++i) {
        // An item cut by the datagram's end refuses the whole datagram, as a
        // wrong total length does: the count promised more than came.
        if (n - pos < kItemHeader) {
            std::free(rec);
            return KORUHV_ERR_EVENT_TIMEOUT;
        }
        const uint8_t *it = dgram + pos;
        const uint8_t textFlag = it[0];
        const int32_t id = int32_t(Crate_Load32(it + 10, ByteOrder::Big));
        const HX1100SubNode *node = nullptr;
        for (const HX1100SubNode &s : gLists[handle])
            if (s.id == id) {
                node = &s;
                break;
            }
        // An id missing from the list, or a second header byte other than 1, refuses the whole
        // datagram.
        if (it[1] != 1 || !node) {
            std::free(rec);
            return KORUHV_ERR_EVENT_TIMEOUT;
        }
        const uint8_t *value = it + kItemHeader;
        const size_t avail = n - pos - kItemHeader;
        size_t width = 8;
        const bool undecodable =
            (node->kind == ITEM_CHANNEL || node->kind == ITEM_BOARD) && !node->descriptor.name[0];
        if (node->kind == ITEM_SYSTEM || node->kind == ITEM_KEEPALIVE || (undecodable && textFlag))
            width = avail >= 4 ? 4 + lengthAt(value, avail) : 5;
        if (width > avail) {
            std::free(rec);
            return KORUHV_ERR_EVENT_TIMEOUT; // the value runs past the datagram's end
        }
        // made equals i here, since every failure returns before this point.
        OldEventRecord &r = rec[made];
        Crate_CopyText(r.itemName, sizeof r.itemName, node->itemName);
        switch (node->kind) {
        case ITEM_CHANNEL:
        case ITEM_BOARD:
            // The fallback runs only when the descriptor has no name. That is the same case the
            // width choice above made for text, so the raw word at value+4 lies within the 8
            // bytes.
            if (HX1100_DecodeParamEvent(value, width, node->descriptor, &r) != 0) {
                if (textFlag)
                    storeText(&r, valueBody(value, width).rest());
                else
                    storeWord(&r, Crate_Load32(value + 4, ByteOrder::Big));
            }
            break;
        case ITEM_SYSTEM:
            HX1100_DecodeSysPropEvent(value, width, &r);
            break;
        default:
            HX1100_DecodeSpecialEvent(value, width, &r);
            break;
        }
        ++made;
        pos += kItemHeader + width;
    }
    *events = rec;
    *count = int(made);
    return 0;
}

namespace {

// Backend handle of the open first-generation system at that address; -1.
int handleForSender(const char *peer)
{
    // The first open slot of family 0 whose route address matches the sender; read under the names
    // lock.
    int h = -1;
    Sys_LockNames();
    for (int i = 0; i < kMaxSystems && h < 0; ++i) {
        SystemSlot *s = Sys_Slot(i);
        if (s->open.load() && s->family == 0 && std::strcmp(s->routeAddress, peer) == 0)
            h = s->backendHandle;
    }
    Sys_UnlockNames();
    return h;
}

} // namespace

void HX1100_SetEventTimeoutForTest(int ms)
{
    gEventWait.setForTest(ms);
}

// A timeout returns KORUHV_ERR_EVENT_TIMEOUT and a wait error returns 1. The buffer is per thread,
// so concurrent callers never share it. MSG_DONTWAIT is used because the wait already reported
// data. A datagram that is not IPv4, or comes from an address no open system uses, is dropped as a
// timeout.
int HX1100_GetEventData(int socket, OldEventRecord **events, int *count)
{
    *events = nullptr;
    *count = 0;
    const int r = Crate_WaitReadable(socket, gEventWait.ms());
    if (r == 0)
        return KORUHV_ERR_EVENT_TIMEOUT;
    if (r < 0)
        return 1;
    static thread_local uint8_t buf[kHX1100MaxDatagram];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n =
        ::recvfrom(socket, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (n <= 27)
        return 1;
    char peer[INET_ADDRSTRLEN] = {};
    if (from.sin_family != AF_INET || !inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer))
        return KORUHV_ERR_EVENT_TIMEOUT;
    int h = handleForSender(peer);
    if (h < 0)
        return KORUHV_ERR_EVENT_TIMEOUT;
    return HX1100_DecodeDatagram(h, buf, size_t(n), events, count);
}

int HX1100_Subscribe(const BackendRef &b, short port, uint16_t count, const char *items, char *results)
{
    CrateContext *ctx = liveContext(b.handle);
    if (!ctx)
        return KORUHV_ERR_NOT_OPEN;
    uint8_t *list = nullptr;
    size_t listLen = 0;
    if (Crate_EncodeSubscribeList(count, items, ByteOrder::Big, &list, &listLen) != 0)
        return CRATE_ERR_PARAM_NOT_FOUND; // 22: the list cannot be encoded
    CrateReply reply;
    int rc = Crate_SendItemList(*ctx, "SUBSCRIBE", port, count, list, listLen, &reply);
    if (rc)
        return rc;
    ByteCursor cur(nullptr, 0);
    // A reply without count ids marks every result 255 and adds nothing.
    if (!Crate_ReplyIds(reply, count, &cur)) {
        if (results)
            std::memset(results, 255, count);
        return Crate_Malformed(*ctx);
    }
    std::string work(items);
    char *cursor = nullptr;
    char *name = NextToken(work.data(), ":", &cursor);
    // Item names split on ':' are paired with the reply ids in order. Ids -2, -1 and -3 become
    // results 254, 255 and 253 and are not added; any other id is added with result 0. A failed
    // Add stops the loop, and the items added before it stay listed.
    for (uint16_t i = 0; i < count; ++i, name = NextToken(nullptr, ":", &cursor)) {
        int32_t id = int32_t(cur.u32());
        uint8_t res = 0;
        if (id == -2)
            res = 254;
        else if (id == -1)
            res = 255;
        else if (id == -3)
            res = 253;
        else if (!HX1100_SubList_Add(b.handle, id, name ? name : ""))
            return Crate_SetError(*ctx, CRATE_ERR_NO_MEMORY, kTextNoMemoryTransport);
        if (results)
            results[i] = char(res);
    }
    ctx->status = 0;
    return 0;
}

int HX1100_UnSubscribe(const BackendRef &b, short port, uint16_t count, const char *items, char *results)
{
    CrateContext *ctx = liveContext(b.handle);
    if (!ctx)
        return KORUHV_ERR_NOT_OPEN;
    uint8_t *ids = nullptr;
    size_t idsLen = 0;
    if (Crate_EncodeUnsubscribeList(b.handle, count, items, &ids, &idsLen) != 0)
        return CRATE_ERR_PARAM_NOT_FOUND;
    const int rc = Crate_SendUnsubscribe(*ctx, "UNSUBSCRIBE", port, count, ids, idsLen, nullptr);
    if (rc)
        return rc;
    // The list forgets the items the crate took; a result for each of them.
    std::string work(items);
    char *cursor = nullptr;
    uint16_t i = 0;
    for (char *tok = NextToken(work.data(), ":", &cursor); tok && i < count;
         tok = NextToken(nullptr, ":", &cursor), ++i) {
        HX1100_SubList_RemoveByName(b.handle, tok);
        if (results)
            results[i] = 0;
    }
    return 0;
}

} // namespace koruhv
