// The operations that every crate-protocol backend hands straight to the
// shared crate operation on the handle's context, written once for any
// family: CrateForward<family> names them, and ops() makes the BackendOps
// table of them. A backend puts its own function in the table where it
// does more (its property table, subscriptions, events, extra work around
// a call).
#pragma once

#include "backend_ops.h"
#include "crate_ops.h"

namespace koruhv {

// Family is a function, not an object. Each instantiation is therefore its own set of static
// functions whose addresses fit BackendOps' plain function pointers, and every call asks Family()
// for the family again.
template <const CrateFamily &(*Family)()> struct CrateForward {
    // Runs an operation on the handle's context; 4098 when it is not logged in.
    template <typename F> static int withContext(const BackendRef &b, F op)
    {
        // CrateFamily_Context gives null for a handle out of range or whose context is not in use.
        // Otherwise op's code is returned unchanged, and no lock is taken here.
        CrateContext *ctx = CrateFamily_Context(Family(), b.handle);
        return ctx ? op(*ctx) : KORUHV_ERR_NOT_OPEN;
    }

    // Opening needs no existing context: the family takes the first free context, and its index
    // becomes the handle.
    static int initSystem(const char *link, const char *address, const char *user, const char *password,
                          int *outHandle)
    {
        return CrateFamily_Open(Family(), link, address, user, password, outHandle);
    }

    // Closing goes through withContext, so a handle that is not logged in gets KORUHV_ERR_NOT_OPEN
    // and no logout is sent. Otherwise the logout's code is returned, although the context is
    // released either way.
    static int deinitSystem(const BackendRef &b)
    {
        return withContext(b, [&](CrateContext &ctx) { return CrateFamily_Close(Family(), ctx, b.handle); });
    }

    // This does not go through withContext. The message of a released context can still be read,
    // and an out-of-range handle gives an empty text.
    static const char *getError(const BackendRef &b) { return CrateFamily_Error(Family(), b.handle); }

    // The family is passed for crateMapSerialTail, which decides which form of serial numbers the
    // reply carries. A crate map request also refreshes the cached description.
    static int getCrateMap(const BackendRef &b, uint16_t *slotCount, char **models, char **descriptions,
                           uint32_t **serialNumbers, uint8_t **firmwareMinors, uint8_t **firmwareMajors)
    {
        return withContext(b, [&](CrateContext &ctx) {
            return CrateOp_GetCrateMap(Family(), ctx, slotCount, models, descriptions, serialNumbers,
                                       firmwareMinors, firmwareMajors);
        });
    }

    // Crate composition needs nothing from the family; the reply's own counts size the arrays it
    // hands out.
    static int getSysComp(const BackendRef &b, uint8_t *crateCount, uint16_t **crateWords,
                          uint32_t **slotWords)
    {
        return withContext(
            b, [&](CrateContext &ctx) { return CrateOp_GetSysComp(ctx, crateCount, crateWords, slotWords); });
    }

    // The names come from the family generation's property table, so no request reaches the crate.
    static int getSysPropList(const BackendRef &b, uint16_t *count, char **names)
    {
        return withContext(
            b, [&](CrateContext &ctx) { return CrateOp_GetSysPropList(Family(), ctx, count, names); });
    }

    // The values are decoded with the cached description. A slot or parameter it lacks after the
    // read fails the call as a changed configuration.
    static int getBdParam(const BackendRef &b, uint16_t n, const uint16_t *slots, const char *name,
                          void *values)
    {
        return withContext(
            b, [&](CrateContext &ctx) { return CrateOp_GetBdParam(ctx, n, slots, name, values); });
    }

    // Each slot is encoded and sent as its own request, in order; a refusal stops at that slot,
    // and earlier slots stay written.
    static int setBdParam(const BackendRef &b, uint16_t n, const uint16_t *slots, const char *name,
                          void *value)
    {
        return withContext(b,
                           [&](CrateContext &ctx) { return CrateOp_SetBdParam(ctx, n, slots, name, value); });
    }

    // This is answered from the cached description, with no request sent.
    static int getBdParamProp(const BackendRef &b, uint16_t slot, const char *param, const char *prop,
                              void *result)
    {
        return withContext(
            b, [&](CrateContext &ctx) { return CrateOp_GetBdParamProp(ctx, slot, param, prop, result); });
    }

    static int getBdParamInfo(const BackendRef &b, uint16_t slot, char **names)
    {
        return withContext(b, [&](CrateContext &ctx) { return CrateOp_GetBdParamInfo(ctx, slot, names); });
    }

    // The description is refreshed before the crate is asked, so later property and name-list
    // queries see the boards as they are now.
    static int testBdPresence(const BackendRef &b, uint16_t slot, char *model, char *description,
                              uint16_t *serialNumber, uint8_t *firmwareMinor, uint8_t *firmwareMajor)
    {
        return withContext(b, [&](CrateContext &ctx) {
            return CrateOp_TestBdPresence(ctx, slot, model, description, serialNumber, firmwareMinor,
                                          firmwareMajor);
        });
    }

    static int getChParamProp(const BackendRef &b, uint16_t slot, uint16_t channel, const char *param,
                              const char *prop, void *result)
    {
        return withContext(b, [&](CrateContext &ctx) {
            return CrateOp_GetChParamProp(ctx, slot, channel, param, prop, result);
        });
    }

    static int getChParamInfo(const BackendRef &b, uint16_t slot, uint16_t channel, char **names, int *count)
    {
        return withContext(
            b, [&](CrateContext &ctx) { return CrateOp_GetChParamInfo(ctx, slot, channel, names, count); });
    }

    static int getChName(const BackendRef &b, uint16_t slot, uint16_t count, const uint16_t *channels,
                         char (*names)[KORUHV_CHANNEL_NAME_SIZE])
    {
        return withContext(
            b, [&](CrateContext &ctx) { return CrateOp_GetChName(ctx, slot, count, channels, names); });
    }

    // A name with ':' or longer than 255 characters is refused before anything is sent.
    static int setChName(const BackendRef &b, uint16_t slot, uint16_t count, const uint16_t *channels,
                         const char *name)
    {
        return withContext(
            b, [&](CrateContext &ctx) { return CrateOp_SetChName(ctx, slot, count, channels, name); });
    }

    static int getChParam(const BackendRef &b, uint16_t slot, const char *name, uint16_t count,
                          const uint16_t *channels, void *values)
    {
        return withContext(b, [&](CrateContext &ctx) {
            return CrateOp_GetChParam(ctx, slot, name, count, channels, values);
        });
    }

    // The family is needed for writeBackSetValue, which decides whether the caller's value is
    // replaced by the value actually sent.
    static int setChParam(const BackendRef &b, uint16_t slot, const char *name, uint16_t count,
                          const uint16_t *channels, void *value)
    {
        return withContext(b, [&](CrateContext &ctx) {
            return CrateOp_SetChParam(Family(), ctx, slot, name, count, channels, value);
        });
    }

    // Executable names come from the generation's property table, as the system property names do.
    static int getExecCommList(const BackendRef &b, uint16_t *count, char **names)
    {
        return withContext(
            b, [&](CrateContext &ctx) { return CrateOp_GetExecCommList(Family(), ctx, count, names); });
    }

    static int execComm(const BackendRef &b, const char *name)
    {
        // The command is found in the generation's table, then sent to the crate as its two
        // requests.
        return withContext(b, [&](CrateContext &ctx) { return CrateOp_ExecComm(Family(), ctx, name); });
    }

    // Every operation above; the family adds its own (system properties,
    // subscriptions, events) and replaces those it does more around.
    static constexpr BackendOps ops(int family, const char *namePrefix)
    {
        // The table is value-initialised, so every entry not set below stays null until the family
        // fills it.
        BackendOps o{};
        o.family = family;
        o.namePrefix = namePrefix;
        o.flags = BACKEND_DEINIT_RETURNS_CODE | BACKEND_TELLS_WRITES;
        o.requestLockOps = kAllOps; // the front holds the slot's request lock around every call
        // Every function pointer set here is one of the forwards above, and a family may overwrite
        // any of them after calling ops.
        o.InitSystem = initSystem;
        o.DeinitSystem = deinitSystem;
        o.GetCrateMap = getCrateMap;
        o.GetSysComp = getSysComp;
        o.GetSysPropList = getSysPropList;
        o.GetBdParam = getBdParam;
        o.SetBdParam = setBdParam;
        o.GetBdParamProp = getBdParamProp;
        o.GetBdParamInfo = getBdParamInfo;
        o.TestBdPresence = testBdPresence;
        o.GetChParamProp = getChParamProp;
        o.GetChParamInfo = getChParamInfo;
        o.GetChName = getChName;
        o.SetChName = setChName;
        o.GetChParam = getChParam;
        o.SetChParam = setChParam;
        o.GetExecCommList = getExecCommList;
        o.ExecComm = execComm;
        // getError is in the table like the rest, so the front can read a slot's message.
        o.GetError = getError;
        return o;
    }
};

} // namespace koruhv
