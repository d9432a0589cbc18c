// Pieces the engine's files share with each other; not for families.
#pragma once

#include <cstdint>
#include <string>

#include "modules/text_engine.h"

namespace koruhv {

// A monitored value converted by its row's type.
struct RowValue {
    int kind = 0;
    float f = 0;
    int32_t i = 0;
    std::string text;
    bool given = true; // false: the unit sent no number where one belongs
};

RowValue TextConvertValue(const TextInstance &in, const ParamRow &row, int channel, const char *text);
// The channel's range as the unit gave or took it, for a range row (a read,
// a poll or a write of it); any other row is left alone.
void TextFollowRange(TextInstance &in, const ParamRow &row, int channel, int32_t value);
// A current monitor of the range the channel is not in: no value of it.
bool TextOtherRangeMonitor(const TextInstance &in, const ParamRow &row, int channel);
TextInstance *TextInstanceOf(const TextFamily &f, int index);
const ParamRow *TextFindRow(const TextInstance &in, const char *name);
const char *TextReadMnemonic(const TextInstance &in, const ParamRow &row);
int64_t TextNowMs();

// Links (text_link.cpp), under the family's table lock: the open link of the
// same port or address with one more user, or a new one (null when it cannot
// be opened); and one user less, closing the link after its last.
TextLink *TextAcquireLink(const TextFamily &f, const LinkParams &p);
void TextReleaseLink(TextFamilyState &st, TextLink *l);

} // namespace koruhv
