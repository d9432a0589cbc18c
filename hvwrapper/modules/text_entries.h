// The named entry operations of a text family (PREFIX_InitSystem, ...),
// instance index first, as thin forwards to the engine. A family header uses
// TEXT_FAMILY_ENTRY_DECLS(PREFIX); its source TEXT_FAMILY_ENTRY_DEFS(PREFIX,
// family) inside namespace koruhv, or, when it writes some operations itself,
// TEXT_ENTRY_<operation>(PREFIX, family) for each of the others.
#pragma once

#include <cstdint>

#include "modules/text_engine.h"

// P is an operand of ##, so it is pasted as written and never macro-expanded first. Each signature
// must match the one in its TEXT_ENTRY_ macro below. If they differ, the definition becomes a
// separate overload and the declared function is left undefined at link time.
#define TEXT_FAMILY_ENTRY_DECLS(P)                                                                           \
    int P##_InitSystem(const char *link, const char *address, int *instance);                                \
    int P##_DeinitSystem(int instance);                                                                      \
    const char *P##_GetError(int instance);                                                                  \
    int P##_GetCrateMap(int instance, uint16_t *slotCount, char **models, char **descriptions,               \
                        uint32_t **serialNumbers, uint8_t **firmwareMinors, uint8_t **firmwareMajors);       \
    int P##_GetSysComp(int instance, uint8_t *crateCount, uint16_t **crateWords, uint32_t **slotWords);      \
    int P##_GetSysPropList(int instance, uint16_t *count, char **names);                                     \
    int P##_GetBdParam(int instance, uint16_t slotCount, const uint16_t *slots, const char *name,            \
                       void *values);                                                                        \
    int P##_SetBdParam(int instance, uint16_t slotCount, const uint16_t *slots, const char *name,            \
                       const void *values);                                                                  \
    int P##_GetBdParamProp(int instance, uint16_t slot, const char *param, const char *prop, void *result);  \
    int P##_GetBdParamInfo(int instance, uint16_t slot, char **names);                                       \
    int P##_GetChParamProp(int instance, uint16_t slot, uint16_t channel, const char *param,                 \
                           const char *prop, void *result);                                                  \
    int P##_GetChParamInfo(int instance, uint16_t slot, uint16_t channel, char **names, int *count);         \
    int P##_GetChName(int instance, uint16_t slot, uint16_t count, const uint16_t *channels,                 \
                      char(*names)[KORUHV_CHANNEL_NAME_SIZE]);                                               \
    int P##_GetChParam(int instance, uint16_t slot, const char *name, uint16_t count,                        \
                       const uint16_t *channels, void *values);                                              \
    int P##_SetChParam(int instance, uint16_t slot, const char *name, uint16_t count,                        \
                       const uint16_t *channels, void *values);                                              \
    int P##_GetExecCommList(int instance, uint16_t *count, char **names);                                    \
    int P##_ExecComm(int instance, const char *name);                                                        \
    int P##_Subscribe(int instance, unsigned short port, uint16_t count, const char *items, char *results);  \
    int P##_UnSubscribe(int instance, unsigned short port, uint16_t count, const char *items,                \
                        char *results);                                                                      \
    void P##_ResetInstances();                                                                               \
    /* Tests only: the TCP port of new links (0 restores the default). */                                    \
    void P##_SetTcpPortForTests(unsigned short port);

namespace koruhv {

// A BackendOps entry that calls one of the family's own named operations
// with the slot's instance: ops.GetBdParam = TextEntryOp<ZORN_GetBdParam>::call.
template <auto Entry> struct TextEntryOp {
    // Taking the address of this template, as in the BackendOps assignment, deduces A from the
    // pointer type of the field it is assigned to. Each Entry is a separate instantiation, so each
    // call is an ordinary function with its own address. If Entry cannot accept the deduced
    // arguments after the leading int, the assignment fails to compile.
    template <typename... A> static int call(const BackendRef &b, A... args)
    {
        // The BackendRef's handle goes in the instance position, which every named operation takes
        // first. The rest of the arguments, which are copies of pointers and counts, follow in
        // their original order.
        return Entry(b.handle, args...);
    }
};

} // namespace koruhv

// One forward per operation.
#define TEXT_ENTRY_InitSystem(P, F)                                                                          \
    int P##_InitSystem(const char *link, const char *address, int *instance)                                 \
    {                                                                                                        \
        return Text_InitSystem(F, link, address, instance);                                                  \
    }

// It forwards only the index. Whatever Text_DeinitSystem does with the links the instance held is
// its concern; the forward adds no checks of its own.
#define TEXT_ENTRY_DeinitSystem(P, F)                                                                        \
    int P##_DeinitSystem(int instance)                                                                       \
    {                                                                                                        \
        return Text_DeinitSystem(F, instance);                                                               \
    }

// The instance parameter is unnamed and unused, and no engine call is made. Every instance gets
// the same string literal, which has static storage: callers may keep the pointer but must not
// write to it or free it.
#define TEXT_ENTRY_GetError(P, F)                                                                            \
    const char *P##_GetError(int)                                                                            \
    {                                                                                                        \
        return "";                                                                                           \
    }

// All six out-pointers pass to the engine untouched and in the same order. Whether the strings and
// arrays written through them are allocated, and who releases them, is settled in
// Text_GetCrateMap, not here.
#define TEXT_ENTRY_GetCrateMap(P, F)                                                                         \
    int P##_GetCrateMap(int instance, uint16_t *slotCount, char **models, char **descriptions,               \
                        uint32_t **serialNumbers, uint8_t **firmwareMinors, uint8_t **firmwareMajors)        \
    {                                                                                                        \
        return Text_GetCrateMap(F, instance, slotCount, models, descriptions, serialNumbers, firmwareMinors, \
                                firmwareMajors);                                                             \
    }

// The crate count comes back through an 8-bit pointer and the two word arrays through
// pointer-to-pointer. As with the crate map, allocation and release of those arrays belong to
// Text_GetSysComp.
#define TEXT_ENTRY_GetSysComp(P, F)                                                                          \
    int P##_GetSysComp(int instance, uint8_t *crateCount, uint16_t **crateWords, uint32_t **slotWords)       \
    {                                                                                                        \
        return Text_GetSysComp(F, instance, crateCount, crateWords, slotWords);                              \
    }

// It is a pure forward. The count and the names pointer are filled, or left as they were, entirely
// by Text_GetSysPropList.
#define TEXT_ENTRY_GetSysPropList(P, F)                                                                      \
    int P##_GetSysPropList(int instance, uint16_t *count, char **names)                                      \
    {                                                                                                        \
        return Text_GetSysPropList(F, instance, count, names);                                               \
    }

// Values is untyped because the element type depends on the parameter named. The forward passes
// the buffer through; the caller must size it for slotCount elements of that type.
#define TEXT_ENTRY_GetBdParam(P, F)                                                                          \
    int P##_GetBdParam(int instance, uint16_t slotCount, const uint16_t *slots, const char *name,            \
                       void *values)                                                                         \
    {                                                                                                        \
        return Text_GetBdParam(F, instance, slotCount, slots, name, values);                                 \
    }

// This is the board setter: values is const here, unlike in SetChParam. The slot list comes before
// the name, the same order as GetBdParam.
#define TEXT_ENTRY_SetBdParam(P, F)                                                                          \
    int P##_SetBdParam(int instance, uint16_t slotCount, const uint16_t *slots, const char *name,            \
                       const void *values)                                                                   \
    {                                                                                                        \
        return Text_SetBdParam(F, instance, slotCount, slots, name, values);                                 \
    }

// The result is untyped because its layout depends on the property asked for. It is handed to the
// engine for a single slot, with no channel argument.
#define TEXT_ENTRY_GetBdParamProp(P, F)                                                                      \
    int P##_GetBdParamProp(int instance, uint16_t slot, const char *param, const char *prop, void *result)   \
    {                                                                                                        \
        return Text_GetBdParamProp(F, instance, slot, param, prop, result);                                  \
    }

// It returns names only, with no count output, unlike the channel form GetChParamInfo. Any list
// termination or count convention therefore comes from Text_GetBdParamInfo.
#define TEXT_ENTRY_GetBdParamInfo(P, F)                                                                      \
    int P##_GetBdParamInfo(int instance, uint16_t slot, char **names)                                        \
    {                                                                                                        \
        return Text_GetBdParamInfo(F, instance, slot, names);                                                \
    }

// This is the channel form of GetBdParamProp. A single channel is added after the slot, and param,
// prop and result follow unchanged.
#define TEXT_ENTRY_GetChParamProp(P, F)                                                                      \
    int P##_GetChParamProp(int instance, uint16_t slot, uint16_t channel, const char *param,                 \
                           const char *prop, void *result)                                                   \
    {                                                                                                        \
        return Text_GetChParamProp(F, instance, slot, channel, param, prop, result);                         \
    }

// Unlike the board form, it has an int count output beside the names. Both are filled by
// Text_GetChParamInfo.
#define TEXT_ENTRY_GetChParamInfo(P, F)                                                                      \
    int P##_GetChParamInfo(int instance, uint16_t slot, uint16_t channel, char **names, int *count)          \
    {                                                                                                        \
        return Text_GetChParamInfo(F, instance, slot, channel, names, count);                                \
    }

// Names points to rows of KORUHV_CHANNEL_NAME_SIZE chars, so the caller supplies count such rows,
// one per entry of channels. The row width is part of the type, so a buffer with another width
// does not convert without a cast.
#define TEXT_ENTRY_GetChName(P, F)                                                                           \
    int P##_GetChName(int instance, uint16_t slot, uint16_t count, const uint16_t *channels,                 \
                      char(*names)[KORUHV_CHANNEL_NAME_SIZE])                                                \
    {                                                                                                        \
        return Text_GetChName(F, instance, slot, count, channels, names);                                    \
    }

// Argument order differs from GetBdParam: the name comes before the count and list here, after
// them there. A call site that swaps the two still compiles whenever the types happen to line up,
// so keep the order exactly as written.
#define TEXT_ENTRY_GetChParam(P, F)                                                                          \
    int P##_GetChParam(int instance, uint16_t slot, const char *name, uint16_t count,                        \
                       const uint16_t *channels, void *values)                                               \
    {                                                                                                        \
        return Text_GetChParam(F, instance, slot, name, count, channels, values);                            \
    }

// Values is a plain void pointer here, unlike SetBdParam's const one. The setter cannot be handed
// a const buffer without a cast, although the forward itself only passes the pointer along.
#define TEXT_ENTRY_SetChParam(P, F)                                                                          \
    int P##_SetChParam(int instance, uint16_t slot, const char *name, uint16_t count,                        \
                       const uint16_t *channels, void *values)                                               \
    {                                                                                                        \
        return Text_SetChParam(F, instance, slot, name, count, channels, values);                            \
    }

// It has the same shape as GetSysPropList: a count and a names pointer, filled by the engine.
#define TEXT_ENTRY_GetExecCommList(P, F)                                                                     \
    int P##_GetExecCommList(int instance, uint16_t *count, char **names)                                     \
    {                                                                                                        \
        return Text_GetExecCommList(F, instance, count, names);                                              \
    }

// Only the command name is sent; no value or channel goes with it.
#define TEXT_ENTRY_ExecComm(P, F)                                                                            \
    int P##_ExecComm(int instance, const char *name)                                                         \
    {                                                                                                        \
        return Text_ExecComm(F, instance, name);                                                             \
    }

// The port is forwarded to the engine along with count, items and results, in that order.
#define TEXT_ENTRY_Subscribe(P, F)                                                                           \
    int P##_Subscribe(int instance, unsigned short port, uint16_t count, const char *items, char *results)   \
    {                                                                                                        \
        return Text_Subscribe(F, instance, port, count, items, results);                                     \
    }

// The port parameter is unnamed and never passed on: Text_UnSubscribe takes no port. The parameter
// is kept only so the definition matches the declaration above. A caller's port value therefore
// has no effect on an unsubscribe.
#define TEXT_ENTRY_UnSubscribe(P, F)                                                                         \
    int P##_UnSubscribe(int instance, unsigned short, uint16_t count, const char *items, char *results)      \
    {                                                                                                        \
        return Text_UnSubscribe(F, instance, count, items, results);                                         \
    }

// It takes no instance index, because it acts on family F as a whole rather than on one instance.
#define TEXT_ENTRY_ResetInstances(P, F)                                                                      \
    void P##_ResetInstances()                                                                                \
    {                                                                                                        \
        Text_ResetInstances(F);                                                                              \
    }

// Like ResetInstances, it has no instance index. The port goes to the family F, not to any single
// instance or link.
#define TEXT_ENTRY_SetTcpPortForTests(P, F)                                                                  \
    void P##_SetTcpPortForTests(unsigned short port)                                                         \
    {                                                                                                        \
        Text_SetTcpPortForTests(F, port);                                                                    \
    }

// Every operation.
// clang-format off
#define TEXT_FAMILY_ENTRY_DEFS(P, F) \
    TEXT_ENTRY_InitSystem(P, F) \
    TEXT_ENTRY_DeinitSystem(P, F) \
    TEXT_ENTRY_GetError(P, F) \
    TEXT_ENTRY_GetCrateMap(P, F) \
    TEXT_ENTRY_GetSysComp(P, F) \
    TEXT_ENTRY_GetSysPropList(P, F) \
    TEXT_ENTRY_GetBdParam(P, F) \
    TEXT_ENTRY_SetBdParam(P, F) \
    TEXT_ENTRY_GetBdParamProp(P, F) \
    TEXT_ENTRY_GetBdParamInfo(P, F) \
    TEXT_ENTRY_GetChParamProp(P, F) \
    TEXT_ENTRY_GetChParamInfo(P, F) \
    TEXT_ENTRY_GetChName(P, F) \
    TEXT_ENTRY_GetChParam(P, F) \
    TEXT_ENTRY_SetChParam(P, F) \
    TEXT_ENTRY_GetExecCommList(P, F) \
    TEXT_ENTRY_ExecComm(P, F) \
    TEXT_ENTRY_Subscribe(P, F) \
    TEXT_ENTRY_UnSubscribe(P, F) \
    TEXT_ENTRY_ResetInstances(P, F) \
    TEXT_ENTRY_SetTcpPortForTests(P, F)
// clang-format on
