/*
 * Turns doubles into fixed-point texts that do not depend on the locale, reads such texts back as
 * floats, parses leading integers with clamping, and splits delimited text. WireNumber runs
 * FormatFixed with no width and reads the result back with from_chars, so the float it yields
 * carries exactly the rounding of the text that went out.
 */
#include "modules/text_wire.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace koruhv {

bool FormatFixed(double value, int width, int decimals, char *out, size_t cap)
{
    if (!out || cap == 0 || !std::isfinite(value) || decimals < 0 || decimals > 20)
        return false;
    char digits[400];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return false;
    size_t len = static_cast<size_t>(r.ptr - digits);
    const size_t sign = digits[0] == '-' ? 1 : 0;
    // The sign counts in len, so padding goes only to the digits: -1.5 with width 6 and one
    // decimal has len 4 and pad 2, and comes out as -001.5.
    const size_t pad = width > 0 && static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
    // The extra byte is for the terminator.
    if (len + pad + 1 > cap)
        return false;
    size_t o = 0;
    if (sign)
        out[o++] = '-';
    for (size_t i = 0; i < pad; ++i)
        out[o++] = '0';
    std::memcpy(out + o, digits + sign, len - sign);
    o += len - sign;
    out[o] = '\0';
    return true;
}

bool WireNumber(double value, int decimals, float *out)
{
    char text[400];
    if (!out || !FormatFixed(value, 0, decimals, text, sizeof text))
        return false;
    float v = 0.0f;
    const char *end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, v);
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    *out = v == 0.0f ? 0.0f : v;
    return true;
}

int ParseIntText(const char *text)
{
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    bool neg = false;
    if (*text == '+' || *text == '-')
        neg = *text++ == '-';
    long long v = 0;
    while (*text >= '0' && *text <= '9') {
        v = v * 10 + (*text++ - '0');
        // Stopping at INT_MAX + 1 keeps the accumulator from overflowing on long digit runs, and
        // it still lets "-2147483648" reach INT_MIN. A positive result is brought back to INT_MAX
        // after the sign is applied.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (neg)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    return static_cast<int>(v);
}

std::vector<std::string> SplitText(const char *text, char delim)
{
    std::vector<std::string> out;
    std::string cur;
    // Each delimiter or the terminator closes the current field, so "a,,b" gives three fields with
    // an empty middle one, and "a," gives "a" and "".
    for (const char *p = text;; ++p) {
        if (*p == delim || *p == '\0') {
            out.push_back(cur);
            cur.clear();
            if (!*p)
                break;
        } else {
            cur.push_back(*p);
        }
    }
    return out;
}

} // namespace koruhv
