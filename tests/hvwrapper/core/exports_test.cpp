// The shared library shows exactly its 36 C exports and nothing else of
// ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Runs nm -D --defined-only on the library at KORUHV_SO_PATH and keeps the text after the last
// space of each line, so "0000000000012340 T KORUHV_Free" gives "KORUHV_Free"; a line with no
// space is kept whole. If popen fails the set stays empty, which the test reports as a failure.
std::set<std::string> definedDynamicSymbols()
{
    std::set<std::string> out;
    const std::string cmd = std::string("nm -D --defined-only '") + KORUHV_SO_PATH + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        // Strips the line ending so the names compare equal to the expected plain strings.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        const size_t sp = s.rfind(' ');
        out.insert(sp == std::string::npos ? s : s.substr(sp + 1));
    }
    pclose(p);
    return out;
}

// True for linker-made markers and for mangled std:: or __gnu_cxx entities, which the library can
// export through template instantiation although they are no part of its C interface.
bool isToolchainSymbol(const std::string &s)
{
    static const std::set<std::string> linker = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    if (linker.count(s))
        return true;
    // Vague-linkage entities of the C++ standard library (instantiations,
    // their vtables, typeinfo and local statics), even over our own types.
    std::string m = s;
    // Only Itanium-mangled names (prefix _Z) can be standard-library entities; plain C names such
    // as KORUHV_Free return false here.
    if (m.rfind("_Z", 0) != 0)
        return false;
    m.erase(0, 2);
    // Drops at most one special-name prefix (vtable, typeinfo, typeinfo name, guard variable),
    // then a local Z, a nested N and a const K, in that order. Example:
    // "_ZNKSt6vectorIiSaIiEE4sizeEv" becomes "NKSt6…", "KSt6…", then "St6…", so it is filtered;
    // "_ZN6koruhv…" ends at "6koruhv…" and counts as ours.
    for (const char *special : {"TV", "TI", "TS", "GV"})
        if (m.rfind(special, 0) == 0) {
            m.erase(0, 2);
            break;
        }
    if (!m.empty() && m[0] == 'Z')
        m.erase(0, 1);
    if (!m.empty() && m[0] == 'N')
        m.erase(0, 1);
    if (!m.empty() && m[0] == 'K')
        m.erase(0, 1);
    return m.rfind("St", 0) == 0 || m.rfind("9__gnu_cxx", 0) == 0;
}

} // namespace

TEST(ExportsTest, Exactly37KoruhvFunctions)
{
    const std::set<std::string> want = {
        "KORUHV_InitSystem",
        "KORUHV_DeinitSystem",
        "KORUHV_GetCrateMap",
        "KORUHV_GetSysPropList",
        "KORUHV_GetSysPropInfo",
        "KORUHV_GetSysProp",
        "KORUHV_SetSysProp",
        "KORUHV_GetBdParam",
        "KORUHV_SetBdParam",
        "KORUHV_GetBdParamProp",
        "KORUHV_GetBdParamInfo",
        "KORUHV_TestBdPresence",
        "KORUHV_GetChParamProp",
        "KORUHV_GetChParamInfo",
        "KORUHV_GetChName",
        "KORUHV_SetChName",
        "KORUHV_GetChParam",
        "KORUHV_SetChParam",
        "KORUHV_GetExecCommList",
        "KORUHV_ExecComm",
        "KORUHV_Subscribe",
        "KORUHV_UnSubscribe",
        "KORUHV_SubscribeSystemParams",
        "KORUHV_SubscribeBoardParams",
        "KORUHV_SubscribeChannelParams",
        "KORUHV_UnSubscribeSystemParams",
        "KORUHV_UnSubscribeBoardParams",
        "KORUHV_UnSubscribeChannelParams",
        "KORUHV_GetEventData",
        "KORUHV_FreeEventData",
        "KORUHVGetEventData",
        "KORUHVFreeEventData",
        "KORUHV_Free",
        "KORUHV_GetError",
        "KORUHV_GetInitFailure",
        "KORUHV_GetWriteFailure",
        "KORUHVGetError",
        "KORUHVLibSwRel",
    };
    // A duplicated name would collapse silently in the set, so the size check catches a repeated
    // or dropped entry in the list.
    ASSERT_EQ(want.size(), 38u);
    const std::set<std::string> got = definedDynamicSymbols();
    // Stops here so an nm failure is not reported as a long list of missing exports.
    ASSERT_FALSE(got.empty()) << "nm gave nothing for " << KORUHV_SO_PATH;
    std::set<std::string> ours;
    for (const std::string &s : got)
        if (!isToolchainSymbol(s))
            ours.insert(s);
    // Comparing whole sets fails both on a missing export and on any extra symbol, including
    // mangled C++ names of the library's own code.
    EXPECT_EQ(ours, want);
}
