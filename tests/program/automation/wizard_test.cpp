// The action wizard offscreen: WAIT and SET lines with all and chosen
// channels, value tokens by parameter type, Cancel, Rem, Clear, Discard and
// OK. The wizard is modal: each test drives it from a timer.
#include "KORUHVEditStyles.h"
#include "QScriptDialog.h"
#include "automation_support.h"
#include "dialog_support.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each test gets a fresh crate and script dialog. The helpers find wizard widgets by object name,
// and most of them look only inside the action line being edited, so a helper returns nullptr once
// that line is completed or removed.
class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake layer is reset before makeCrate, so the crate is built from a fresh fake system
        // and no test sees calls or values left by an earlier one.
        fakehv::reset();
        crate = autotest::makeCrate();
        dialog = new QScriptDialog(crate.node(), nullptr, nullptr);
        // With delete-on-close off, the fixture owns the dialog and the delete in TearDown is its
        // only deletion. WizardClosedUnder turns it back on and sets dialog to nullptr, which
        // makes that delete a no-op.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->show();
    }
    void TearDown() override { delete dialog; }

    // Opens the wizard and runs drive() inside it; drive ends the wizard.
    void runWizard(std::function<void()> drive)
    {
        // ran becomes true only if drive() returns normally. A failed ASSERT inside drive()
        // returns from the lambda early, so ran stays false and the EXPECT_TRUE after
        // createWizardDialog reports it.
        bool ran = false;
        // The zero-delay timer is queued before createWizardDialog blocks in the modal wizard, so
        // it runs from inside the wizard's own event loop. That is when the wizard exists and can
        // be found.
        QTimer::singleShot(0, [&] {
            wizard = dialog->findChild<QDialog *>(QStringLiteral("wizardDialog"));
            ASSERT_TRUE(wizard);
            drive();
            ran = true;
        });
        // A wizard left open by a failed step ends the test instead of hanging it.
        QTimer guard;
        // The guard fires only if drive() left the wizard open. Rejecting the wizard makes
        // createWizardDialog return, so the test fails instead of hanging. The QTimer is a local
        // and dies with this call, so it cannot fire in a later test.
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            ADD_FAILURE() << "wizard still open";
            if (auto *w = dialog->findChild<QDialog *>(QStringLiteral("wizardDialog")))
                w->reject();
        });
        guard.start(10000);
        // This blocks until drive() or the guard ends the wizard.
        dialog->createWizardDialog();
        EXPECT_TRUE(ran);
    }
    QPushButton *wbutton(const char *name)
    {
        return wizard->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // The first QDialogButtonBox under the wizard holds both its OK and Discard buttons.
    QPushButton *okButton() { return wizard->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok); }
    QPushButton *discardButton()
    {
        return wizard->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Discard);
    }
    // The line being edited is the last one.
    QWidget *lastLine()
    {
        // The loop keeps the last direct child named actionLineWidget in child order, which is the
        // line under edit. It returns nullptr if the box has no line.
        QWidget *last = nullptr;
        for (QWidget *w :
             wizard->findChild<QGroupBox *>(QStringLiteral("actBox"))
                 ->findChildren<QWidget *>(QStringLiteral("actionLineWidget"), Qt::FindDirectChildrenOnly))
            last = w; // removed lines leave the box at once
        return last;
    }
    template <typename T> T *inLine(const char *name)
    {
        // This yields nullptr when the last line has no such child. Tests rely on that: complete()
        // is null after a line is completed, and the SET-only boxes are missing from a WAIT line.
        return lastLine()->findChild<T *>(QString::fromLatin1(name));
    }
    void addLine(int kind)
    {
        QTest::mouseClick(wbutton("addButton"), Qt::LeftButton);
        // The tests use kind 0 for SET and kind 1 for WAIT.
        inLine<QComboBox>("actionKindBox")->setCurrentIndex(kind);
    }
    void chooseParameter(const char *name)
    {
        auto *box = inLine<QComboBox>("parameterBox");
        // If the text is not in the box, findText gives -1 and the box ends with no selection.
        box->setCurrentIndex(box->findText(QString::fromLatin1(name)));
    }
    // Picks the channel mode; for "Misc." chooser() runs in the chooser.
    void chooseMode(int index, std::function<void(QTreeWidget *)> chooser = {})
    {
        auto *mode = inLine<QComboBox>("channelModeBox");
        mode->setCurrentIndex(index);
        // Mode 1 ("Misc.") opens a modal channel chooser, so the code that picks channels and
        // closes the chooser is queued first. It then runs inside the chooser's loop once
        // activated opens it.
        if (index == 1) {
            QTimer::singleShot(0, [this, chooser] {
                // The chooser is looked up under the script dialog, where findChild finds it. Its
                // close button is looked up in the tree's own window.
                auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("channelTree"));
                ASSERT_TRUE(tree);
                if (chooser)
                    chooser(tree);
                QTest::mouseClick(
                    tree->window()->findChild<QPushButton *>(QStringLiteral("chooserCloseButton")),
                    Qt::LeftButton);
            });
        }
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // the signal is invoked directly to run the dialog's reaction to the choice.
        QMetaObject::invokeMethod(mode, "activated", Q_ARG(int, index));
    }
    // The parent is expanded so a child item has a visual rect, and the item is scrolled into view
    // before the click. The click goes to the viewport, where item views take their mouse input.
    static void clickItem(QTreeWidget *tree, QTreeWidgetItem *item)
    {
        if (item->parent())
            item->parent()->setExpanded(true);
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    void typeValue(const QString &text)
    {
        // A numeric value is typed into a spin box and a text value into a line edit. Values
        // chosen from a list go through chooseValueText instead.
        QWidget *field = inLine<QWidget>("valueItem")->findChild<QAbstractSpinBox *>();
        if (!field)
            field = inLine<QWidget>("valueItem")->findChild<QLineEdit *>();
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    void chooseValueText(const char *text)
    {
        auto *box = inLine<QWidget>("valueItem")->findChild<QComboBox *>();
        box->setCurrentIndex(box->findText(QString::fromLatin1(text)));
    }
    QPushButton *complete() { return inLine<QPushButton>("completeButton"); }
    // The text in the script dialog's editor is what OK in the wizard writes.
    QString editorText() { return dialog->findChild<QPlainTextEdit *>()->toPlainText(); }

    autotest::Crate crate;
    QScriptDialog *dialog = nullptr;
    QDialog *wizard = nullptr;
};

TEST_F(Wizard, WaitAndSetLinesBecomeTheScript)
{
    runWizard([&] {
        // With no completed line, OK is disabled.
        EXPECT_FALSE(okButton()->isEnabled());
        addLine(1);
        // While a line is under edit, Add is disabled and Complete stays disabled until a valid
        // value is entered.
        EXPECT_FALSE(wbutton("addButton")->isEnabled());
        EXPECT_FALSE(complete()->isEnabled());
        auto *spin = inLine<QSpinBox>("waitTimeBox");
        ASSERT_TRUE(spin);
        EXPECT_TRUE(spin->text().isEmpty());
        // The wait field opens blank, not showing its minimum of 1, so Complete stays disabled
        // until a time is typed.
        EXPECT_EQ(spin->minimum(), 1);
        spin->setFocus();
        QTest::keyClicks(spin, QStringLiteral("500"));
        ASSERT_TRUE(complete()->isEnabled());
        QTest::mouseClick(complete(), Qt::LeftButton);
        EXPECT_TRUE(okButton()->isEnabled());
        EXPECT_TRUE(wbutton("addButton")->isEnabled());

        addLine(0);
        chooseParameter("V0Set");
        chooseMode(1, [&](QTreeWidget *tree) {
            // Slot 1 has no channels: its row is hidden but keeps index 1, so slot 2 stays at
            // topLevelItem(2).
            EXPECT_TRUE(tree->topLevelItem(1)->isHidden());   // empty slot keeps its place
            // Clicking a slot selects all of its channels, and then clicking channel 3 takes it
            // out. The result is the "0{0,1,2}" group, followed by ":2{2}" for slot 2.
            clickItem(tree, tree->topLevelItem(0));           // all channels of slot 0
            clickItem(tree, tree->topLevelItem(0)->child(3)); // but channel 3
            clickItem(tree, tree->topLevelItem(2)->child(2));
        });
        // Chosen channels without a value do not enable Complete.
        EXPECT_FALSE(complete()->isEnabled());
        typeValue(QStringLiteral("100"));
        ASSERT_TRUE(complete()->isEnabled());
        QTest::mouseClick(complete(), Qt::LeftButton);

        addLine(0);
        chooseParameter("V0Set");
        // Mode 0 means all channels, which the script writes as "*".
        chooseMode(0);
        typeValue(QStringLiteral("7"));
        QTest::mouseClick(complete(), Qt::LeftButton);
        QTest::mouseClick(okButton(), Qt::LeftButton);
    });
    // Each completed line becomes one action ending in ";", and the lines are joined with "\n" in
    // the order they were completed.
    EXPECT_EQ(editorText(), QStringLiteral("wait 500;\nset V0Set 0{0,1,2}:2{2} 100;\nset V0Set * 7;"));
    // The script the wizard produced passes koruscript's own check against the same crate, which
    // returns 0 for it.
    EXPECT_EQ(koruscript::checkActions(koruscript::splitActions(editorText()), crate.node()), 0);
}

// The value is written differently per parameter type. A decimal number stays as typed, On and Off
// become 1 and 0, and Mode's "High" becomes 2.
TEST_F(Wizard, ValueTokensByParameterType)
{
    runWizard([&] {
        addLine(0);
        chooseParameter("VSet");
        chooseMode(0);
        typeValue(QStringLiteral("1500.25"));
        QTest::mouseClick(complete(), Qt::LeftButton);

        addLine(0);
        chooseParameter("Pw");
        chooseMode(0);
        chooseValueText("On");
        QTest::mouseClick(complete(), Qt::LeftButton);

        addLine(0);
        chooseParameter("Pw");
        chooseMode(0);
        chooseValueText("Off");
        QTest::mouseClick(complete(), Qt::LeftButton);

        addLine(0);
        chooseParameter("Mode");
        chooseMode(0);
        chooseValueText("High");
        QTest::mouseClick(complete(), Qt::LeftButton);
        QTest::mouseClick(okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(editorText(), QStringLiteral("set VSet * 1500.25;\nset Pw * 1;\nset Pw * 0;\nset Mode * 2;"));
}

// A value outside the parameter's limits is refused in its field: the line
// is not completed and the script gets no line with another number.
TEST_F(Wizard, AValueOutsideTheLimitsIsRefusedInItsField)
{
    runWizard([&] {
        addLine(0);
        chooseParameter("V0Set");
        chooseMode(0);
        typeValue(QStringLiteral("-10"));
        // Complete is clicked with -10 typed into V0Set's field. The events are then processed so
        // any queued handling of the refusal has run before the line is inspected.
        QTest::mouseClick(complete(), Qt::LeftButton);
        QCoreApplication::processEvents();
        QWidget *line = lastLine();
        // The line still owning its Complete button shows that it was not completed and moved into
        // the list.
        EXPECT_TRUE(line && line->findChild<QPushButton *>(QStringLiteral("completeButton")))
            << "the refused line was completed";
        QTest::mouseClick(discardButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(editorText().isEmpty()) << editorText().toStdString();
}

// A text value that would cut the action into other words or actions, or
// that the check refuses, is refused in its field with the reason, as a
// number outside the limits is: it never becomes a script line.
TEST_F(Wizard, ATextValueTheScriptWouldCutIsRefusedInItsField)
{
    struct Case {
        QString value;
        // A paste is modelled with setText, which, unlike key clicks, can put a tab, a line break
        // or other control characters into the field.
        bool typed; // typed key by key, else put in as a paste would
        const char *reason;
    };
    const Case cases[] = {
        {QStringLiteral("A;set Pw * 1"), true, "\";\" ends an action"},
        {QStringLiteral("A B"), true, "white space (here U+0020)"},
        {QStringLiteral("A\tB"), false, "white space (here U+0009)"},
        {QStringLiteral("A\nB"), false, "white space (here U+000A)"},
        {QStringLiteral("A\r\nB"), false, "white space (here U+000D)"},
        {QStringLiteral("A\u00a0B"), false, "white space (here U+00A0)"},
        {QStringLiteral("A\u2029B"), false, "white space (here U+2029)"},
        {QStringLiteral(""), false, "empty value"},
        {QStringLiteral("HV\u20ac"), false, "not a Latin-1 text"},
    };
    runWizard([&] {
        // Each case is run on its own new line, and the line is cancelled at the end of the case
        // so the next case starts clean.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.value.toStdString());
            addLine(0);
            chooseParameter("Name");
            chooseMode(0);
            // The field is taken once, before the value is entered, so the same widget is checked
            // after Complete is refused.
            auto *field = inLine<QWidget>("valueItem")->findChild<QLineEdit *>();
            ASSERT_TRUE(field);
            if (c.typed) {
                typeValue(c.value);
            } else {
                // Going through "x" guarantees a text change even for the empty case, where
                // setting "" on an already empty field would change nothing.
                field->setText(QStringLiteral("x")); // an edit, so that Complete is usable
                field->setText(c.value);
            }
            ASSERT_TRUE(complete()->isEnabled());
            QTest::mouseClick(complete(), Qt::LeftButton);
            QCoreApplication::processEvents();
            // complete() still finding a button means the line is still under edit.
            ASSERT_TRUE(complete()) << "the refused line was completed";
            EXPECT_TRUE(field->toolTip().contains(QString::fromUtf8(c.reason))) << field->toolTip();
            // The tooltip names the reason and ends with ": nothing added". The field gets the
            // refused style and keeps the entered text, so it can be corrected.
            EXPECT_TRUE(field->toolTip().endsWith(QStringLiteral(": nothing added"))) << field->toolTip();
            EXPECT_TRUE(field->styleSheet().contains(koruviews::refusedStyleSheet()));
            EXPECT_EQ(field->text(), c.value) << "the field keeps what was entered";
            // The next key takes the refused look away.
            field->setFocus();
            QTest::keyClick(field, Qt::Key_X);
            EXPECT_TRUE(field->toolTip().isEmpty());
            // Cancel drops the refused line. The events are then processed so that the line has
            // left the box before the next case adds a new one.
            QTest::mouseClick(inLine<QPushButton>("cancelButton"), Qt::LeftButton);
            QCoreApplication::processEvents();
        }
        // A plain Latin-1 word without spaces or ";" is accepted, so the script holds only this
        // line.
        addLine(0);
        chooseParameter("Name");
        chooseMode(0);
        typeValue(QStringLiteral("HV1"));
        QTest::mouseClick(complete(), Qt::LeftButton);
        QTest::mouseClick(okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(editorText(), QStringLiteral("set Name * HV1;"));
}

TEST_F(Wizard, MiscWithoutChannelKeepsCompleteDisabled)
{
    runWizard([&] {
        addLine(0);
        chooseParameter("V0Set");
        // The chooser is closed with no channel chosen, so the line has no channels and Complete
        // stays disabled even once a value is typed.
        chooseMode(1); // closed with nothing chosen
        typeValue(QStringLiteral("5"));
        EXPECT_FALSE(complete()->isEnabled());
        QTest::mouseClick(discardButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(editorText().isEmpty());
}

TEST_F(Wizard, CancelRemClearAndDiscard)
{
    // A script already in the editor makes OK in the wizard ask before it replaces the text. The
    // final text shows that "wait 1;" was replaced, not appended to.
    dialog->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("wait 1;"));
    runWizard([&] {
        for (const char *ms : {"10", "20", "30"}) {
            addLine(1);
            QTest::keyClicks(inLine<QSpinBox>("waitTimeBox"), QString::fromLatin1(ms));
            QTest::mouseClick(complete(), Qt::LeftButton);
        }
        addLine(0);
        // Cancel removes only the line under edit and leaves the three completed lines.
        QTest::mouseClick(inLine<QPushButton>("cancelButton"), Qt::LeftButton); // only the edited line
        QCoreApplication::processEvents();
        EXPECT_TRUE(wbutton("remButton")->isEnabled());
        QTest::mouseClick(wbutton("remButton"), Qt::LeftButton); // drops "wait 30;"
        QCoreApplication::processEvents();
        EXPECT_TRUE(okButton()->isEnabled());
        // OK with text in the editor asks first; Cancel keeps the wizard open.
        koru_test::answerNextModal(
            [](QWidget *w) { static_cast<QMessageBox *>(w)->button(QMessageBox::Cancel)->click(); }, 5000,
            koru_test::AfterAnswer::Leave, wizard);
        QTest::mouseClick(okButton(), Qt::LeftButton);
        EXPECT_TRUE(wizard->isVisible());
        koru_test::answerNextModal(
            [](QWidget *w) { static_cast<QMessageBox *>(w)->button(QMessageBox::Yes)->click(); }, 5000,
            koru_test::AfterAnswer::Leave, wizard);
        QTest::mouseClick(okButton(), Qt::LeftButton);
    });
    // After Yes, the editor holds only the two lines left after Rem.
    EXPECT_EQ(editorText(), QStringLiteral("wait 10;\nwait 20;"));

    runWizard([&] {
        addLine(1);
        QTest::keyClicks(inLine<QSpinBox>("waitTimeBox"), QStringLiteral("5"));
        QTest::mouseClick(complete(), Qt::LeftButton);
        // Clear drops every completed line. With nothing left, Rem and OK are disabled.
        QTest::mouseClick(wbutton("clearButton"), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_FALSE(wbutton("remButton")->isEnabled());
        EXPECT_FALSE(okButton()->isEnabled());
        QTest::mouseClick(wbutton("remButton"), Qt::LeftButton); // nothing left: nothing happens
        // Discard leaves the editor as the first run left it.
        QTest::mouseClick(discardButton(), Qt::LeftButton);
    });
    EXPECT_EQ(editorText(), QStringLiteral("wait 10;\nwait 20;"));
}

TEST_F(Wizard, SwitchingKindKeepsParameterAndRestartsText)
{
    runWizard([&] {
        addLine(0);
        chooseParameter("Pw");
        chooseMode(0);
        // Kind 1 (WAIT) replaces the parameter box with a wait field. Going back to SET brings
        // back the parameter chosen before.
        inLine<QComboBox>("actionKindBox")->setCurrentIndex(1); // WAIT
        EXPECT_FALSE(inLine<QComboBox>("parameterBox"));
        EXPECT_TRUE(inLine<QSpinBox>("waitTimeBox"));
        inLine<QComboBox>("actionKindBox")->setCurrentIndex(0); // SET again
        EXPECT_EQ(inLine<QComboBox>("parameterBox")->currentText(), QStringLiteral("Pw"));
        QTest::mouseClick(discardButton(), Qt::LeftButton);
    });
}

// A line of each value kind (number, on/off, enumeration, text, register)
// composed and then ended with Return in its value field, Tab, Complete or
// Discard: the crate gets no write and every node keeps its value. Return
// in the value field is the line's Complete.
class WizardComposing : public Wizard {
protected:
    // Slot 2's channels get a binary "Reg" parameter both in the node tree and in the fake
    // system's channel records, so a register value kind exists to compose.
    void SetUp() override
    {
        Wizard::SetUp();
        // Slot 2's channels also hold a register word.
        KORUHVNode *board = crate.node()->getChildren()[2];
        for (int ch = 0; ch < board->getChildren().size(); ++ch) {
            KORUHVNode *reg = autotest::param("Reg", WRAPPER_TYPE_BINARY, 2, static_cast<unsigned short>(ch));
            // The new parameter node is tied to the crate's system handle, like the nodes built by
            // makeCrate.
            reg->setSysHandle(crate.handle);
            board->getChildren()[ch]->addParameter(reg);
            fakehv::system(crate.handle)
                .crate[2]
                .channels[size_t(ch)]
                .params.push_back({"Reg", {4, 2, fakehv::Raw::u32(0x5)}});
        }
    }
    // This takes a snapshot of every parameter's node value, keyed by node pointer. Comparing two
    // snapshots shows whether any node changed.
    QMap<KORUHVNode *, QVariant> nodeValues() const
    {
        QMap<KORUHVNode *, QVariant> out;
        for (KORUHVNode *board : crate.node()->getChildren())
            for (KORUHVNode *ch : board->getChildren())
                for (KORUHVNode *p : ch->getParameters())
                    out.insert(p, p->getNodeValue().KORUHVGetValue());
        return out;
    }
    // This finds the value widget, whichever kind it is: a spin box, a line edit or a combo box
    // among the direct children of valueItem. It returns nullptr if the line has none.
    QWidget *valueField()
    {
        auto *item = inLine<QWidget>("valueItem");
        if (!item)
            return nullptr;
        for (QWidget *w : item->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QLineEdit *>(w) ||
                qobject_cast<QComboBox *>(w))
                return w;
        return nullptr;
    }
};

// Five value kinds times four endings give twenty wizard runs. For each run, the test checks that
// no setter call reached the fake layer, that no node value changed, and what ended up in the
// editor.
TEST_F(WizardComposing, ComposingALineOfAnyKindWritesNothing)
{
    struct Kind {
        const char *parameter;
        const char *typed;  // typed into the field
        const char *chosen; // or chosen in its box
        const char *token;
    };
    const Kind kinds[] = {
        {"V0Set", "567", nullptr, "567"}, {"Pw", nullptr, "On", "1"},   {"Mode", nullptr, "High", "2"},
        {"Name", "HV9", nullptr, "HV9"},  {"Reg", "1F", nullptr, "31"},
    };
    enum End { Return, Tab, Complete, Discard };
    const char *endNames[] = {"Return", "Tab", "Complete", "Discard"};
    const QMap<KORUHVNode *, QVariant> before = nodeValues();
    for (const Kind &k : kinds)
        for (End end : {Return, Tab, Complete, Discard}) {
            SCOPED_TRACE(std::string(k.parameter) + ", " + endNames[end]);
            // An empty editor means OK does not ask before replacing, and the expected text is
            // this run's line alone. Clearing the calls limits the write check to this run.
            dialog->findChild<QPlainTextEdit *>()->clear();
            fakehv::clearCalls();
            runWizard([&] {
                addLine(0);
                chooseParameter(k.parameter);
                chooseMode(0);
                QWidget *field = valueField();
                ASSERT_TRUE(field);
                field->setFocus();
                if (k.typed)
                    QTest::keyClicks(field, QString::fromLatin1(k.typed));
                else
                    chooseValueText(k.chosen);
                ASSERT_TRUE(complete()->isEnabled());
                switch (end) {
                case Return:
                    QTest::keyClick(field, Qt::Key_Return);
                    QCoreApplication::processEvents();
                    // After Return, complete() finding nothing shows that the line was completed
                    // and left the edit state.
                    EXPECT_FALSE(complete()) << "Return in the value field completes the line";
                    break;
                case Tab:
                    QTest::keyClick(field, Qt::Key_Tab);
                    QCoreApplication::processEvents();
                    ASSERT_TRUE(complete()) << "Tab only moves on";
                    QTest::mouseClick(complete(), Qt::LeftButton);
                    break;
                case Complete:
                    QTest::mouseClick(complete(), Qt::LeftButton);
                    break;
                case Discard:
                    QTest::mouseClick(discardButton(), Qt::LeftButton);
                    // Discard ends the wizard, so the OK step below is skipped.
                    return;
                }
                // The Return, Tab and Complete endings should have completed the line, so OK is
                // pressed. If a failed expectation left the line open, Discard ends the wizard
                // instead.
                if (!complete())
                    QTest::mouseClick(okButton(), Qt::LeftButton);
                else
                    QTest::mouseClick(discardButton(), Qt::LeftButton);
            });
            for (const fakehv::Call &c : fakehv::calls())
                EXPECT_NE(c.function.rfind("KORUHV_Set", 0), 0u)
                    << "written: " << c.function << " " << c.name;
            EXPECT_TRUE(nodeValues() == before) << "a node changed";
            // Discard leaves the editor empty. Every other ending produces one SET line for all
            // channels with the kind's token.
            EXPECT_EQ(editorText(), end == Discard ? QString()
                                                   : QStringLiteral("set %1 * %2;")
                                                         .arg(QString::fromLatin1(k.parameter),
                                                              QString::fromLatin1(k.token)));
        }
}

} // namespace

namespace {

// The script dialog closed while the wizard, or the wizard's channel chooser,
// is open over it: by the program (its system went away) or by its window's
// close pressed where modality does not reach. The dialog, the wizard and the
// chooser go; nothing freed is used (run under AddressSanitizer).
struct ClosedUnder {
    // The name becomes the suffix of the test instance.
    const char *name;
    // If true, the dialog is closed while the channel chooser is open over the wizard. If false,
    // it is closed while only the wizard is open.
    bool inChooser;
};

class WizardClosedUnder : public Wizard, public ::testing::WithParamInterface<ClosedUnder> {};

} // namespace

TEST_P(WizardClosedUnder, TheScriptDialogGoesWithWhatIsOpenOverIt)
{
    // With delete-on-close on, closing the dialog deletes it, so the QPointer below becomes null
    // when the deletion happens.
    dialog->setAttribute(Qt::WA_DeleteOnClose, true); // as the program makes it
    QPointer<QScriptDialog> alive(dialog);
    // This points at the innermost window open when the dialog is closed: the wizard, or else the
    // chooser window.
    QPointer<QDialog> opened;
    const bool inChooser = GetParam().inChooser;
    runWizard([&] {
        opened = wizard;
        if (!inChooser) {
            alive->close();
            return;
        }
        addLine(0);
        chooseParameter("V0Set");
        // Queued before activated opens the modal chooser, this runs inside the chooser's loop,
        // finds its window and closes the script dialog under it.
        QTimer::singleShot(0, [&] {
            auto *tree = alive ? alive->findChild<QTreeWidget *>(QStringLiteral("channelTree")) : nullptr;
            ASSERT_TRUE(tree);
            opened = qobject_cast<QDialog *>(tree->window());
            alive->close();
        });
        inLine<QComboBox>("channelModeBox")->setCurrentIndex(1);
        QMetaObject::invokeMethod(inLine<QComboBox>("channelModeBox"), "activated", Q_ARG(int, 1));
    });
    // Deletions posted inside the nested modal loops are flushed a few times, with short waits, so
    // that everything closed has really been deleted before the pointers are checked.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(20);
    }
    EXPECT_TRUE(alive.isNull()) << "the script dialog is gone";
    EXPECT_TRUE(opened.isNull()) << "what was open over it is gone";
    // The dialog was deleted with its close, so nulling the pointer keeps TearDown from deleting
    // it again.
    dialog = nullptr; // freed with its close
}

// There are two instances, Windows/…/Wizard and Windows/…/Chooser, named from each parameter's
// name field.
INSTANTIATE_TEST_SUITE_P(Windows, WizardClosedUnder,
                         ::testing::Values(ClosedUnder{"Wizard", false}, ClosedUnder{"Chooser", true}),
                         [](const ::testing::TestParamInfo<ClosedUnder> &info) {
                             return std::string(info.param.name);
                         });
