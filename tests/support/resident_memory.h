/* The process's resident memory, as the system counts it, for the tests and
 * benches that watch it. */
#pragma once

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
/* The sanitizer's own count (its allocator replaces the C library's). */
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace koru_test {

/* Resident megabytes of this process; 0 when /proc cannot tell. */
inline double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/* Bytes the process holds on the heap now (not what the allocator keeps). */
inline double heapHeldBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return double(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
#endif
}

} // namespace koru_test
