/*
 * Implements the "$CMD" dialect: it turns address text into link parameters, writes request lines
 * of the form "$CMD:MON|SET,[CH:n,]PAR:<mnemonic><value part>" ended by CR LF, and reads replies
 * of the form "#CMD:OK,<x>:<value>". The module address is always -1, because this dialect names
 * no module. Monitors take their value from Cmd_ParseReply, while a set is judged by Cmd_SetResult
 * against the exact "#CMD:OK". Cmd_RequestLine wraps Cmd_BuildRequest in the instance-taking
 * signature that Text_BuildRequest expects.
 */
#include "modules/cmd_dialect.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modules/text_engine.h"
#include "modules/text_wire.h"

namespace koruhv {

// The address fields are split on '_'. The first field must be non-empty and at most 99
// characters, and every later field at most 39. TCP keeps only the first field. On serial,
// "COM3_19200" gives port COM3, baud 19200, data bits 8, stop bits 0 and parity 0.
int Cmd_ParseAddress(const TextFamily &, const char *link, const char *address, LinkParams *out)
{
    const std::vector<std::string> f = SplitText(address, '_');
    if (f.empty() || f[0].empty() || f[0].size() > 99)
        return -1;
    for (size_t i = 1; i < f.size(); ++i)
        if (f[i].size() > 39)
            return -1;
    auto num = [&](size_t i, int def) { return i < f.size() ? ParseIntText(f[i].c_str()) : def; };
    out->moduleAddress = -1;
    if (std::strcmp(link, "TCP/IP") == 0) {
        out->kind = TEXT_LINK_TCP;
        out->ip = f[0];
    } else {
        out->kind = TEXT_LINK_SERIAL;
        out->port = f[0];
        out->baud = num(1, 9600);
        out->dataBits = num(2, 8);
        out->stopBits = num(3, 0);
        out->parity = num(4, 0);
        out->flow = 0;
    }
    return 0;
}

int Cmd_BuildRequest(RequestKind kind, int channel, const char *mnemonic, const char *valuePart, char *out,
                     size_t cap)
{
    // Info requests and a null mnemonic are refused.
    if (!mnemonic || kind == REQ_INFO)
        return -1;
    char ch[24] = "";
    if (channel >= 0)
        std::snprintf(ch, sizeof ch, "CH:%d,", channel);
    // For example, SET on channel 2 with PAR VSET and value part ",VAL:100.0" gives
    // "$CMD:SET,CH:2,PAR:VSET,VAL:100.0\r\n"; a negative channel leaves out the CH field.
    const int n = std::snprintf(out, cap, "$CMD:%s,%sPAR:%s%s\r\n", kind == REQ_MONITOR ? "MON" : "SET", ch,
                                mnemonic, valuePart ? valuePart : "");
    // A truncated or failed snprintf returns -1, so a partial line is never reported as built.
    return n > 0 && static_cast<size_t>(n) < cap ? 0 : -1;
}

// "#CMD:OK,VAL:12" yields "12": whatever follows the first colon of the second field is the value.
int Cmd_ParseReply(const TextInstance &, const char *, const char *line, char *value, size_t cap)
{
    // The value is cleared first, so every failure path leaves an empty string.
    if (value && cap)
        value[0] = '\0';
    // Without "OK", the error token of the reply decides the result.
    if (!std::strstr(line, "OK"))
        return Text_ErrorToken(line);
    const std::vector<std::string> f = SplitText(line, ',');
    // The first field must be exactly 7 characters ending in ":OK". A bare "#CMD:OK" has one field
    // and fails here.
    if (f.size() < 2 || f[0].size() != 7 || f[1].size() <= 4)
        return -1;
    const size_t head = f[0].find(':');
    if (head == std::string::npos || f[0].substr(head + 1) != "OK")
        return -1;
    const size_t at = f[1].find(':');
    if (at == std::string::npos || !value)
        return -1;
    const std::string v = f[1].substr(at + 1);
    // The value and its terminator must fit in cap.
    if (v.size() + 1 > cap)
        return -1;
    std::memcpy(value, v.c_str(), v.size() + 1);
    return 0;
}

int Cmd_SetResult(const TextInstance &, const char *line)
{
    return Text_StrictSetResult(line, "#CMD:OK");
}

int Cmd_RequestLine(const TextInstance &, RequestKind kind, int channel, const char *mnemonic,
                    const char *valuePart, char *out, size_t cap)
{
    return Cmd_BuildRequest(kind, channel, mnemonic, valuePart, out, cap);
}

} // namespace koruhv
