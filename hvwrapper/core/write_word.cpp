// The sendable word of a written number (see write_word.h).
#include "write_word.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scaled_step.h"

namespace koruhv {

// The value must be finite and, for an unsigned word, not below 0; step must be whole and fit the
// word. For a signed 16-bit word the range is -32768..32767, for an unsigned one 0..65535.
int Write_WordOf(double value, double step, bool isSigned, int bits, uint32_t *raw)
{
    if (!std::isfinite(value) || !std::isfinite(step))
        return WORD_NOT_FINITE;
    if (!isSigned && (value < 0 || step < 0))
        return WORD_NEGATIVE;
    if (step != std::trunc(step))
        return WORD_FRACTION;
    const double hi = isSigned ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    const double lo = isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
    if (step > hi || step < lo)
        return WORD_TOO_LARGE;
    const int64_t w = int64_t(step);
    *raw = uint32_t(w) & (bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u));
    if (isSigned && bits < 32)
        *raw = uint32_t(int32_t(w)); // sign-extended, as the word's owner reads it
    return WORD_OK;
}

int Write_WholeWordOf(double scaled, bool isSigned, int bits, uint32_t *raw)
{
    if (!std::isfinite(scaled))
        return WORD_NOT_FINITE;
    // The tolerance grows with the size of the number. For scaled 22.99999999 it is about 2.7e-6,
    // so the value is read as 23; scaled 22.5 misses by 0.5 and is a fraction.
    const double nearest = std::round(scaled);
    const double slack = std::fabs(scaled) * 0x1p-23 + 1e-9;
    if (std::fabs(scaled - nearest) > slack)
        return !isSigned && scaled < 0 ? WORD_NEGATIVE : WORD_FRACTION;
    // The value passed on is scaled itself, so a tiny negative result for an unsigned word is
    // still refused as negative there.
    return Write_WordOf(scaled, nearest == 0 ? 0.0 : nearest, isSigned, bits, raw);
}

int Write_TextWordOf(const char *text, bool isSigned, int bits, uint32_t *raw)
{
    if (!text)
        return WORD_NOT_NUMBER;
    // One optional sign, then 1 to 12 digits and nothing else. "1e3", " 5" and "+" all fail.
    // Twelve digits are read exactly by strtod, and Write_WordOf refuses anything beyond the
    // word's range.
    const char *p = text;
    if (*p == '+' || *p == '-')
        ++p;
    if (*p < '0' || *p > '9' || std::strlen(p) > 12)
        return WORD_NOT_NUMBER;
    for (const char *q = p; *q; ++q)
        if (*q < '0' || *q > '9')
            return WORD_NOT_NUMBER;
    const double v = std::strtod(text, nullptr);
    return Write_WordOf(v, v, isSigned, bits, raw);
}

const char *Write_WordFaultText(int fault)
{
    switch (fault) {
    case WORD_NOT_FINITE:
        return "Value out of range: not a finite number, nothing sent";
    case WORD_NEGATIVE:
        return "Value out of range: negative for an unsigned parameter, nothing sent";
    case WORD_TOO_LARGE:
        return "Value out of range: beyond what the parameter's word holds, nothing sent";
    case WORD_FRACTION:
        return "Value not sendable: its fraction is finer than the parameter's step, nothing sent";
    case WORD_NOT_NUMBER:
        return "Value not sendable: not a whole decimal number, nothing sent";
    default:
        // WORD_OK, or any value not listed, gives an empty text.
        return "";
    }
}

} // namespace koruhv
