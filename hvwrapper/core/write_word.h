// The one rule for a number a write puts into a device's word: it goes out
// as given, or the write is refused before anything is sent. Never clamped
// to a limit, never replaced by 0, never cut to fewer bits: a device that
// took such a word would hold another value than the caller asked for
// while the call reports success.
#pragma once

#include <cstdint>

namespace koruhv {

enum WriteWordFault {
    WORD_OK = 0,
    WORD_NOT_FINITE, // NaN or infinite
    WORD_NEGATIVE,   // below 0 for an unsigned word
    WORD_TOO_LARGE,  // beyond what the word holds
    WORD_FRACTION,   // a fraction finer than the word's step
    WORD_NOT_NUMBER, // a text that is not a whole decimal number
};

// step: the whole number the family's rounding made of value (value itself
// when it already is one); value: the number as the caller gave it (its
// sign decides for an unsigned word, so -0.3 is refused rather than sent as
// 0). bits: 16 or 32. WORD_OK with *raw (two's complement when signed).
int Write_WordOf(double value, double step, bool isSigned, int bits, uint32_t *raw);

// For an encoding that truncates (no rounding step of its own): the whole
// step that scaled names, allowing for the float's own error (2.3 x 10 is
// 23, not 22.99...), or a fraction fault. Then as Write_WordOf.
int Write_WholeWordOf(double scaled, bool isSigned, int bits, uint32_t *raw);

// A decimal text (optional sign, digits, nothing else) as a word.
int Write_TextWordOf(const char *text, bool isSigned, int bits, uint32_t *raw);

// The error text of a fault (for the family's error message).
const char *Write_WordFaultText(int fault);

} // namespace koruhv
