/*
 * Implements the TRIXHV text grammar for the engine: address parsing for serial or TCP links,
 * request lines of the form $CMD:verb,CH:n,PAR:name,VAL:x ended by CR LF, reply and set-result
 * checks, and parsing of description records. Trixhv_BuildRequest looks up the row by mnemonic and
 * hands it, with the value, to Trixhv_FormatValue. Trixhv_ParseInfo and Trixhv_UnitCode turn an
 * INFO answer into a TrixhvDescription for discovery.
 */
#include "modules/trixhv_dialect.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link.h"
#include "modules/text_engine.h"
#include "modules/text_wire.h"

namespace koruhv {

namespace {

constexpr size_t kFieldMax = 63; // port names, IP texts, on/off texts

// A value text may not carry the protocol's separators.
bool sendableText(const char *s, size_t cap)
{
    const size_t n = strnlen(s, cap);
    // n < cap rejects a text with no terminator within cap bytes.
    return n < cap && std::strpbrk(s, ",:;\r\n") == nullptr;
}

} // namespace

int Trixhv_ParseAddress(const TextFamily &, const char *link, const char *address, LinkParams *out)
{
    // A serial address such as "ttyS0_19200_8_1_0_2" gives port, baud, data bits, stop bits,
    // parity and module address, and missing fields take the defaults below.
    const std::vector<std::string> f = SplitText(address, '_');
    // SplitText always yields at least one field, so f[0] exists, but an empty first field fails.
    if (f[0].empty())
        return -1;
    for (const std::string &field : f)
        if (field.size() > kFieldMax)
            return -1;
    auto num = [&](size_t i, int def) { return i < f.size() ? ParseIntText(f[i].c_str()) : def; };
    // Over TCP only the first field, the IP text, is used; the other fields are only
    // length-checked.
    if (std::strcmp(link, "TCP/IP") == 0) {
        out->kind = TEXT_LINK_TCP;
        out->ip = f[0];
        out->moduleAddress = -1;
        return 0;
    }
    out->kind = TEXT_LINK_SERIAL;
    out->port = f[0];
    out->baud = num(1, 9600);
    out->dataBits = num(2, 8);
    out->stopBits = num(3, 0);
    out->parity = num(4, 0);
    out->flow = 0;
    // -1 means no module address, so requests carry no $BD: prefix.
    out->moduleAddress = num(5, -1);
    return 0;
}

// Builds the ",VAL:..." suffix of a set. For types without a value, out stays empty and the result
// is true.
bool Trixhv_FormatValue(const ParamRow &row, const void *value, char *out, size_t cap)
{
    out[0] = '\0';
    int32_t i = 0;
    // A text value is not read as a number, since it may be shorter than 4 bytes.
    if (row.type() != PT_TEXT)
        std::memcpy(&i, value, sizeof i);
    int n;
    switch (row.type()) {
    case PT_NUMERIC: {
        float v;
        std::memcpy(&v, value, sizeof v);
        char num[64];
        // Width is integer digits plus decimals: textDigits 3 and textDecimals 2 give width 5, so
        // 5.5 goes out as 05.50.
        if (!FormatFixed(v, row.textDigits + row.textDecimals, row.textDecimals, num, sizeof num))
            return false;
        CommaToDot(num);
        n = std::snprintf(out, cap, ",VAL:%s", num);
        break;
    }
    case PT_ONOFF:
        n = std::snprintf(out, cap, ",VAL:%s", i ? row.onWord : row.offWord);
        break;
    case PT_CHSTATUS:
    case PT_BDSTATUS:
        // Status words go out zero-padded to five digits: 12 becomes 00012.
        n = std::snprintf(out, cap, ",VAL:%05d", static_cast<int>(i));
        break;
    case PT_TEXT: {
        const char *text = static_cast<const char *>(value);
        if (!sendableText(text, 900))
            return false;
        n = std::snprintf(out, cap, ",VAL:%s", text);
        break;
    }
    default:
        return true;
    }
    // Output cut short by cap counts as failure.
    return n > 0 && static_cast<size_t>(n) < cap;
}

int Trixhv_BuildRequest(const TextInstance &in, RequestKind kind, int channel, const char *name,
                        const void *value, char *out, size_t cap)
{
    if (!name || !*name)
        return -1;
    // Any kind other than set or info is a monitor request.
    const char *verb = kind == REQ_SET ? "SET" : kind == REQ_INFO ? "INFO" : "MON";
    char head[48];
    if (in.params.kind == TEXT_LINK_SERIAL && in.params.moduleAddress >= 0)
        std::snprintf(head, sizeof head, "$BD:%d,CMD:%s,", in.params.moduleAddress, verb);
    else
        std::snprintf(head, sizeof head, "$CMD:%s,", verb);
    char ch[24] = "";
    if (channel >= 0)
        std::snprintf(ch, sizeof ch, "CH:%d,", channel);
    char part[1024] = "";
    // BDCLR is sent without a value even when one is given.
    if (kind == REQ_SET && value && strcasecmp(name, "BDCLR") != 0) {
        // The first row of that name formats the value.
        const ParamRow *row = Text_FindRowByMnemonic(in, name);
        // A name without a row sends no value part.
        if (row && !Trixhv_FormatValue(*row, value, part, sizeof part))
            return -1;
    }
    // For example, a set of VSET on channel 2 over a serial link with module address 1 becomes
    // "$BD:1,CMD:SET,CH:2,PAR:VSET,VAL:..." followed by CR LF.
    const int n = std::snprintf(out, cap, "%s%sPAR:%s%s\r\n", head, ch, name, part);
    return n > 0 && static_cast<size_t>(n) < cap ? 0 : -1;
}

int Trixhv_ParseReply(const TextInstance &, const char *, const char *line, char *value, size_t cap)
{
    if (value && cap)
        value[0] = '\0';
    // A line without "OK" is handed to Text_ErrorToken for its error code.
    if (!std::strstr(line, "OK"))
        return Text_ErrorToken(line);
    const std::vector<std::string> f = SplitText(line, ',');
    // The first field must be 7 characters, as "#CMD:OK" is, and the second must be longer than 4,
    // as in "VAL:x".
    if (f.size() < 2 || f[0].size() != 7 || f[1].size() <= 4)
        return -1;
    const size_t c0 = f[0].find(':');
    if (c0 == std::string::npos || f[0].substr(c0 + 1) != "OK")
        return -1;
    const size_t c1 = f[1].find(':');
    if (c1 == std::string::npos)
        return -1;
    std::string v = f[1].substr(c1 + 1);
    // The value ends at any further ':', so "VAL:12:3" yields "12".
    v = v.substr(0, v.find(':'));
    if (!value || v.size() + 1 > cap)
        return -1;
    std::memcpy(value, v.c_str(), v.size() + 1);
    return 0;
}

int Trixhv_SetResult(const TextInstance &, const char *line)
{
    return Text_StrictSetResult(line, "#CMD:OK");
}

bool Trixhv_SkipSet(const char *name, const void *value)
{
    // The name first: a text value may be shorter than 4 bytes.
    if (std::strcmp(name, "ON") != 0 && std::strcmp(name, "OFF") != 0)
        return false;
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return v == 0;
}

// Codes are 1-based positions in the list, so "volt" gives 2; an unknown name gives 0.
uint8_t Trixhv_UnitCode(const char *unit)
{
    static const char *const kUnits[] = {"ampere", "volt",   "watt", "celsius", "hertz", "bar",
                                         "vps",    "second", "rpm",  "count",   "bit"};
    for (size_t i = 0; i < std::size(kUnits); ++i)
        if (std::strcmp(unit, kUnits[i]) == 0)
            return static_cast<uint8_t>(i + 1);
    return 0;
}

int Trixhv_ParseInfo(const char *record, TrixhvDescription *out)
{
    if (!record || !out)
        return -1;
    const std::vector<std::string> f = SplitText(record, ';');
    // The fields are type, mode, minimum, maximum, decimals, spare, exponent, unit, on text and
    // off text.
    if (f.size() != 10)
        return -1;
    if (f[8].size() >= sizeof out->onText || f[9].size() >= sizeof out->offText)
        return -1;
    TrixhvDescription d;
    // Type keeps its low 3 bits and mode its low 2, so a type of 9 reads as 1.
    d.type = ParseIntText(f[0].c_str()) & 7;
    d.mode = ParseIntText(f[1].c_str()) & 3;
    d.minimum = static_cast<float>(ParseDecimal(f[2].c_str()));
    d.maximum = static_cast<float>(ParseDecimal(f[3].c_str()));
    int digits = 0;
    // Counts the integer digits of the maximum: 300 gives 3 and 0.5 gives 0. The cap of 40 ends
    // the loop for an infinite maximum.
    for (double m = std::fabs(static_cast<double>(d.maximum)); m >= 1 && digits < 40; m /= 10)
        ++digits;
    d.integerDigits = static_cast<int16_t>(digits);
    const int dec = ParseIntText(f[4].c_str());
    // Decimals are clamped to the int16_t range.
    d.decimals = static_cast<int16_t>(dec < -32768 ? -32768 : dec > 32767 ? 32767 : dec);
    d.spare = static_cast<uint8_t>(ParseIntText(f[5].c_str()));
    d.exponent = static_cast<int8_t>(ParseIntText(f[6].c_str()));
    d.unit = Trixhv_UnitCode(f[7].c_str());
    std::memcpy(d.onText, f[8].c_str(), f[8].size() + 1);
    std::memcpy(d.offText, f[9].c_str(), f[9].size() + 1);
    *out = d;
    return 0;
}

} // namespace koruhv
