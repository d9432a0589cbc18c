// Entries of the outside communication library as the register backends
// call them, looked up by name in the handle the core loaded. A missing
// entry is a null one; the caller reports its own code for it.
//
// The outside library gives its calls no time-out, so every call made
// through these entries is bounded here (Comm_Bounded): it runs on a thread
// of its own, joined when it ends in time; a call still running at the bound
// fails with -1 and marks its device lost, and its thread is left to finish
// alone. A lost device's calls then fail at once, whatever the outside
// library does later (a late result is dropped), until the device is closed.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <functional>
#include <type_traits>

namespace koruhv {

// linkArg: the NUL-terminated IP text for TCP/IP (connection type 6), else a
// signed 32-bit link number.
using CommOpenDevice2Fn = int (*)(int connType, const void *linkArg, int node, uint32_t base, int *handle);
using CommCloseDeviceFn = int (*)(int handle);
using CommRead16Fn = int (*)(int handle, uint32_t address, uint16_t *value);
using CommRead32Fn = int (*)(int handle, uint32_t address, uint32_t *value);
using CommWrite16Fn = int (*)(int handle, uint32_t address, uint16_t value);
using CommWrite32Fn = int (*)(int handle, uint32_t address, uint32_t value);
using CommMultiRead16Fn = int (*)(int handle, const uint32_t *addresses, int n, uint16_t *values,
                                  int *errors);

// Default bound of one call into the outside library.
constexpr int kCommBoundMs = 5000;
// The bound in use (tests lower it; 0 restores the default).
int Comm_BoundMs();
void Comm_SetBoundForTests(int ms);

// Runs call within the bound for the device (library, handle): its code, or
// -1 when the device is lost or the call did not end in time (the device is
// lost then). call must own everything it touches (copies of the caller's
// arguments), since past the bound it may end after the caller has gone on.
// closing: the device's close, which runs even on a lost device and ends
// its lost mark.
int Comm_Bounded(void *library, int handle, bool closing, std::function<int()> call);
// Whether the device is lost.
bool Comm_Lost(void *library, int handle);
// Notes the calling thread's failed register write (Write_NoteOutcome) as
// its last bounded call met it: refused at once on a lost device, nothing
// went out; else it ran and got no answer in the bound, so it may have
// reached the device. Returns code.
int Comm_WriteFailed(int code);
// Unloads a library the core loaded, unless a call past its bound is still
// inside it (then it stays loaded).
void Comm_Unload(void *library);

// One entry of the outside library, called as the raw entry is.
class CommEntryBase {
public:
    CommEntryBase() = default;
    CommEntryBase(std::nullptr_t) {}
    CommEntryBase(void *symbol, void *library) : symbol_(symbol), library_(library) {}
    explicit operator bool() const { return symbol_ != nullptr; }

protected:
    void *symbol_ = nullptr;
    void *library_ = nullptr;
};

struct CommOpenDevice2 : CommEntryBase {
    using CommEntryBase::CommEntryBase;
    int operator()(int connType, const void *linkArg, int node, uint32_t base, int *handle) const;
};
struct CommCloseDevice : CommEntryBase {
    using CommEntryBase::CommEntryBase;
    int operator()(int handle) const;
};
struct CommRead16 : CommEntryBase {
    using CommEntryBase::CommEntryBase;
    int operator()(int handle, uint32_t address, uint16_t *value) const;
};
struct CommRead32 : CommEntryBase {
    using CommEntryBase::CommEntryBase;
    int operator()(int handle, uint32_t address, uint32_t *value) const;
};
struct CommWrite16 : CommEntryBase {
    using CommEntryBase::CommEntryBase;
    int operator()(int handle, uint32_t address, uint16_t value) const;
};
struct CommWrite32 : CommEntryBase {
    using CommEntryBase::CommEntryBase;
    int operator()(int handle, uint32_t address, uint32_t value) const;
};
struct CommMultiRead16 : CommEntryBase {
    using CommEntryBase::CommEntryBase;
    int operator()(int handle, const uint32_t *addresses, int n, uint16_t *values, int *errors) const;
};

// The entry named name of library: a bounded entry for the types above, a
// raw pointer (a presence test) for any pointer type.
template <typename F> F CommEntry(void *library, const char *name)
{
    void *symbol = library ? dlsym(library, name) : nullptr;
    if constexpr (std::is_pointer_v<F>)
        return reinterpret_cast<F>(symbol);
    else
        return symbol ? F(symbol, library) : F();
}

} // namespace koruhv
