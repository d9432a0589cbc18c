/* What the program lets the allocator keep. glibc gives each thread that
 * allocates while another holds an arena an arena of its own, up to eight
 * per CPU, and keeps what is freed in each: every event reader started at
 * a reconnection can take a new one, filled and never given back, so a
 * program that runs for weeks grows with its reconnections and bursts. The
 * arenas are bounded at start, and the pages freed in all of them are given
 * back after a burst and, while events stream, once a period. */
#ifndef KORUHVHEAP_H
#define KORUHVHEAP_H

/* Arenas the program's threads share (the GUI thread's included). */
constexpr int KORUHV_HEAP_ARENAS = 4;

/* Bounds the arenas; call first in main, before any thread starts. */
void KORUHVBoundHeapArenas();
/* Gives the free pages of every arena back to the system. */
void KORUHVGiveBackFreeHeap();
/* The arenas the allocator holds now (from malloc_info), for tests and
 * benches; -1 when it cannot tell. */
int KORUHVHeapArenaCount();

#endif
