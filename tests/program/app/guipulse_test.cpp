/* The GUI thread's pulse during a connection: pending events run only while
 * a scope with a shown modal progress dialog is open. */
#include "KORUHVGuiPulse.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressDialog>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

/* Posts a call to the GUI thread; true once it ran. */
struct Posted {
    QObject context;
    bool ran = false;
    Posted()
    {
        QMetaObject::invokeMethod(
            &context, [this] { ran = true; }, Qt::QueuedConnection);
    }
};

void pastThePulse()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

} // namespace

TEST(GuiPulse, RunsPendingEventsOnlyBehindAShownModalDialog)
{
    QWidget window;
    window.show();
    {
        Posted p;
        pastThePulse();
        KORUHVGuiPulse::beat(); /* no scope */
        EXPECT_FALSE(p.ran);
        KORUHVGuiPulse none(nullptr);
        pastThePulse();
        KORUHVGuiPulse::beat(); /* a scope without a dialog */
        EXPECT_FALSE(p.ran);
    }
    QProgressDialog progress(QStringLiteral("Please wait"), QString(), 0, 100, &window);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    {
        KORUHVGuiPulse pulse(&progress);
        Posted p;
        pastThePulse();
        KORUHVGuiPulse::beat();
        EXPECT_TRUE(p.ran);
        Posted q;
        pastThePulse();
        KORUHVGuiPulse::beat();
        EXPECT_TRUE(q.ran);
    }
    Posted after;
    pastThePulse();
    KORUHVGuiPulse::beat(); /* the scope has closed */
    EXPECT_FALSE(after.ran);
}

/* Events a beat runs never let further events in: a handler that rebuilds
 * something must not be interrupted halfway by another. Nor does anything
 * within a scope without a dialog. */
TEST(GuiPulse, NoBeatWithinABeatNorWithinAQuietScope)
{
    QWidget window;
    window.show();
    QProgressDialog progress(QStringLiteral("Please wait"), QString(), 0, 100, &window);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    KORUHVGuiPulse::setIntervalForTest(0);
    {
        KORUHVGuiPulse pulse(&progress);
        std::unique_ptr<Posted> inner;
        bool innerRanWithin = true, outerRan = false;
        QObject context;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                outerRan = true;
                inner = std::make_unique<Posted>();
                KORUHVGuiPulse::beat();
                innerRanWithin = inner->ran;
            },
            Qt::QueuedConnection);
        KORUHVGuiPulse::beat();
        EXPECT_TRUE(outerRan);
        EXPECT_FALSE(innerRanWithin);
        {
            KORUHVGuiPulse quiet(nullptr);
            Posted p;
            KORUHVGuiPulse::beat();
            EXPECT_FALSE(p.ran);
        }
        Posted q;
        KORUHVGuiPulse::beat(); /* the quiet scope has closed */
        EXPECT_TRUE(q.ran);
    }
    KORUHVGuiPulse::setIntervalForTest(25);
}

/* The dialog stands for a wait that may not process events for a device's
 * whole time-out (the first call of a connection): it is drawn, text and
 * all, before the wait begins, never left an empty frame. */
TEST(GuiPulse, TheDialogIsDrawnBeforeTheWait)
{
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    };
    QWidget window;
    window.show();
    auto *progress = new QProgressDialog(QStringLiteral("Please wait while Crate is fetching data.."),
                                         QString(), 0, 100, &window);
    progress->setWindowModality(Qt::WindowModal);
    PaintCount count;
    QLabel *text = progress->findChild<QLabel *>();
    ASSERT_NE(text, nullptr);
    text->installEventFilter(&count);
    progress->setValue(0);
    progress->show(); /* as the connection does, right before its wait */
    {
        KORUHVGuiPulse pulse(progress);
        EXPECT_GT(count.paints, 0) << "the dialog's text is not drawn when the wait begins";
        EXPECT_TRUE(progress->windowHandle() && progress->windowHandle()->isExposed());
    }
    delete progress;
}
