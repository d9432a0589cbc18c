/* A wait of the window (a script run, another system's write) holds the
 * operator's input, but what a live system shows stays live-looking: its
 * read-only values in every view keep the look of the device's value, and
 * only a loss, a silence or a read that failed greys them. Fake wrapper,
 * real widgets. */
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "KORUHVWidgetItem.h"
#include "QBoardInformations.h"
#include "QCustomTableWidget.h"
#include "QScriptDialog.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using fakehv::Raw;

/* A crate whose board and system give a read-only "Temp" (bold fields),
 * whose board has a switch that is on, and whose channels take a V0Set (the
 * write another system waits on). */
fakehv::System crateWithTemp()
{
    fakehv::System s = ShellTest::crate(16, 2);
    s.props.push_back({"Temp", {fakehv::SYSPROP_FLOAT, 0, Raw::f32(31.f)}});
    fakehv::Board &b = s.crate[0];
    b.params.push_back({"Temp", {0, 0, Raw::f32(25.f)}});
    b.params.push_back(
        {"Enable", {1, 2, Raw::u32(1), {{"Onstate", Raw::text("On")}, {"Offstate", Raw::text("Off")}}}});
    for (auto &ch : b.channels)
        ch.params.push_back({"V0Set", {0, 2, Raw::f32(100.f)}});
    return s;
}

/* A value field drawn as not live: grey text, or a switch without the
 * green of its live On state. */
bool drawnGrey(KORUHVWidgetItem *f)
{
    auto *sw = qobject_cast<KORUHVSwitch *>(f->getValueFieldWidget());
    if (!sw)
        return f->getValueFieldWidget()->styleSheet().contains(QLatin1String("#8c8c8c"));
    const QImage img = sw->grab().toImage();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == QColor(104, 204, 56))
                return false;
    return true;
}

class WaitLooks : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        window->resize(1200, 800);
        window->show();
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Waiting"), crateWithTemp()), 0);
        ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("Live"), crateWithTemp()), 0);
        for (KORUHVNode *b : live()->getSystemNode()->getChildren())
            for (KORUHVNode *p : b->getParameters())
                p->setEnabledInCustomView(true);
        window->customViewCreationDialogCallback();
        settle();
        ASSERT_TRUE(customView());
    }
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QSystemInterface *byInit(const char *init) const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (!s->getIsCustomView() && s->getSysInitParam() == QLatin1String(init))
                return s;
        return nullptr;
    }
    QSystemInterface *waiting() const { return byInit("10.0.0.1"); }
    QSystemInterface *live() const { return byInit("10.0.0.2"); }
    QSystemInterface *customView() const
    {
        return window->getSysInterfaceVector().value(window->hasCustomView());
    }
    KORUHVWidgetItem *boardField(QSystemInterface *page, const char *param = "Temp") const
    {
        const QString name =
            QStringLiteral("%0:0:%1").arg(live()->getSystemHandle()).arg(QLatin1String(param));
        QBoardInformations *b = page ? page->getBoardInfoWidget() : nullptr;
        return b && b->getInternalWidget() ? b->getInternalWidget()->findChild<KORUHVWidgetItem *>(name)
                                           : nullptr;
    }
    KORUHVWidgetItem *systemField() const
    {
        QSystemInformations *p = live()->getSystemInfoWidget();
        return p ? p->findChild<KORUHVWidgetItem *>(QStringLiteral("Temp")) : nullptr;
    }
    bool tableCellLive() const
    {
        QCustomTableWidget *t = live()->getSystemSubwinWidget()->getTableWidget();
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c)
                if (KORUHVNode *n = QCustomTableWidget::cellNode(t->item(r, c)); n && n->hasNodeName("VMon"))
                    return t->cellLooksLive(t->item(r, c));
        return false;
    }
    /* What of the live system looks live, view by view. */
    QStringList greyViews() const
    {
        QStringList grey;
        const struct {
            const char *what;
            KORUHVWidgetItem *field;
        } fields[] = {{"board panel", boardField(live())},
                      {"board panel switch", boardField(live(), "Enable")},
                      {"system panel", systemField()},
                      {"custom view's BOARDS page", boardField(customView())}};
        for (const auto &f : fields)
            if (!f.field || drawnGrey(f.field))
                grey << QLatin1String(f.what);
        if (!tableCellLive())
            grey << QStringLiteral("channel table");
        return grey;
    }
};

/* One wait of the window: `during` runs on the GUI thread while it lasts. */
struct Wait {
    const char *what;
    std::function<void(WaitLooks &, QSystemInterface *, const std::function<void()> &)> run;
};

const Wait kWaits[] = {
    {"a script run on another system",
     [](WaitLooks &, QSystemInterface *other, const std::function<void()> &during) {
         QScriptDialog script(other->getSystemNode(), other->getSystemInfoWidget());
         script.enableWidgets(false);
         during();
         script.enableWidgets(true);
     }},
    {"a write to another system",
     [](WaitLooks &, QSystemInterface *other, const std::function<void()> &during) {
         KORUHVNode *board = other->getSystemNode()->getChildren().value(0);
         KORUHVNode *v0set = nullptr;
         for (KORUHVNode *p : board->getChildren().value(0)->getParameters())
             if (p->hasNodeName(QStringLiteral("V0Set")))
                 v0set = p;
         ASSERT_TRUE(v0set);
         std::atomic<bool> release{false};
         fakehv::setBeforeChannelWrite([&release] {
             for (int i = 0; i < 3000 && !release.load(); ++i)
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
         });
         QTimer::singleShot(50, [&] {
             during();
             release = true;
         });
         v0set->setNodeEditedValue(QVariant(200.0f));
         fakehv::setBeforeChannelWrite({});
         EXPECT_TRUE(release.load()) << "the checks ran during the wait";
     }},
};

TEST_F(WaitLooks, ALiveSystemsValuesLookLiveWhileTheWindowWaits)
{
    ASSERT_TRUE(greyViews().isEmpty()) << greyViews().join(QStringLiteral(", ")).toStdString();
    for (const Wait &w : kWaits) {
        SCOPED_TRACE(w.what);
        QStringList during;
        w.run(*this, waiting(), [&] {
            settle();
            during = greyViews();
        });
        EXPECT_TRUE(during.isEmpty()) << "grey: " << during.join(QStringLiteral(", ")).toStdString();
        settle();
        EXPECT_TRUE(greyViews().isEmpty())
            << "after: " << greyViews().join(QStringLiteral(", ")).toStdString();
    }
}

/* The grey stays where the value is not live, waits or not: a silent value
 * of the board, read-only, is drawn grey while a script runs too. */
TEST_F(WaitLooks, ASilentValueStaysGreyWhileTheWindowWaits)
{
    KORUHVWidgetItem *f = boardField(live());
    ASSERT_TRUE(f);
    f->setEnabled(false); /* as a value whose register went silent is shown */
    QScriptDialog script(waiting()->getSystemNode(), waiting()->getSystemInfoWidget());
    script.enableWidgets(false);
    settle();
    EXPECT_TRUE(drawnGrey(f));
    script.enableWidgets(true);
    settle();
    EXPECT_TRUE(drawnGrey(f));
    f->setEnabled(true);
    EXPECT_FALSE(drawnGrey(f));
}

} // namespace
