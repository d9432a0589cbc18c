/* Linked into the program (and the probes that start as it does) only:
 * the environment the run starts in is checked, and set for the run where
 * a place is refused, before any shared library's own start code runs.
 * Qt's libraries read the logging rules from the user's settings folder as
 * they load (a logging category made by one of their constructors), long
 * before main; a pre-initialisation function of the program runs before
 * all of those. */
#include "KORUHVLibraryFiles.h"

#include <unistd.h>

namespace {

void startFirst(int, char **, char **start)
{
    // The C library sets its environment up after this (again to the one
    // the program was started with; prepare() sets the run's values
    // again): until then it is found here only.
    environ = start;
    korulibfiles::prepareEnvironment();
}

} // namespace

__attribute__((section(".preinit_array"), used)) static void (*const koruStartFirst)(int, char **,
                                                                                     char **) = startFirst;
