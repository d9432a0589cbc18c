// Every panel dialog that shows system words asks the crate again, as it
// opens, for the words whose read failed: a crate behind a peer of the test
// that refused them at the connection and gives them now is shown as it is.
#include "system_sim_fixture.h"

#include "fault_proxy.h"

#include "KORUHVNode.h"
#include "QSystemInformations.h"
#include "SysDialogTexts.h"
#include "panel_support.h"
#include "qt_gtest_print.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>

using paneltest::ModalAnswerer;
using paneltest::PanelHost;
using syspanel::Cmd;

namespace {

class PanelOverFailingCrate : public systest::SimSystemTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startCrate("127.0.0.2"));
        crate->setSysProp("CPULoad", "0.5:0.7:0.9");
        crate->setSysProp("GenSignCfg", std::string(1, char(0x05)));
        crate->setSysProp("ResFlagCfg", std::string(1, char(0x03)));
        ASSERT_NO_FATAL_FAILURE(failCrateWords(
            {"GETSWREL", "GETCPULOAD", "GETACTLOG", "GETGENCFG", "GETRSFLAGCFG"}, "127.0.0.2"));
        ASSERT_NO_FATAL_FAILURE(open(2, "127.0.0.2"));
        root = paneltest::buildTree(handle, 2, 0, QStringLiteral("127.0.0.2"), 4);
        host = std::make_unique<PanelHost>(2, 0, QStringLiteral("127.0.0.2"), root);
        host->panel->show();
    }
    void TearDown() override
    {
        host.reset();
        SimSystemTest::TearDown();
    }

    KORUHVNode *root = nullptr; /* owned by the host */
    std::unique_ptr<PanelHost> host;
};

TEST_F(PanelOverFailingCrate, EveryDialogReadsItsFailedWordsAgainAsItOpens)
{
    const struct {
        Cmd button;
        const char *word;
    } dialogs[] = {{Cmd::TechInfo, "SwRelease"},
                   {Cmd::SysInfo, "CPULoad"},
                   {Cmd::Sessions, "Sessions"},
                   {Cmd::GenSignCfg, "GenSignCfg"},
                   {Cmd::ResetFlagCfg, "ResFlagCfg"}};
    for (const auto &d : dialogs) {
        KORUHVNode *w = sysdlg::findParameter(root, QString::fromLatin1(d.word), true);
        ASSERT_NE(w, nullptr) << d.word;
        EXPECT_TRUE(w->valueIsUnread()) << d.word << ": the premise, its read failed at the connection";
    }
    failing = false;
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.word);
        QPushButton *button = host->panel->commandButton(d.button);
        ASSERT_NE(button, nullptr);
        {
            ModalAnswerer answers; /* closes the dialog */
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(answers.seen().size(), 1u);
        }
        const KORUHVNode *w = sysdlg::findParameter(root, QString::fromLatin1(d.word), true);
        EXPECT_FALSE(w->valueIsUnread()) << "read again as its dialog opened";
    }
}

} // namespace
