// The group value dialog on a 1024 x 768 screen (the test's own screen, see
// CMakeLists.txt): however long the members' names and the dialog's
// messages, its frame stays on the screen with the field and its buttons.
#include "FakeWrapper.h"
#include "KORUHVScreenFit.h"
#include "KORUHVWidgetItem.h"
#include "QSetGroupValueDialog.h"
#include "groups_fixture.h"
#include "qt_gtest_print.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class GroupValueDialogOnScreen : public gt::CustomizationsTest {
protected:
    static QVector<KORUHVNode *> members(KORUHVNode *root, int channels)
    {
        QVector<KORUHVNode *> out;
        for (int c = 0; c < channels; ++c) {
            KORUHVNode *ch = gt::channel(root, 0, c);
            out << ch << gt::param(ch, "V0Set");
        }
        return out;
    }
    static std::string text(const QRect &r)
    {
        return QStringLiteral("%1x%2+%3+%4")
            .arg(r.width())
            .arg(r.height())
            .arg(r.x())
            .arg(r.y())
            .toStdString();
    }
    // The dialog whole on its screen, and `w` whole in the dialog.
    static void expectShown(QSetGroupValueDialog *dialog, QWidget *w, const char *what)
    {
        SCOPED_TRACE(what);
        const QRect area = dialog->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(dialog->frameGeometry()))
            << text(dialog->frameGeometry()) << " on " << text(area);
        ASSERT_TRUE(w->isVisible());
        const QRect inDialog(w->mapTo(dialog, QPoint(0, 0)), w->size());
        EXPECT_TRUE(dialog->rect().contains(inDialog)) << text(inDialog) << " in " << text(dialog->rect());
    }
};

} // namespace

TEST_F(GroupValueDialogOnScreen, LongNamesAndMessagesKeepTheFieldAndButtonsOnTheScreen)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1024, 768))
        << "the test's screen";
    KORUHVFitDialogsOnScreen(); // as the program does at start
    // Short names: the dialog opens narrow and its messages would widen it;
    // names alone wider than the screen: it opens as wide as it may.
    for (const QString &name :
         {QStringLiteral("HV"), QStringLiteral("Power-supply-in-the-far-hall-").repeated(6)}) {
        SCOPED_TRACE(name.toStdString());
        host.menu.clear();
        // One member holds another value and cannot take more than 1000.
        fakehv::System narrow = gt::crate(1, 2);
        narrow.crate[0].channels[1].find("V0Set")->value = fakehv::Raw::f32(20.f);
        narrow.crate[0].channels[1].find("V0Set")->props["Maxval"] = fakehv::Raw::f32(1000.f);
        KORUHVNode *a = connect(gt::crate(1, 2), name + "A", "127.0.0.2");
        KORUHVNode *b = connect(narrow, name + "B", "127.0.0.3");
        controller->groupCreatedCallback(members(a, 2) + members(b, 2), "Far");

        host.menu.actions().at(0)->trigger();
        QPointer<QSetGroupValueDialog> dialog =
            qobject_cast<QSetGroupValueDialog *>(controller->lastDialog());
        ASSERT_TRUE(dialog);
        dialog->show();
        // At the screen's right edge: growing to the right would leave it.
        dialog->move(1024 - dialog->frameGeometry().width(), 300);
        auto *spin = dialog->editor()->findChild<QDoubleSpinBox *>();
        ASSERT_TRUE(spin);
        QPushButton *ok = dialog->buttons()->button(QDialogButtonBox::Ok);
        QPushButton *cancel = dialog->buttons()->button(QDialogButtonBox::Cancel);
        auto *report = dialog->findChild<QLabel *>("writeReport");
        ASSERT_TRUE(report);
        const auto allShown = [&](const char *step) {
            SCOPED_TRACE(step);
            for (QWidget *w :
                 {static_cast<QWidget *>(spin), static_cast<QWidget *>(ok), static_cast<QWidget *>(cancel)})
                expectShown(dialog, w, w->metaObject()->className());
        };
        allShown("opened: the members' values listed");

        // OK without a value chosen: the members differ, nothing is written.
        QTest::mouseClick(ok, Qt::LeftButton);
        ASSERT_FALSE(dialog.isNull());
        ASSERT_TRUE(report->isVisible());
        EXPECT_TRUE(
            report->text().startsWith("Nothing was written: the members do not all hold the same value."));
        allShown("the members differ");

        // A value one member cannot take: it is named, nothing written.
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, "2000");
        fakehv::clearCalls();
        QTest::mouseClick(ok, Qt::LeftButton);
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChParam").empty());
        EXPECT_TRUE(report->text().contains(name + "B")) << report->text();
        allShown("a member cannot take the value");

        // The members' list, with the same names.
        QTest::mouseClick(dialog->showButton(), Qt::LeftButton);
        ASSERT_TRUE(dialog->membersList()->isVisible());
        expectShown(dialog, dialog->membersList(), "the members' list");
        allShown("the members' list open");
        TearDown();
        SetUp();
    }
}
