/* The allocator's bounds (see KORUHVHeap.h). */
#include "KORUHVHeap.h"

#include <QPixmapCache>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

void KORUHVBoundHeap()
{
    // Bounds how many arenas glibc may create, so threads beyond that share existing ones.
    mallopt(M_ARENA_MAX, KORUHV_HEAP_ARENAS);
    /* Fixed: the threshold no longer follows the largest block freed. */
    mallopt(M_MMAP_THRESHOLD, KORUHV_HEAP_OWN_MAPPING_BYTES);
}

void KORUHVGiveBackFreeHeap()
{
    malloc_trim(0);
}

void KORUHVBoundPaintCache()
{
    // A limit of zero kilobytes makes the cache refuse every pixmap inserted.
    QPixmapCache::setCacheLimit(0);
}

int KORUHVHeapArenaCount()
{
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    if (!f)
        return -1;
    const int rc = malloc_info(0, f);
    std::fclose(f);
    // Stays -1 when malloc_info failed; otherwise counts from zero.
    int heaps = rc == 0 ? 0 : -1;
    // Counts each "<heap nr=" element in malloc_info's XML output; ++p steps past the match so the
    // next search starts after it.
    for (const char *p = text; rc == 0 && p && (p = std::strstr(p, "<heap nr=")); ++p)
        ++heaps;
    std::free(text);
    return heaps;
}
