/*
 * Splits a device's list reply into exactly the asked number of items, either texts closed by an
 * end character or fields between separators; a count off either way fails, and *out is filled
 * only once the count matches.
 */
#include "reply_list.h"

namespace koruhv {

bool ReplyList_SplitEnded(std::string_view bytes, size_t asked, char end, std::vector<std::string_view> *out)
{
    std::vector<std::string_view> items;
    items.reserve(asked);
    size_t from = 0;
    while (from < bytes.size()) {
        const size_t at = bytes.find(end, from);
        if (at == std::string_view::npos || items.size() == asked)
            return false; // a text without its end, or one more than asked
        items.push_back(bytes.substr(from, at - from));
        from = at + 1;
    }
    // Empty bytes give zero items, so they pass only when zero were asked.
    if (items.size() != asked)
        return false;
    if (out)
        *out = std::move(items);
    return true;
}

bool ReplyList_SplitFields(std::string_view text, size_t asked, char sep, std::vector<std::string> *out)
{
    std::vector<std::string> fields;
    fields.reserve(asked);
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(sep, from);
        if (fields.size() == asked)
            return false; // one more than asked
        // Without a further separator the field runs to the text's end: "a,,b" with sep ',' gives
        // "a", "" and "b", three fields.
        fields.emplace_back(
            text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            break;
        from = at + 1;
    }
    if (fields.size() != asked)
        return false;
    if (out)
        *out = std::move(fields);
    return true;
}

} // namespace koruhv
