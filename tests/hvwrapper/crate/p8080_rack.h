// A scripted rack on loopback TCP for the tests of family 16: its command
// connection (login with a key pair made here, the rack's system
// information, canned replies per keyword) and the open through the API.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "KORUHVWrapper.h"
#include "crate/p8080_backend.h"
#include "framed_server.h"

namespace p8080test {

using testdev::le16;
using testdev::le32;
using namespace koruhv;

// Every reply after login echoes this session word; in the LOGIN reply it comes after the status,
// in reply() before it.
inline constexpr uint32_t kSession = 0x0A0B0C0D;

// A 2048-bit key pair made once for the whole test program.
struct KeyPair {
    EVP_PKEY *key = nullptr;
    std::string publicPem;
    KeyPair()
    {
        // The public half is written as PEM into a memory BIO and copied out before BIO_free,
        // because p points into the BIO's own buffer.
        key = EVP_RSA_gen(2048);
        BIO *b = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(b, key);
        char *p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        publicPem.assign(p, size_t(n));
        BIO_free(b);
    }
    ~KeyPair() { EVP_PKEY_free(key); }
    std::string decrypt(const std::string &c) const
    {
        // Two passes: the first call, with a null output, gives an upper bound for n, and the
        // second fills out and sets the real length. On failure, "<undecryptable>" never equals
        // the password, so that login gets -12.
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        size_t n = 0;
        const auto *in = reinterpret_cast<const uint8_t *>(c.data());
        EVP_PKEY_decrypt(ctx, nullptr, &n, in, c.size());
        std::string out(n, '\0');
        if (EVP_PKEY_decrypt(ctx, reinterpret_cast<uint8_t *>(out.data()), &n, in, c.size()) <= 0)
            out = "<undecryptable>";
        else
            out.resize(n);
        EVP_PKEY_CTX_free(ctx);
        return out;
    }
};

inline const KeyPair &keys()
{
    // A function-local static is built on the first call and lives until exit, so the 2048-bit
    // generation happens only once per test program.
    static KeyPair k;
    return k;
}

inline std::string descNumeric(const std::string &name, int8_t type, bool writable, bool isSigned,
                               int32_t min, int32_t max, uint32_t decimals, uint32_t factor)
{
    // Brace-initialising std::string from three chars makes three raw bytes, not a count-and-fill.
    // min and max go as two's complement: -1000 becomes le32(0xFFFFFC18).
    return name + ":" + std::string{char(type), char(writable), char(isSigned)} + le32(uint32_t(min)) +
           le32(uint32_t(max)) + le32(decimals) + le32(factor) + std::string(1, '\x05') + le16(3);
}

inline std::string descOnOff(const std::string &name)
{
    // {1, 1, 0} is three bytes, like the three flag bytes of descNumeric, followed by the two
    // state labels.
    return name + ":" + std::string{1, 1, 0} + "On:Off:";
}

// Descriptors: 0 VSet (numeric, signed, decimals 1, factor 10), 1 Pw,
// 2 Temp (system s16, decimals 1, factor 10), 3 Label (system text),
// 4 VStep (numeric, decimals 0, factor 5), 5 BdStatWord (board word, a name
// of a list cell's full ten characters). Boards:
// 3 with two channels {0,1,4} each and board parameters Temp and BdStatWord;
// 150 with Temp and Label.
inline std::string rackSysInfo()
{
    // The leading count of 6 must match the six descriptors appended below.
    std::string d = le16(6) + ":";
    d += descNumeric("VSet", 0, true, true, -1000, 1000, 1, 10);
    d += descOnOff("Pw");
    d += descNumeric("Temp", 4, false, false, 0, 1000, 1, 10);
    d += descNumeric("Label", 0, true, false, 0, 0, 0, 0);
    d += descNumeric("VStep", 0, true, false, 0, 1000, 0, 5);
    d += descNumeric("BdStatWord", 3, true, false, 0, 0, 0, 0);
    d += ":" + le16(2) + ":";
    d += std::string{3, 0} + std::string{0, 6};
    d += ":" + le16(2) + le16(0) + ":";
    d += le16(2) + le16(2) + le16(5) + ":";     // board 3: Temp, BdStatWord
    d += le16(3) + le16(0) + le16(1) + le16(4); // channel 0
    d += le16(3) + le16(0) + le16(1) + le16(4); // channel 1
    d += le16(2) + le16(2) + le16(3) + ":";     // board 150: Temp, Label
    return d;
}

inline std::string keywordOf(const std::string &req)
{
    // The keyword is the text before the first ':', or the whole request when there is none.
    size_t c = req.find(':');
    return c == std::string::npos ? req : req.substr(0, c);
}

inline std::string reply(const std::string &kw, int16_t status, const std::string &data = "")
{
    // The status travels as its 16-bit two's complement, so -3 is sent as 0xFFFD.
    return kw + ":" + le32(kSession) + le16(uint16_t(status)) + ":msg:" + data;
}

struct Rack {
    std::map<std::string, std::string> data;
    std::map<std::string, int16_t> status;
    // Given at login only when the decrypted password matches.
    int16_t loginStatus = 0;
    std::string password = "secret";
    std::string seenPassword;
    // The port announced in the ENABLEMSG reply.
    uint16_t eventPort = 0;
    std::set<std::string> silent; /* keywords left unanswered */
    testdev::FramedServer server;
    explicit Rack(const char *addr)
        : server(addr, true, [this](const std::string &req) -> std::optional<std::string> {
              std::string kw = keywordOf(req);
              if (kw == "LOGIN") {
                  // Starting at 6 skips "LOGIN:", so this is the separator before the ciphertext;
                  // for "LOGIN:admin:X", second is 11 and X is decrypted.
                  size_t second = req.find(':', 6);
                  seenPassword = keys().decrypt(req.substr(second + 1));
                  int16_t st = seenPassword == password ? loginStatus : int16_t(-12);
                  return kw + ":" + le16(uint16_t(st)) + ":msg:" + le32(kSession);
              }
              if (kw == "KILL" || kw == "KEEPALIVE" || kw == "GLOBALON" || silent.count(kw))
                  return std::nullopt;
              // count() is checked before operator[], so a missing keyword gives 0 and inserts no
              // entry.
              int16_t st = status.count(kw) ? status[kw] : 0;
              if (kw == "GETSYSINFO")
                  return reply(kw, st, data.count(kw) ? data[kw] : rackSysInfo());
              if (kw == "GETCRATEMAP")
                  return reply(kw, st,
                               std::string(1, '\x03') + ":" + "M1:D1:" + le32(77) + ":" + std::string{2, 5} +
                                   ":" + std::string(1, '\0') + ":" + "RC:Ctl:" + le32(1) + ":" +
                                   std::string{1, 0});
              if (kw == "GETSYSCOMP")
                  return reply(kw, st, le16(1) + ":" + le16(3) + ":" + le32(2) + le32(0) + le32(0));
              if (kw == "ENABLEMSG")
                  return reply(kw, st, le16(eventPort) + ":" + data[kw]);
              return reply(kw, st, data.count(kw) ? data[kw] : "");
          })
    {
        // The port is only known once the server exists; the destructor resets both hooks, so
        // every handle must be closed first.
        P8080_SetPortForTest(server.port());
        P8080_SetPublicKeyForTest(keys().publicPem.c_str());
    }
    ~Rack()
    {
        P8080_SetPortForTest(0);
        P8080_SetPublicKeyForTest(nullptr);
    }
};

inline int open(const char *addr, const char *pw = "secret")
{
    int h = -1;
    int rc = KORUHV_InitSystem(16, 0, const_cast<char *>(addr), "admin", pw, &h);
    // A failed open gives the negated code, so callers check for a non-negative handle.
    return rc == 0 ? h : -rc;
}

} // namespace p8080test
