// Family 16: contexts, login with the encrypted password, logout, crate map
// and system information of the rack supply, and the operations table.
#include "p8080_backend.h"
#include "sys_open.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "crate_crypto.h"
#include "link.h"

namespace koruhv {

namespace {

// Indexed by handle. The link of a handle sits at the same index in gLinks, and both arrays are
// handed to the other backend files through P8080_Contexts and P8080_Links.
CrateContext gContexts[kCrateContexts];
P8080Link gLinks[kCrateContexts];

// Zero means the default port kP8080Port. The value is atomic so the test hook can set it while
// another thread logs in.
std::atomic<uint16_t> gTestPort{0};
// Null means the shipped key kRackPublicKey.
std::atomic<const char *> gTestKey{nullptr};

// The rack supply's public key (2048-bit RSA, SubjectPublicKeyInfo); the
// rack simulator holds its private half, so the shipped library logs in there.
const char kRackPublicKey[] = "-----BEGIN PUBLIC KEY-----\n"
                              "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAr+vx2KXVVbEv59xDi90t\n"
                              "8kdCcxYetIoSXuw21GbelbsMs/gxFJh4i+dgg4/Bi/l5/rdS9Fh4mGPhyPOZT7qy\n"
                              "eEA3dLkthj5lWQjvpmHWveX8ksxreEO3QlpUfjPevxdCi4RXt36LfinKO+5QN2em\n"
                              "FkJ7/Rh7FyCGuHuiwk+wmeC6slmmIkXgu//XRUTD//mxxzmxpdl/k1EDjfA8p1eu\n"
                              "dYqm7DwYimX6MGM90TOMfVejJ7lGczexV22zam0Hprm9DK+QopfS66gK2yobEjUl\n"
                              "yZSG8aU2r3YpBX2QR5nEPAyAmzXVdrvBrkXsccPMZnzsVmLrcAfwonf0CUyOqFLo\n"
                              "5QIDAQAB\n"
                              "-----END PUBLIC KEY-----\n";

// Allocates at least one zeroed element, so a count of zero still gives a non-null block the
// caller frees. With an empty crate (s == 0), every output of the map is a single zeroed element.
template <typename T> T *allocCopy(const T *src, size_t n)
{
    T *p = static_cast<T *>(std::calloc(n ? n : 1, sizeof(T)));
    if (p && n)
        std::memcpy(p, src, n * sizeof(T));
    return p;
}

// Sets the socket to -1 after closing it, so a second call (release after an earlier close) does
// not close the descriptor again.
void closeCommand(CrateContext &ctx)
{
    if (ctx.socket >= 0) {
        Tcp_Close(ctx.socket);
        ctx.socket = -1;
    }
    ctx.carry.reset();
}

// Returns a context to the free state: the connection and system information go first, and inUse
// is cleared last. Every failure path of the login ends here.
void release(int idx)
{
    CrateContext &ctx = gContexts[idx];
    closeCommand(ctx);
    Crate_FreeSystemInfo(ctx);
    ctx.sessionId = 0;
    ctx.inUse = 0;
}

uint16_t port()
{
    return gTestPort.load() ? gTestPort.load() : kP8080Port;
}

// The caller holds the link's opLock. The reply data is one byte of slot count s, then for each
// slot a separator byte and either a single '\0' (empty slot) or model ':' description ':' u32
// serial ':' major byte, minor byte. Models and descriptions come out as s NUL-ended strings laid
// end to end. For example, slots {empty, "A"/"B"} give models "\0A\0" and descriptions "\0B\0".
// Outputs are written only when everything, including the system information refresh, succeeded.
int getCrateMapLocked(int h, uint16_t *slotCount, char **models, char **descriptions,
                      uint32_t **serialNumbers, uint8_t **firmwareMinors, uint8_t **firmwareMajors)
{
    CrateContext &ctx = gContexts[h];
    if (!ctx.inUse || ctx.sessionId == 0)
        return -1;
    RequestBuffer req(ByteOrder::Little);
    if (!P8080_BeginRequest(req, "GETCRATEMAP", ctx.sessionId))
        return -1;
    uint8_t *reply = nullptr;
    size_t len = 0;
    int rc = P8080_Exchange(h, req, &reply, &len);
    if (rc)
        return rc;
    ByteCursor cur(nullptr, 0);
    rc = P8080_CheckReply(reply, len, "GETCRATEMAP", ctx.sessionId, false, &cur);
    std::string modelText, descText;
    std::vector<uint32_t> serials;
    std::vector<uint8_t> minors, majors;
    uint8_t s = 0;
    if (rc == 0) {
        s = cur.u8();
        serials.assign(s, 0);
        minors.assign(s, 0);
        majors.assign(s, 0);
        // A failed read stops the loop. The check after it turns a short map into an error instead
        // of partly filled outputs.
        for (uint8_t i = 0; i < s && cur.ok(); ++i) {
            cur.skip(1); // separator
            std::string_view rest = cur.rest();
            // An empty slot keeps zero numbers and adds an empty string to both texts, so string k
            // still belongs to slot k.
            if (!rest.empty() && rest[0] == '\0') {
                cur.skip(1);
                modelText.push_back('\0');
                descText.push_back('\0');
                continue;
            }
            std::string_view model, desc;
            cur.until(':', &model);
            cur.until(':', &desc);
            uint32_t serial = cur.u32();
            cur.expect(':');
            // The major version comes before the minor one on the wire.
            uint8_t major = cur.u8(), minor = cur.u8();
            modelText.append(model).push_back('\0');
            descText.append(desc).push_back('\0');
            serials[i] = serial;
            majors[i] = major;
            minors[i] = minor;
        }
        if (!cur.ok())
            rc = P8080_ERR_REPLY; // a map shorter than its slot count
    }
    std::free(reply);
    if (rc)
        return rc;
    char *m = allocCopy(modelText.data(), modelText.size());
    char *d = allocCopy(descText.data(), descText.size());
    uint32_t *sn = allocCopy(serials.data(), s);
    uint8_t *mi = allocCopy(minors.data(), s);
    uint8_t *ma = allocCopy(majors.data(), s);
    if (!m || !d || !sn || !mi || !ma) {
        std::free(m), std::free(d), std::free(sn), std::free(mi), std::free(ma);
        return P8080_ERR_MEMORY;
    }
    // The system information is fetched again with each map. If that fetch fails, the map already
    // built is freed and nothing is handed out.
    rc = P8080_GetSysInfo(h);
    if (rc) {
        std::free(m), std::free(d), std::free(sn), std::free(mi), std::free(ma);
        return rc;
    }
    *slotCount = s;
    *models = m;
    *descriptions = d;
    *serialNumbers = sn;
    *firmwareMinors = mi;
    *firmwareMajors = ma;
    return 0;
}

} // namespace

CrateContext *P8080_Contexts()
{
    return gContexts;
}

P8080Link *P8080_Links()
{
    return gLinks;
}

void P8080_SetPortForTest(uint16_t p)
{
    gTestPort = p;
}

void P8080_SetPublicKeyForTest(const char *pem)
{
    gTestKey = pem;
}

const char *P8080_PublicKey()
{
    const char *k = gTestKey.load();
    return k ? k : kRackPublicKey;
}

// Login runs in this order: claim a free context and clear what an earlier use left, connect,
// encrypt the password with the rack key, exchange LOGIN, take the session id, and fetch the crate
// map, which also loads the system information. Only then is the handle given out. A refused user
// or password gives -4, status -13 gives -5, and a missing answer also gives -4 with the cause
// noted.
int P8080_InitSystem(const char *link, const char *address, const char *user, const char *password,
                     int *outHandle)
{
    if (outHandle)
        *outHandle = -1;
    if (!link || std::strcmp(link, "TCP/IP") != 0)
        return KORUHV_ERR_BAD_LINK;
    // A result of kCrateContexts or more means every context is taken.
    const int h = Crate_FirstFreeContext(gContexts);
    if (h >= kCrateContexts)
        return KORUHV_ERR_TABLE_FULL;
    CrateContext &ctx = gContexts[h];
    P8080Link &l = gLinks[h];
    closeCommand(ctx);
    P8080_CloseEventLink(l);
    Crate_FreeSystemInfo(ctx);
    l.outOfStep = false;
    ctx.inUse = 1; // claimed
    ctx.sessionId = 0;
    ctx.order = ByteOrder::Little;
    ctx.status = 0;
    ctx.message[0] = '\0';
    Crate_CopyText(ctx.linkText, sizeof ctx.linkText, link);
    // The store is emptied on each new login, so no item of the previous session survives.
    P8080_ResetSubscriptionStore(h);
    l.itemCount = 0;

    int sock = -1;
    if (!address || Tcp_Connect(address, &sock, port()) != 0) {
        release(h);
        return -1;
    }
    ctx.socket = sock;

    const char *pw = password ? password : "";
    uint8_t *enc = nullptr;
    size_t encLen = 0;
    if (!Crate_EncryptPassword(P8080_PublicKey(), reinterpret_cast<const uint8_t *>(pw), std::strlen(pw),
                               &enc, &encLen)) {
        // The password cannot be carried (too long for the key): refused
        // before anything is sent, as any argument the rack cannot take.
        release(h);
        return P8080_ERR_BAD_ARGUMENT;
    }
    RequestBuffer req(ByteOrder::Little);
    bool built =
        req.text("LOGIN") && req.colon() && req.text(user ? user : "") && req.colon() && req.raw(enc, encLen);
    std::free(enc);
    if (!built) {
        release(h);
        return -1;
    }
    uint8_t *reply = nullptr;
    size_t len = 0;
    int rc = P8080_Exchange(h, req, &reply, &len);
    bool good = rc == 0;
    int16_t status = 0;
    uint32_t session = 0;
    ByteCursor cur(reply, len, ByteOrder::Little);
    if (good) {
        std::string_view kw, message;
        // The reply is "LOGIN" ':' s16 status ':' message ':' u32 session. The session word is
        // read before the cursor is checked, and the check happens at the "!cur.ok() || session ==
        // 0" test below.
        good = cur.until(':', &kw) && kw == "LOGIN";
        status = cur.s16();
        cur.expect(':');
        good = good && cur.ok() && cur.until(':', &message);
        session = cur.u32();
        // P8080_Exchange hands out a reply only when it returns 0, so the reply is freed only on
        // this path.
        std::free(reply);
    }
    if (!good) {
        // No login answer came (silence, a closed connection, bytes that are
        // no answer): the login code, as for a refusal; the cause tells them
        // apart.
        Sys_NoteInitFailure(KORUHV_INIT_NO_ANSWER);
        release(h);
        return -4;
    }
    if (status != 0) {
        // -12 is the rack's refusal of the user or password.
        if (status == -12)
            Sys_NoteInitFailure(KORUHV_INIT_REFUSED);
        release(h);
        // The rack's statuses map as follows: -12 gives -4, -13 gives -5, and any other gives
        // P8080_ERR_REPLY.
        return status == -12 ? -4 : status == -13 ? -5 : P8080_ERR_REPLY;
    }
    if (!cur.ok() || session == 0) {
        release(h); // no session to work with
        return P8080_ERR_REPLY;
    }
    ctx.sessionId = session;
    ctx.index = uint32_t(h);
    // Copying the address can throw on memory shortage. The context is released in that case, as
    // with any other failure.
    try {
        l.deviceAddress = address;
    } catch (...) {
        release(h);
        return -1;
    }
    uint16_t slots = 0;
    char *models = nullptr, *descs = nullptr;
    uint32_t *serials = nullptr;
    uint8_t *minors = nullptr, *majors = nullptr;
    // The guard stays held to the end of the function, so the map fetch and any release after it
    // run under the operation lock.
    std::lock_guard<std::mutex> g(l.opLock);
    rc = getCrateMapLocked(h, &slots, &models, &descs, &serials, &minors, &majors);
    // The map is fetched only to prove the session works and to load the system information. Its
    // contents are dropped.
    std::free(models), std::free(descs), std::free(serials), std::free(minors), std::free(majors);
    if (rc) {
        if (rc == P8080_ERR_RECEIVE)
            Sys_NoteInitFailure(KORUHV_INIT_NO_ANSWER);
        release(h);
        return rc;
    }
    if (outHandle)
        *outHandle = h;
    return 0;
}

// Holds opLock for the whole logout, so no other operation of the context runs meanwhile. The
// reply is "LOGOUT" ':' u32 (read and ignored) s16 status, and a non-zero status gives
// P8080_ERR_LOGOUT.
int P8080_DeinitSystem(const BackendRef &b)
{
    if (b.handle < 0 || b.handle >= kCrateContexts)
        return -1;
    const int h = b.handle;
    CrateContext &ctx = gContexts[h];
    P8080Link &l = gLinks[h];
    std::lock_guard<std::mutex> g(l.opLock);
    if (!ctx.inUse || ctx.sessionId == 0)
        return -1;
    int rc = 0;
    RequestBuffer req(ByteOrder::Little);
    if (!P8080_BeginRequest(req, "LOGOUT", ctx.sessionId)) {
        rc = -1;
    } else {
        uint8_t *reply = nullptr;
        size_t len = 0;
        {
            // The cap lives only inside this block, so the shorter reply wait applies to the
            // LOGOUT exchange alone.
            const CrateReplyCap cap(kLogoutReplyMs);
            rc = P8080_Exchange(h, req, &reply, &len);
        }
        if (rc == 0) {
            ByteCursor cur(reply, len, ByteOrder::Little);
            std::string_view kw;
            if (!cur.until(':', &kw) || kw != "LOGOUT") {
                rc = P8080_ERR_REPLY;
            } else {
                cur.u32();
                int16_t status = cur.s16();
                rc = !cur.ok() ? P8080_ERR_REPLY : status != 0 ? P8080_ERR_LOGOUT : 0;
            }
        }
        std::free(reply);
    }
    // Whatever the logout gave: both connections closed once, the context
    // free, its store empty.
    P8080_CloseEventLink(l);
    l.itemCount = 0;
    release(h);
    P8080_ClearSubscriptionStore(h);
    P8080_ResetSubscriptionStore(h);
    return rc;
}

// Takes the operation lock and then uses the locked form. The login calls that form directly
// because it already holds the lock.
int P8080_GetCrateMap(const BackendRef &b, uint16_t *slotCount, char **models, char **descriptions,
                      uint32_t **serialNumbers, uint8_t **firmwareMinors, uint8_t **firmwareMajors)
{
    if (b.handle < 0 || b.handle >= kCrateContexts)
        return -1;
    std::lock_guard<std::mutex> g(gLinks[b.handle].opLock);
    return getCrateMapLocked(b.handle, slotCount, models, descriptions, serialNumbers, firmwareMinors,
                             firmwareMajors);
}

// Takes no lock itself. It is reached from getCrateMapLocked, under the caller's opLock.
int P8080_GetSysInfo(int h)
{
    if (h < 0 || h >= kCrateContexts)
        return -1;
    CrateContext &ctx = gContexts[h];
    if (!ctx.inUse || ctx.sessionId == 0)
        return -1;
    RequestBuffer req(ByteOrder::Little);
    if (!(P8080_BeginRequest(req, "GETSYSINFO", ctx.sessionId) && req.colon() && req.raw16(0)))
        return -1;
    uint8_t *reply = nullptr;
    size_t len = 0;
    int rc = P8080_Exchange(h, req, &reply, &len);
    if (rc)
        return rc;
    ByteCursor cur(nullptr, 0);
    rc = P8080_CheckReply(reply, len, "GETSYSINFO", ctx.sessionId, false, &cur);
    CrateSystemInfo *info = nullptr;
    if (rc == 0)
        rc = P8080_ParseSystemInfo(cur, &info);
    std::free(reply);
    if (rc)
        return rc;
    // The context's system information is replaced only after the whole reply parsed. Any failure
    // before this leaves the previous information in place.
    Crate_SetSystemInfo(ctx, info);
    return 0;
}

} // namespace koruhv
