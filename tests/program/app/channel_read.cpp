// channel_read ADDRESS SLOT CHANNEL PARAMETER: reads one float channel
// parameter of the HX4400 crate at ADDRESS through the library, as a second
// program on the crate, and prints it. The X11 tests read the device with
// it beside the program under test. Exit 0 with the value, 1 on a failure.
#include "KORUHVWrapper.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: channel_read ADDRESS SLOT CHANNEL PARAMETER\n");
        return 1;
    }
    int handle = -1;
    int rc = KORUHV_InitSystem(2, 0, argv[1], "admin", "admin", &handle);
    if (rc != 0) {
        std::fprintf(stderr, "channel_read: KORUHV_InitSystem: code %d\n", rc);
        return 1;
    }
    const unsigned short channel = static_cast<unsigned short>(std::atoi(argv[3]));
    float value = 0.f;
    rc = KORUHV_GetChParam(handle, static_cast<unsigned short>(std::atoi(argv[2])), argv[4], 1, &channel,
                           &value);
    KORUHV_DeinitSystem(handle);
    if (rc != 0) {
        std::fprintf(stderr, "channel_read: KORUHV_GetChParam: code %d\n", rc);
        return 1;
    }
    std::printf("%g\n", static_cast<double>(value));
    return 0;
}
