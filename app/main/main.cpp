/* LUMO2020: the operator's program. */
#include "KORUHVDeviceCall.h"
#include "KORUHVEventServer.h"
#include "KORUHVHeap.h"
#include "KORUHVLibraryFiles.h"
#include "KORUHVRunFolders.h"
#include "MainWindow.h"
#include "ProgramStartup.h"
#include "WebEngineSupport.h"

#include <QApplication>

#if defined(__SANITIZE_ADDRESS__)
/* Sanitizer builds only: the web engine's own library frees some objects with
 * another size than it allocated them with; that check would end the program
 * when the web view closes (ASAN_OPTIONS overrides this). */
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char **argv)
{
    /* Before any thread allocates. */
    KORUHVBoundHeap();
    /* The places the run starts in were checked before any library's own
     * start code (start_first.cpp). Before fontconfig reads anything of the
     * user's: a hostile file there is passed over, and said once the window
     * is up. */
    korulibfiles::prepare();
    /* The web dialog's engine: shared OpenGL contexts and, where its
     * sandbox cannot work (as root), the sandbox off; both before the
     * application object exists. */
    webengine::prepareProcess();
    QApplication app(argc, argv);
    MainWindow *window = KORUHVStartProgram();
    const int rc = app.exec();
    /* Every thread ends before main returns: first the event server (it
     * hands connections to the window), then the systems' readers and
     * writers with the window. */
    stopEventServer();
    /* A connection's open given up at Exit, or a teardown's call left
     * behind at the exit's bound, may still wait on its device: past that
     * bound the program ends without freeing what they use, the window's
     * threads and trees included, its own folders removed first (no
     * destructor runs then). */
    if (!KORUHVDeviceCall::awaitGivenUp())
        korurun::endWithoutDestructors(rc);
    delete window;
    return rc;
}
