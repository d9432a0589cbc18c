/*
 * Builds colon-joined text forms of system-property values from a ByteCursor. Each reader consumes
 * what it formats; a short reply fails the cursor and puts zeros in the text, so callers test ok()
 * afterwards.
 */
#include "crate_sysprop_text.h"

namespace koruhv {

std::string CrateText_Decimals(ByteCursor &cur, int n)
{
    std::string t;
    for (int i = 0; i < n; ++i) {
        int v = cur.s8();
        if (i)
            t += ':';
        t += std::to_string(v);
    }
    return t;
}

std::string CrateText_FanGroups(ByteCursor &cur)
{
    std::string t;
    // A trailing partial group is ignored and never fails the cursor.
    while (cur.remaining() >= 3) {
        int a = cur.s8();
        unsigned b = cur.u16();
        if (!t.empty())
            t += ':';
        t += std::to_string(a) + ":" + std::to_string(b);
    }
    return t;
}

std::string CrateText_PowerModules(ByteCursor &cur)
{
    std::string t = CrateText_Decimals(cur, 2);
    for (int k = 0; k < 3; ++k) {
        const uint8_t m = cur.u8();
        // Module codes other than 0, 1 and 2 are shown as -1.
        t += m == 1 ? ":J7740" : m == 2 ? ":J7750" : m == 0 ? ":0" : ":-1";
    }
    return t;
}

std::string_view CrateText_Data(const ByteCursor &cur)
{
    std::string_view t = cur.rest();
    size_t z = t.find('\0');
    return z == std::string_view::npos ? t : t.substr(0, z);
}

} // namespace koruhv
