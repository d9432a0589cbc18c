// The table of 100 system slots and its locks. Lock order, always: slot
// reader/writer lock, then Sys_TableLock, then the slot's request lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "KORUHVWrapper.h"
#include "ticket_lock.h"

namespace koruhv {

constexpr int kMaxSystems = KORUHV_MAX_SYSTEMS;
constexpr size_t kSlotTextSize = 80;

struct SystemSlot {
    std::atomic<int> inUse;   // 1 while open or being opened (claimed under Sys_TableLock)
    char name[kSlotTextSize]; // internal name, e.g. "KORU_L2290_HVW_003"
    int family;
    int linkType;
    char address[kSlotTextSize]; // the caller's address text
    // What events are routed by: the dotted IPv4 address the backend's
    // address resolves to ("127.77.7682" and "127.0.0.2 " read as the
    // address they reach), else the address text itself.
    char routeAddress[kSlotTextSize];
    // Counts the opens of this slot: a batch read for one open is never
    // handed out once the slot holds another.
    std::atomic<uint64_t> generation;
    int backendHandle;
    void *libraryHandle;
    TicketLock requestLock; // initialised once by Sys_InitTable
    pthread_cond_t readersCond;
    pthread_cond_t writerCond;
    // Reader count, with kSlotWriter set while a writer holds or waits for
    // the slot. A reader enters and leaves with one atomic operation and is
    // turned away while the mark is set; rwMutex and the conditions serve
    // the writers' waits only.
    std::atomic<uint32_t> rwState;
    std::atomic<int> writersWaiting;
    pthread_mutex_t rwMutex;
    // 1 once the backend is open and the fields above are filled; calls
    // reach the backend only then (a slot being opened answers 4098).
    std::atomic<int> open;
};

constexpr uint32_t kSlotWriter = 1u << 31;

extern TicketLock Sys_TableLock;

// Runs Sys_InitTable once; every entry point calls it.
void Sys_EnsureInit();
void Sys_InitTable();

// 0..99, else null.
SystemSlot *Sys_Slot(int handle);

// Reader/writer lock of a slot. 0 on success; 1 when the slot's mutex cannot
// be locked, the handle is 100 or more, or (a reader) a writer has marked
// the slot (the caller must not go on); a negative handle does nothing and
// gives 0. A writer marks the slot at once, so that no new reader gets in,
// and waits for the readers inside (and for another writer).
int Sys_AcquireHandle(int handle, bool writer);
// Releasing the writer frees the slot (inUse 0).
int Sys_ReleaseHandle(int handle, bool writer);

// Guards the name and address texts against torn reads by the lock-free
// lookups (event routing, name-keyed error text); held only briefly.
void Sys_LockNames();
void Sys_UnlockNames();

// Index of the first open slot with that internal name / address, or 100.
int Sys_FindByName(const char *name);
int Sys_FindByAddress(const char *address);

// What the event router needs of a slot, copied under the name lock so that
// a close running beside it cannot tear it.
struct SlotRoute {
    int index;
    int family;
    int backendHandle;
    void *libraryHandle;
    uint64_t generation;
};
// false when no open slot has that address (its routeAddress).
bool Sys_RouteByAddress(const char *address, SlotRoute *out);
// The slot of a route is still open with the same open.
bool Sys_RouteStillOpen(const SlotRoute &route);
// The routeAddress of an address text (see SystemSlot).
void Sys_RouteAddressOf(const char *address, char *out, size_t cap);

} // namespace koruhv
