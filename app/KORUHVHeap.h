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
/* Qt's pixmap cache keeps the name of every pixmap it was given for good:
 * neither pushing a pixmap out nor emptying the cache lets go of its name.
 * The style sheet's painting names each table header section, spin box and
 * combo box it paints by a palette made anew for that paint, so no name is
 * ever asked for again and every paint that menus, boxes, window modes or
 * typed writes cause added one (about 100 KB per menu opened over a table,
 * 20 KB per change of window mode). Those paints missed the cache anyway;
 * so the program keeps no pixmaps there (a refused pixmap leaves no name),
 * and the few that repeat are drawn again. */
void KORUHVBoundPaintCache();

/* The arenas the allocator holds now (from malloc_info), for tests and
 * benches; -1 when it cannot tell. */
int KORUHVHeapArenaCount();

#endif
