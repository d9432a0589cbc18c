/* The action wizard over a crate whose boards change while a line is being
 * composed: a board pulled (or one inserted) while the line is at its value
 * step leaves nothing of it held; the line starts again at its channel
 * choice, the wizard says so, Complete cannot read a gone board, nothing is
 * written, and the line can then be finished on the boards that remain.
 * Real main window over the fake wrapper; run under the sanitizers, where
 * a read of the pulled board's nodes is caught. */
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "QScriptDialog.h"
#include "QSystemInformations.h"
#include "shell_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

/* Boards with Pw in slots 0 and 2. */
fakehv::System twoBoards()
{
    fakehv::System s = ShellTest::crate();
    fakehv::Board &b = s.addBoard(2, 2, "HB3002", 9);
    b.params = s.crate[0].params;
    for (size_t ch = 0; ch < b.channels.size(); ++ch)
        b.channels[ch].params = s.crate[0].channels[0].params;
    return s;
}

} // namespace

class WizardBoards : public ShellTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), twoBoards()), 0);
        sys = window->getSysInterfaceVector()[0];
        window->show();
        sys->getSystemInfoWidget()->scriptingClicked();
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QScriptDialog *>(top))
                dialog = d;
        ASSERT_TRUE(dialog);
    }
    void TearDown() override
    {
        if (dialog)
            dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ShellTest::TearDown();
    }
    void runWizard(const std::function<void()> &drive)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            wizard = dialog->findChild<QDialog *>(QStringLiteral("wizardDialog"));
            ASSERT_TRUE(wizard);
            drive();
            ran = true;
        });
        QTimer guard; // a wizard left open by a failed step ends the test
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            ADD_FAILURE() << "wizard still open";
            if (auto *w = dialog->findChild<QDialog *>(QStringLiteral("wizardDialog")))
                w->reject();
        });
        guard.start(60000);
        dialog->createWizardDialog();
        EXPECT_TRUE(ran);
    }
    QWidget *line()
    {
        QWidget *last = nullptr;
        for (QWidget *w :
             wizard->findChild<QGroupBox *>(QStringLiteral("actBox"))
                 ->findChildren<QWidget *>(QStringLiteral("actionLineWidget"), Qt::FindDirectChildrenOnly))
            last = w;
        return last;
    }
    template <typename T> T *inLine(const char *name)
    {
        return line() ? line()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    void chooseAllAndOn()
    {
        auto *mode = inLine<QComboBox>("channelModeBox");
        ASSERT_TRUE(mode);
        mode->setCurrentIndex(0);
        QMetaObject::invokeMethod(mode, "activated", Q_ARG(int, 0));
        auto *item = inLine<KORUHVWidgetItem>("valueItem");
        ASSERT_TRUE(item);
        auto *box = item->findChild<QComboBox *>();
        ASSERT_TRUE(box);
        box->setCurrentIndex(box->findText(QStringLiteral("On")));
    }

    QSystemInterface *sys = nullptr;
    QPointer<QScriptDialog> dialog;
    QDialog *wizard = nullptr;
};

/* true: the board the value editor holds is pulled; false: a board is
 * inserted into an empty slot (the channel choice lists the old boards). */
TEST_P(WizardBoards, ABoardChangeAtTheValueStepRestartsTheLineAndSaysSo)
{
    const bool pull = GetParam();
    runWizard([&] {
        QTest::mouseClick(wizard->findChild<QPushButton *>(QStringLiteral("addButton")), Qt::LeftButton);
        inLine<QComboBox>("actionKindBox")->setCurrentIndex(0);
        auto *parameter = inLine<QComboBox>("parameterBox");
        parameter->setCurrentIndex(parameter->findText(QStringLiteral("Pw")));
        chooseAllAndOn();
        QPointer<KORUHVWidgetItem> item = inLine<KORUHVWidgetItem>("valueItem");
        ASSERT_TRUE(item && item->getReferenceNode());
        ASSERT_EQ(item->getReferenceNode()->getBdSlotNr(), 0);
        QPointer<QPushButton> complete = inLine<QPushButton>("completeButton");
        ASSERT_TRUE(complete && complete->isEnabled());
        fakehv::clearCalls();

        fakehv::System &script = fakehv::system(sys->getSystemHandle());
        if (pull)
            script.crate[0] = fakehv::Board{};
        else
            script.addBoard(5, 2, "HB3002", 11);
        window->handleEventLiveInsertion(sys, true, true, sys->getSerial());
        QCoreApplication::processEvents();

        auto *notice = wizard->findChild<QLabel *>(QStringLiteral("wizardNotice"));
        ASSERT_TRUE(notice);
        if (pull) {
            EXPECT_TRUE(notice->isVisible());
            EXPECT_TRUE(notice->text().contains(QLatin1String("slot 0"))) << notice->text().toStdString();
            EXPECT_FALSE(inLine<KORUHVWidgetItem>("valueItem"))
                << "the value editor of the pulled board stays";
            // Complete on the line as it stood: nothing of the gone board is read.
            if (complete)
                QTest::mouseClick(complete, Qt::LeftButton);
            ASSERT_TRUE(inLine<QPushButton>("completeButton")) << "a line without value was completed";
            EXPECT_FALSE(inLine<QPushButton>("completeButton")->isEnabled());
            // Chosen again, the value editor stands for the board that remains.
            chooseAllAndOn();
            item = inLine<KORUHVWidgetItem>("valueItem");
            ASSERT_TRUE(item && item->getReferenceNode());
            EXPECT_EQ(item->getReferenceNode()->getBdSlotNr(), 2);
        } else {
            EXPECT_TRUE(inLine<KORUHVWidgetItem>("valueItem")) << "an insertion elsewhere keeps the line";
        }
        QTest::mouseClick(inLine<QPushButton>("completeButton"), Qt::LeftButton);
        QTest::mouseClick(wizard->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    EXPECT_EQ(dialog->findChild<QPlainTextEdit *>()->toPlainText(), QStringLiteral("set Pw * 1;"));
    for (const fakehv::Call &c : fakehv::calls())
        EXPECT_NE(c.function.rfind("KORUHV_Set", 0), 0u) << "written: " << c.function << " " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Changes, WizardBoards, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Pulled" : "Inserted"; });

class WizardBoardsBack : public WizardBoards {};

/* Every board with the line's parameter pulled: the wizard says so at the
 * value step. Once a board is inserted again and the line is composed and
 * completed on it, that notice is gone: it no longer stands above the line. */
TEST_F(WizardBoardsBack, ANoticeOfGoneBoardsLeavesOnceTheLineCompletesOnAReinsertedOne)
{
    runWizard([&] {
        QTest::mouseClick(wizard->findChild<QPushButton *>(QStringLiteral("addButton")), Qt::LeftButton);
        inLine<QComboBox>("actionKindBox")->setCurrentIndex(0);
        auto *parameter = inLine<QComboBox>("parameterBox");
        parameter->setCurrentIndex(parameter->findText(QStringLiteral("Pw")));
        fakehv::System &script = fakehv::system(sys->getSystemHandle());
        const fakehv::Board kept = script.crate[0];
        script.crate[0] = fakehv::Board{};
        script.crate[2] = fakehv::Board{};
        window->handleEventLiveInsertion(sys, true, true, sys->getSerial());
        QCoreApplication::processEvents();
        auto *mode = inLine<QComboBox>("channelModeBox");
        ASSERT_TRUE(mode);
        mode->setCurrentIndex(0);
        QMetaObject::invokeMethod(mode, "activated", Q_ARG(int, 0));
        auto *notice = wizard->findChild<QLabel *>(QStringLiteral("wizardNotice"));
        ASSERT_TRUE(notice);
        ASSERT_TRUE(notice->isVisible());
        ASSERT_TRUE(notice->text().startsWith(QLatin1String("No board has Pw any more")))
            << notice->text().toStdString();

        script.crate[0] = kept;
        window->handleEventLiveInsertion(sys, true, true, sys->getSerial());
        QCoreApplication::processEvents();
        chooseAllAndOn();
        auto *complete = inLine<QPushButton>("completeButton");
        ASSERT_TRUE(complete && complete->isEnabled());
        EXPECT_FALSE(notice->isVisible()) << "still shown: " << notice->text().toStdString();
        QTest::mouseClick(complete, Qt::LeftButton);
        EXPECT_FALSE(notice->isVisible()) << "still shown: " << notice->text().toStdString();
        QTest::mouseClick(wizard->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    EXPECT_EQ(dialog->findChild<QPlainTextEdit *>()->toPlainText(), QStringLiteral("set Pw * 1;"));
}
