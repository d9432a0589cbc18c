/* What the program lets the allocator keep. glibc gives a thread that finds
 * the arena it shares busy an arena of its own, up to eight per CPU, and
 * keeps what is freed in each; and once a large block is freed it serves
 * blocks of up to that size (up to 32 MB) from the arenas instead of
 * mappings of their own. An event burst (a reconnection, every channel
 * ramping) fills the arenas with the queue's large blocks, which later
 * small blocks pin there: the process grew with each burst and
 * reconnection while what it held stayed flat. So the arenas are bounded
 * at start, a large block always has a mapping of its own (given back when
 * freed), and the pages freed in the arenas are given back after a burst
 * and, while events stream, once a period. */
#ifndef KORUHVHEAP_H
#define KORUHVHEAP_H

/* Arenas the program's threads share (the GUI thread's included). */
constexpr int KORUHV_HEAP_ARENAS = 4;
/* A block this large or larger has a mapping of its own. */
constexpr int KORUHV_HEAP_OWN_MAPPING_BYTES = 256 * 1024;

/* Bounds the arenas and fixes the size of a block with a mapping of its
 * own; call first in main, before any thread starts. */
void KORUHVBoundHeap();
/* Gives the free pages of every arena back to the system. */
void KORUHVGiveBackFreeHeap();
/* The arenas the allocator holds now (from malloc_info), for tests and
 * benches; -1 when it cannot tell. */
int KORUHVHeapArenaCount();

#endif
