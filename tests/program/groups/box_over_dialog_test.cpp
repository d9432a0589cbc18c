// A choice dialog closed while its own error box is open: by its Cancel
// pressed through the accessibility interface (which the box's modality
// does not block), or by the program (its system went away). The dialog
// goes, its box with it, nothing is written, and nothing it freed is used
// (run under AddressSanitizer).
#include "FakeWrapper.h"
#include "QConfigureViewDialog.h"
#include "QCreateSetGroupsDialog.h"
#include "QCustomViewDialog.h"
#include "groups_fixture.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

enum class Closer { AccessibleCancel, ProgramClose };

struct Case {
    const char *name;
    // Opens the dialog, ready for an OK that raises its error box.
    std::function<QDialog *(KORUHVCustomizations &)> open;
    Closer closer;
};

void pressAccessibly(QAbstractButton *button)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(iface && iface->actionInterface());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

QDialog *customView(KORUHVCustomizations &c)
{
    c.createDialogForCustomView();
    return qobject_cast<QCustomViewDialog *>(c.lastDialog());
}

QDialog *configureView(KORUHVCustomizations &c)
{
    c.createConfigureTableDialog(0);
    auto *d = qobject_cast<QConfigureViewDialog *>(c.lastDialog());
    if (d) // every parameter out: OK raises "Select at least one parameter"
        for (QPushButton *b : d->findChildren<QPushButton *>("configParamButton"))
            b->click();
    return d;
}

QDialog *setGroup(KORUHVCustomizations &c)
{
    c.createDialogForGroupSettings();
    auto *d = qobject_cast<QCreateSetGroupsDialog *>(c.lastDialog());
    if (d) // a parameter chosen (OK enabled), no channel: OK raises "Select at least one channel"
        if (auto *combo = d->findChild<QComboBox *>())
            combo->setCurrentIndex(combo->count() - 1);
    return d;
}

class BoxOverDialog : public gt::CustomizationsTest, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(BoxOverDialog, ClosedUnderItsBoxTheDialogGoesWithTheBoxAndWritesNothing)
{
    KORUHVNode *a = connect(gt::crate(1, 2), "HV1", "127.0.0.2");
    QPointer<QDialog> dialog = GetParam().open(*controller);
    ASSERT_TRUE(dialog);
    dialog->show();
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    ASSERT_TRUE(buttons);
    QPointer<QMessageBox> seen;
    const Closer closer = GetParam().closer;
    auto came = koru_test::answerNextModal<QMessageBox>(
        [&](QMessageBox *box) {
            seen = box;
            if (closer == Closer::AccessibleCancel)
                pressAccessibly(buttons->button(QDialogButtonBox::Cancel));
            else
                dialog->close();
        },
        5000);
    // Hang guard: a box left open after the dialog went is closed here and
    // the test fails.
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (seen) {
            guardFired = true;
            seen->reject();
        }
    });
    guard.start(8000);
    buttons->button(QDialogButtonBox::Ok)->click();
    guard.stop();
    EXPECT_TRUE(*came) << "the dialog's box was shown";
    EXPECT_FALSE(guardFired) << "the box closes with its dialog";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(150); // an accessible press clicks after a short animation
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull()) << "the dialog is gone";
    EXPECT_TRUE(seen.isNull()) << "its box is gone";
    EXPECT_EQ(controller->hasCustomView(), -1) << "nothing created";
    EXPECT_TRUE(gt::channel(a, 0, 0)->isNodeEnabled()) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, BoxOverDialog,
    ::testing::Values(Case{"CustomViewAccessibleCancel", customView, Closer::AccessibleCancel},
                      Case{"CustomViewProgramClose", customView, Closer::ProgramClose},
                      Case{"ConfigureViewAccessibleCancel", configureView, Closer::AccessibleCancel},
                      Case{"ConfigureViewProgramClose", configureView, Closer::ProgramClose},
                      Case{"SetGroupAccessibleCancel", setGroup, Closer::AccessibleCancel},
                      Case{"SetGroupProgramClose", setGroup, Closer::ProgramClose}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
