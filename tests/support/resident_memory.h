/* The process's resident memory, as the system counts it, for the tests and
 * benches that watch it. */
#pragma once

#include <cstdio>
#include <unistd.h>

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

} // namespace koru_test
