// The size rule of every list a device answers: a list reply is taken only
// when it holds exactly the items that were asked (values, names, ids,
// fields). One item too many or too few, wherever it sits, would give each
// value to a neighbour's channel with success; such a reply is a failed
// read, never a part of it taken. Every family's list reads decide here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace koruhv {

// Items of a fixed size (32-bit values, ids): exactly `asked` of them.
constexpr bool ReplyList_HoldsItems(size_t bytes, size_t asked, size_t itemSize)
{
    return itemSize != 0 && bytes % itemSize == 0 && bytes / itemSize == asked;
}

// Texts each ended by `end` (names ended by a NUL): exactly `asked` of
// them and nothing after the last one. The texts go to *out (without their
// ends) only when the size holds.
bool ReplyList_SplitEnded(std::string_view bytes, size_t asked, char end, std::vector<std::string_view> *out);

// Fields separated by `sep` (a text unit's answer for all its channels):
// exactly `asked` of them; an empty field counts. The fields go to *out
// only when the size holds.
bool ReplyList_SplitFields(std::string_view text, size_t asked, char sep, std::vector<std::string> *out);

} // namespace koruhv
