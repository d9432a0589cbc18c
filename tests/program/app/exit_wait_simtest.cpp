/* The program's end while a crate does not answer, beside live crates:
 * Exit ends the program within its own short bound all the same; what
 * still waits then is left behind. Against two crate simulator processes
 * (one stopped with SIGSTOP) and a loopback listener that accepts and
 * never answers. */
/* First: the simulator's headers use words that Qt defines as macros. */
#include "crate/crate_transport.h"

#include "KORUHVDeviceCall.h"
#include "KORUHVEventServer.h"
#include "KORUHVWrapper.h"
#include "MainWindow.h"
#include "QSystemInterface.h"
#include "app_test_support.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

/* A crate's call waits this long for its answer (the library's own bound,
 * moved far past the exit's hang guard below). */
constexpr int kHeldCallMs = 30000;
/* Far below that: Exit waited for a held call if the window closed only
 * past it. */
constexpr qint64 kExitGuardMs = 15000;

/* Listens on address:port and never accepts: the kernel completes every
 * connection, and nothing ever answers on it. Closing it resets them. */
class SilentListener {
public:
    bool listen(const char *address, unsigned short port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0;
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~SilentListener() { close(); }

private:
    int fd = -1;
};

QAction *exitAction(MainWindow *window)
{
    for (QAction *a : window->findChildren<QAction *>())
        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q))
            return a;
    return nullptr;
}

} // namespace

/* What holds the program's end, beside two live crates: a connection to a
 * crate that never answers (its open holds the library, so both crates'
 * teardowns wait behind it), or one of the live crates stopped (SIGSTOP)
 * just before Exit (its teardown's calls wait on it). */
struct Row {
    const char *name;
    bool silentOpen;
};

const Row kRows[] = {{"a silent crate connecting", true}, {"a live crate stopped", false}};

TEST(ExitWait, ExitBesideACrateThatDoesNotAnswerEndsTheProgram)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        auto env = std::make_unique<ShellTestEnvironment>();
        startTestEventServer();
        const char *live[] = {"127.0.0.86", "127.0.0.87"};
        const char *silent = "127.0.0.88";
        const unsigned short port = freeLoopbackPort(silent);
        SilentListener listener;
        ASSERT_TRUE(listener.listen(silent, port));
        koruhv::CrateTransport_SetPortForTest(port);
        koruhv::CrateTransport_SetTimeoutsForTest(3000, kHeldCallMs);
        SimProcess sims[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(
                sims[i].start(QStringLiteral(KORU_SIM_PROGRAM),
                              {QStringLiteral("crate"), QStringLiteral("--preset"), QStringLiteral("small"),
                               QStringLiteral("--address"), QLatin1String(live[i]), QStringLiteral("--port"),
                               QString::number(port)}));
            ASSERT_TRUE(sims[i].waitForOutput({"listening on"}, koru_test::kHangGuardMs))
                << "the simulator did not start";
        }
        auto *window = new MainWindow;
        const QPointer<MainWindow> w(window);
        window->show();
        const auto connect = [&](const char *address, const char *name) {
            ModalAnswerer answer(clickButton());
            return window->connectSystem(KORUHV_SYSTYPE_HX4400, 0, QLatin1String(address),
                                         QLatin1String(name), QStringLiteral("admin"),
                                         QStringLiteral("admin"));
        };
        ASSERT_EQ(connect(live[0], "CrateA"), 0);
        ASSERT_EQ(connect(live[1], "CrateB"), 0);

        /* Exit a second into the silent crate's wait, while its open holds
         * the library; or right after the first crate stopped. */
        QElapsedTimer shown, sinceExit;
        bool asked = false;
        GuiWatch watch([&] {
            auto *p = w ? w->findChild<QProgressDialog *>() : nullptr;
            if (asked || !p || !p->isVisible())
                return;
            if (!shown.isValid())
                shown.start();
            if (shown.elapsed() < 1000)
                return;
            asked = true;
            ASSERT_TRUE(exitAction(w));
            sinceExit.start();
            exitAction(w)->trigger();
        });
        if (row.silentOpen) {
            EXPECT_NE(connect(silent, "Silent"), 0);
        } else {
            ASSERT_TRUE(sims[0].stop());
            asked = true;
            sinceExit.start();
            exitAction(w)->trigger();
        }
        EXPECT_TRUE(asked) << "the premise: Exit came while the silent crate was waited on";
        EXPECT_TRUE(waitUntil([&] { return !w || !w->isVisible(); }, 2 * kHeldCallMs + 20000))
            << "Exit did not end the program";
        watch.stop();
        EXPECT_LT(sinceExit.elapsed(), kExitGuardMs) << "Exit waited for the crate that does not answer";
        EXPECT_TRUE(w && w->getSysInterfaceVector().size() == 2)
            << "the premise: two live crates were torn down";

        /* The crate that did not answer is let go: what the end left behind
         * ends too (the silent open at the latest at its own bound). */
        listener.close();
        sims[0].resume();
        EXPECT_TRUE(KORUHVDeviceCall::awaitGivenUp(2 * kHeldCallMs + 20000))
            << "a call left behind never ended";
        stopEventServer();
        delete window;
        for (SimProcess &sim : sims)
            sim.kill();
        koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
        koruhv::CrateTransport_SetPortForTest(0);
    }
}
