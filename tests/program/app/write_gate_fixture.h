/* The write-gate tests' fixture: the real main window over the fake
 * wrapper with a crate and a rack, the operator's ways of writing as
 * functions, and what the device holds read as a second client would. */
#pragma once

#include "KORUHVEditStyles.h"
#include "KORUHVNode.h"
#include "KORUHVScriptExecutor.h"
#include "KORUHVSwitch.h"
#include "KORUHVUtils.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWriteGate.h"
#include "MainWindowUi.h"
#include "QBoardInformations.h"
#include "QCreateSetGroupsDialog.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"
#include "QGenSignCfgDialog.h"
#include "QSetGroupValueDialog.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemStatusBar.h"
#include "QTripHandlingDialog.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

#include <QElapsedTimer>

#include <cstdio>
#include <functional>

namespace {

using fakehv::Raw;

/* RefusedNegative: a refusal whose device status is negative (a crate's -2
 * is also the model's own "value does not fit" code). */
enum class Case { Refused, RefusedNegative, NoAnswer, Lost, Changed };

inline const char *caseName(Case c)
{
    switch (c) {
    case Case::Refused:
        return "a refusal";
    case Case::RefusedNegative:
        return "a refusal of status -2";
    case Case::NoAnswer:
        return "a stopped device";
    case Case::Lost:
        return "a system shown lost";
    case Case::Changed:
        return "another client's change";
    }
    return "?";
}

const std::map<std::string, Raw> vLimits = {{"Minval", Raw::f32(0)},
                                            {"Maxval", Raw::f32(3000)},
                                            {"Unit", Raw::u16(2)},
                                            {"Exp", Raw::i16(0)},
                                            {"Decimal", Raw::i16(0)}};

/* One board of three channels (V0Set, Pw, VMon, an internal trip line), a
 * board set value, a flag mask, the fan speed and its low-speed flag, the
 * front panel's output level, a name the system panel shows in a field and
 * the crate's commands. */
inline fakehv::System gateCrate()
{
    fakehv::System s;
    s.props.push_back({"ModelName", {fakehv::SYSPROP_TEXT, 0, Raw::text("HX4400")}});
    s.props.push_back({"GenSignCfg", {fakehv::SYSPROP_U16, 2, Raw::u16(0)}});
    s.props.push_back({"HVFanSpeed", {fakehv::SYSPROP_U16, 2, Raw::u16(1)}});
    s.props.push_back({"LowFanEnable", {fakehv::SYSPROP_U16, 2, Raw::u16(0)}});
    s.props.push_back({"SymbolicName", {fakehv::SYSPROP_TEXT, 2, Raw::text("100")}});
    s.props.push_back({"OutputLevel", {fakehv::SYSPROP_U16, 2, Raw::u16(0)}});
    s.crate.resize(16);
    fakehv::Board &b = s.addBoard(0, 3, "A1535", 7);
    b.params.push_back({"BdStatus", {3, 0, Raw::u32(0)}});
    b.params.push_back({"VLim", {0, 2, Raw::f32(1000.f), vLimits}});
    for (auto &ch : b.channels) {
        ch.params.push_back({"V0Set", {0, 2, Raw::f32(10.f), vLimits}});
        ch.params.push_back(
            {"Pw", {1, 2, Raw::u32(1), {{"Onstate", Raw::text("On")}, {"Offstate", Raw::text("Off")}}}});
        ch.params.push_back({"VMon", {0, 0, Raw::f32(0.f)}});
        ch.params.push_back({"TripInt", {4, 2, Raw::u32(0)}});
    }
    s.commands = {"Kill", "ClearAlarm"};
    s.errorText = "Channel in trip";
    return s;
}

/* A rack supply: the 48 V supply's switch and current limit, the HV reset
 * and recovery bits, the front panel's output level ("Logic"). */
inline fakehv::System gateRack()
{
    fakehv::System s;
    s.props.push_back({"ACDCPwr", {fakehv::SYSPROP_U16, 2, Raw::u16(0)}});
    s.props.push_back({"ACDCStatus", {fakehv::SYSPROP_U16, 0, Raw::u16(0)}});
    s.props.push_back({"ACDCIlim", {fakehv::SYSPROP_U16, 2, Raw::u16(1)}});
    s.props.push_back({"RstRecFlag", {fakehv::SYSPROP_U16, 2, Raw::u16(0)}});
    s.props.push_back({"Logic", {fakehv::SYSPROP_U16, 2, Raw::u16(0)}});
    s.eventDataSocket = 62;
    return s;
}

class WriteGate : public ShellTest {
public:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), gateCrate()), 0);
        ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("Rack"), gateRack(), 16), 0);
        sys = window->getSysInterfaceVector()[0];
        handle = sys->getSystemHandle();
        rackSys = window->getSysInterfaceVector()[1];
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if ((qobject_cast<QDialog *>(w) || qobject_cast<QMessageBox *>(w)) && w->isVisible())
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ShellTest::TearDown();
    }

    KORUHVNode *root() const { return sys->getSystemNode(); }
    KORUHVNode *channelParam(int ch, const char *name) const
    {
        for (KORUHVNode *p : root()->getChildren().at(0)->channelNumbered(ch)->getParameters())
            if (p->getNodeName() == QLatin1String(name))
                return p;
        return nullptr;
    }
    KORUHVNode *boardParam(const char *name) const
    {
        for (KORUHVNode *p : root()->getChildren().at(0)->getParameters())
            if (p->getNodeName() == QLatin1String(name))
                return p;
        return nullptr;
    }
    KORUHVNode *property(const char *name, bool ofRack = false) const
    {
        for (KORUHVNode *p : (ofRack ? rackSys : sys)->getSystemNode()->getParameters())
            if (p->getNodeName() == QLatin1String(name))
                return p;
        return nullptr;
    }
    QVector<KORUHVNode *> v0Sets() const
    {
        return {channelParam(0, "V0Set"), channelParam(1, "V0Set"), channelParam(2, "V0Set")};
    }

    /* The device's own item of a board or channel node. */
    fakehv::Param *deviceParam(KORUHVNode *node)
    {
        if (node->getNodeType() != NODE_BOARD_PARAM && node->getNodeType() != NODE_CHANNEL_PARAM)
            return nullptr;
        fakehv::Board &b = fakehv::system(node->getSysHandle()).crate[0];
        const std::string name = node->getNodeName().toStdString();
        if (node->getNodeType() == NODE_BOARD_PARAM)
            return b.find(name);
        return b.channels[node->getChIdx()].find(name);
    }
    fakehv::SysProp *deviceProp(KORUHVNode *node)
    {
        return fakehv::system(node->getSysHandle()).findProp(node->getNodeName().toStdString());
    }
    /* Every write to these items answers code (0: taken). */
    void setCodes(const QVector<KORUHVNode *> &nodes, int code)
    {
        for (KORUHVNode *n : nodes) {
            if (fakehv::Param *p = deviceParam(n))
                p->setCode = code;
            else if (fakehv::SysProp *sp = deviceProp(n))
                sp->setCode = code;
        }
    }

    /* Another client sets the value: the device holds it and its event
     * reaches the node, as the event reader applies it. */
    void otherClientSets(KORUHVNode *node, float v)
    {
        if (node->getNodeType() == NODE_SYSTEM_PROPERTY) {
            fakehv::SysProp *sp = deviceProp(node);
            ASSERT_TRUE(sp);
            const bool text = sp->type == fakehv::SYSPROP_TEXT;
            sp->value =
                text ? Raw::text(std::to_string(static_cast<int>(v))) : Raw::u16(static_cast<uint16_t>(v));
            node->setNodeValue(KORUHVNodeValue(text ? QVariant(QString::number(static_cast<int>(v)))
                                                    : QVariant(static_cast<int>(v)),
                                               QUALITY_GOOD, QDateTime::currentDateTime()));
            return;
        }
        fakehv::Param *p = deviceParam(node);
        ASSERT_TRUE(p);
        /* Set values are floats; a trip line is a word. */
        const bool word = node->getNodeName() == QLatin1String("TripInt");
        p->value = word ? Raw::u32(static_cast<uint32_t>(v)) : Raw::f32(v);
        node->setNodeValue(KORUHVNodeValue(word ? QVariant(static_cast<uint>(v)) : QVariant(v), QUALITY_GOOD,
                                           QDateTime::currentDateTime()));
    }

    /* The column of a parameter in a table. */
    static int column(QTableWidget *table, const char *name)
    {
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c) &&
                table->horizontalHeaderItem(c)->text().startsWith(QLatin1String(name)))
                return c;
        return -1;
    }

    /* Edits rows of a table's V0Set column as the operator does: the
     * selected rows, the first one's editor, the typed text, Return. */
    QString editCells(QCustomTableWidget *table, QVector<int> rows, const QString &typed, Case c,
                      bool offset = false)
    {
        const int col = column(table, "V0Set");
        if (col < 0)
            return QStringLiteral("no V0Set column");
        table->setProperty("Offset_V", offset);
        table->clearSelection();
        table->setCurrentCell(rows.first(), col);
        for (int r : rows)
            table->item(r, col)->setSelected(true);
        /* A cell of a system shown lost opens no editor: typing there is
         * refused, and the table says why. */
        if (!table->cellWritable(table->item(rows.first(), col))) {
            table->setFocus();
            QTest::keyClicks(table, typed);
            return table->typingNotice();
        }
        table->editItem(table->item(rows.first(), col));
        KORUHVWidgetItem *editor = nullptr;
        if (!waitUntil([&] {
                editor =
                    table->viewport()->findChild<KORUHVWidgetItem *>(QString(), Qt::FindDirectChildrenOnly);
                return editor != nullptr && !editor->isCancelled();
            }))
            return QStringLiteral("no editor");
        auto *spin = qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget());
        if (!spin)
            return QStringLiteral("no field");
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        if (c == Case::Changed)
            otherClientSets(KORUHVNode::nodeOfCell(table->item(rows.first(), col)), 444.f);
        QPointer<QAbstractSpinBox> field(spin);
        QTest::keyClick(spin, Qt::Key_Return);
        const QString said = field ? field->toolTip() : QString();
        table->setProperty("Offset_V", false);
        return said;
    }

    QCustomTableWidget *channelTable() const { return sys->getSystemSubwinWidget()->getTableWidget(); }
    /* Whether the node's cell in its system's table shows the amber mark of
     * a write that got no answer (drawn, read from the painted pixels). */
    bool cellLooksUnanswered(KORUHVNode *node) { return cellDrawn(node, koruviews::unansweredColour()); }
    /* Whether the node's cell in its system's table is drawn with a frame
     * of that colour. */
    bool cellDrawn(KORUHVNode *node, const QColor &colour);
    QCustomTableWidget *customViewTable()
    {
        if (window->hasCustomView() < 0) {
            for (KORUHVNode *ch : root()->getChildren().at(0)->getChildren()) {
                ch->setEnabledInCustomView(true);
                for (KORUHVNode *p : ch->getParameters())
                    p->setEnabledInCustomView(true);
            }
            window->customViewCreationDialogCallback();
        }
        QSystemInterface *custom = window->getSysInterfaceVector().value(window->hasCustomView());
        return custom && custom->getSystemSubwinWidget() ? custom->getSystemSubwinWidget()->getTableWidget()
                                                         : nullptr;
    }

    QString groupWrite(const QString &typed, Case c = Case::Refused)
    {
        if (window->getGroups().isEmpty()) {
            window->getUi()->menuCreateGroup->trigger();
            auto *create =
                qobject_cast<QCreateSetGroupsDialog *>(window->customizationsController()->lastDialog());
            if (!create)
                return QStringLiteral("no group dialog");
            create->show();
            QTest::keyClicks(create->nameField(), "All");
            create->parameterCombo()->setCurrentIndex(
                create->parameterCombo()->findText(QStringLiteral("V0Set")));
            QTreeWidget *tree = create->tree();
            QTreeWidgetItem *board = tree->topLevelItem(0)->child(0);
            for (int ch = 0; ch < board->childCount(); ++ch) {
                QTreeWidgetItem *item = board->child(ch);
                for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
                    up->setExpanded(true);
                tree->scrollToItem(item);
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
            }
            QTest::mouseClick(create->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        }
        window->getUi()->menuViewGroups->actions().at(0)->trigger();
        auto *value = qobject_cast<QSetGroupValueDialog *>(window->customizationsController()->lastDialog());
        if (!value)
            return QStringLiteral("no value dialog");
        value->show();
        auto *spin = value->editor()->findChild<QDoubleSpinBox *>();
        spin->selectAll();
        QTest::keyClicks(spin, typed);
        if (c == Case::Changed)
            otherClientSets(channelParam(0, "V0Set"), 444.f);
        QPointer<QSetGroupValueDialog> open(value);
        QTest::mouseClick(value->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        const QString said = open ? value->writeReport()->text() : QStringLiteral("closed: all written");
        if (open)
            value->close();
        return said;
    }

    QString boardField(const QString &typed, Case c)
    {
        const QString objectName = QStringLiteral("%0:0:VLim").arg(handle);
        auto *item =
            sys->getBoardInfoWidget()->getInternalWidget()->findChild<KORUHVWidgetItem *>(objectName);
        return item ? typeInField(item, typed, c) : QStringLiteral("no VLim field");
    }

    /* The system panel's field of a writable system property (a text). */
    QString systemField(const QString &typed, Case c)
    {
        auto *item =
            sys->getSystemInfoWidget()->findChild<KORUHVWidgetItem *>(QStringLiteral("SymbolicName"));
        return item ? typeInField(item, typed, c) : QStringLiteral("no SymbolicName field");
    }

    /* Types into a panel's field and commits it with Return; Changed:
     * another client changes the value meanwhile. What the field said. */
    QString typeInField(KORUHVWidgetItem *item, const QString &typed, Case c)
    {
        QWidget *field = item->getValueFieldWidget();
        auto *spin = qobject_cast<QAbstractSpinBox *>(field);
        auto *line = qobject_cast<QLineEdit *>(field);
        if (!spin && !line)
            return QStringLiteral("no number or text field");
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return QStringLiteral("the window is not active");
        field->setFocus();
        if (!waitUntil([&] { return field->hasFocus(); }))
            return QStringLiteral("the field never had the focus");
        /* A field of a system shown lost takes no typing: its tip says why. */
        if ((spin && spin->isReadOnly()) || (line && line->isReadOnly())) {
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
            return item->toolTip();
        }
        if (spin)
            spin->selectAll();
        else
            line->selectAll();
        QTest::keyClicks(field, typed);
        if (c == Case::Changed)
            otherClientSets(item->getReferenceNode(), 444.f);
        QTest::keyClick(field, Qt::Key_Return);
        if (qEnvironmentVariableIsSet("KORU_GATE_TRACE"))
            std::fprintf(stderr, "  field focus %d enabled %d node %s\n", int(field->hasFocus()),
                         int(field->isEnabled()),
                         qPrintable(item->getReferenceNode()->getNodeValue().KORUHVGetValue().toString()));
        return item->refusalReason();
    }

    /* A command of the panel, answered Yes; what its boxes said. */
    QString panelCommand(void (QSystemInformations::*clicked)())
    {
        koru_test::ModalAnswerer yes(koru_test::clickButton(QStringLiteral("&Yes")));
        (sys->getSystemInfoWidget()->*clicked)();
        QStringList said;
        for (const auto &s : yes.seen())
            said << s.text;
        return said.join(QLatin1Char('\n'));
    }

    /* A loss disables the panel: a box that says a write's outcome must
     * still close then. */
    static QString boxClosableWhenPanelLost(QWidget *panel, QMessageBox *box)
    {
        panel->setEnabled(false);
        const bool usable = box->isEnabled();
        panel->setEnabled(true);
        return usable ? QString()
                      : QStringLiteral(" [the box cannot be closed once the system is shown lost]");
    }

    /* GEN SIGN CFG's dialog as the operator uses it: a box ticked, OK (which
     * reads the device's mask before it writes); Changed: another client
     * changes the mask meanwhile. What the dialog or the outcome box said;
     * reads counts the dialog's reads of the device. */
    QString flagDialog(Case c, size_t *reads)
    {
        KORUHVNode *node = property("GenSignCfg");
        QSystemInformations *panel = sys->getSystemInfoWidget();
        for (QMessageBox *old :
             panel->window()->findChildren<QMessageBox *>(QStringLiteral("flagWriteOutcome")))
            delete old;
        auto *dialog = new QGenSignCfgDialog(panel, node->getNodeValue().KORUHVGetValue().toInt(), nullptr);
        dialog->show();
        QPointer<QDialog> open(dialog);
        auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("checkBox5"));
        if (!box)
            return QStringLiteral("no box");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        if (c == Case::Changed)
            otherClientSets(node, 444.f);
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        if (!buttons)
            return QStringLiteral("no buttons");
        const size_t readsBefore = fakehv::callsOf("KORUHV_GetSysProp").size();
        buttons->button(QDialogButtonBox::Ok)->click();
        *reads = fakehv::callsOf("KORUHV_GetSysProp").size() - readsBefore;
        if (open && !open->isVisible()) {
            delete dialog; /* closed by OK: deletes itself later */
        } else if (open) {
            QString said;
            if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("writeReport")))
                said = label->text();
            delete dialog;
            return said;
        }
        auto *outcome = panel->window()->findChild<QMessageBox *>(QStringLiteral("flagWriteOutcome"));
        return outcome ? outcome->text() + boxClosableWhenPanelLost(panel, outcome) : QString();
    }

    /* The trip-line editor: a line set (or cleared) on channels 0 and 1,
     * Apply; Changed: another client changes channel 0's line meanwhile. */
    QString tripLines(Case c)
    {
        auto *dialog = new QTripHandlingDialog(0, root(), nullptr);
        dialog->show();
        QPointer<QTripHandlingDialog> open(dialog);
        QTableWidget *table = dialog->boardTables().value(0);
        if (!table)
            return QStringLiteral("no board table");
        for (int ch : {0, 1}) {
            for (QPushButton *b : dialog->findChildren<QPushButton *>(QStringLiteral("colorButt")))
                if (b->property("line").toInt() == 1)
                    b->click();
            emit table->itemClicked(table->item(ch, 0));
        }
        if (c == Case::Changed)
            otherClientSets(channelParam(0, "TripInt"), 444.f);
        dialog->getButtonBox()->button(QDialogButtonBox::Apply)->click();
        QString said;
        if (open) {
            said = dialog->writeReport()->text();
            delete dialog;
        }
        return said;
    }

    /* A fan speed button other than the one the device's speed lights; what
     * the box said of a speed not taken. */
    QString fanSpeed()
    {
        QSystemInformations *panel = sys->getSystemInfoWidget();
        for (QMessageBox *old :
             panel->window()->findChildren<QMessageBox *>(QStringLiteral("fanWriteOutcome")))
            delete old;
        if (!panel->hiFanButton || !panel->midFanButton)
            return QStringLiteral("no fan buttons");
        const int now = property("HVFanSpeed")->getNodeValue().KORUHVGetValue().toInt();
        QTest::mouseClick(now == 2 ? panel->midFanButton : panel->hiFanButton, Qt::LeftButton);
        auto *box = panel->window()->findChild<QMessageBox *>(QStringLiteral("fanWriteOutcome"));
        return box ? box->text() + boxClosableWhenPanelLost(panel, box) : QString();
    }

    /* The low fan speed while it is not enabled: its flag is written
     * first (answered Yes), the speed only once the flag was taken; what the
     * boxes said. */
    QString lowFanSpeed()
    {
        QSystemInformations *panel = sys->getSystemInfoWidget();
        if (!panel->lowFanButton)
            return QStringLiteral("no low fan button");
        KORUHVNode *enable = property("LowFanEnable");
        deviceProp(enable)->value = Raw::u16(0); /* the premise: low speed not enabled */
        enable->setNodeValue(KORUHVNodeValue(QVariant(0), QUALITY_GOOD, QDateTime::currentDateTime()));
        koru_test::ModalAnswerer yes(koru_test::clickButton(QStringLiteral("&Yes")));
        QTest::mouseClick(panel->lowFanButton, Qt::LeftButton);
        QStringList said;
        for (const auto &seen : yes.seen())
            said << seen.text;
        return said.join(QLatin1Char('\n'));
    }

    /* The front panel's NIM/TTL switch of a technical-information dialog
     * (the crate's or the rack's), flipped; what the box over it said. */
    QString levelSwitch(void (QSystemInformations::*open)(), bool ofRack)
    {
        QString said = QStringLiteral("no dialog");
        koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                auto *sw = d->findChild<QAbstractButton *>(QStringLiteral("levelSwitch"));
                if (!sw) {
                    said = QStringLiteral("no level switch");
                    return;
                }
                /* A switch shown lost takes no click: its tip says why. */
                if (!sw->isEnabled()) {
                    said = QStringLiteral("switch disabled: ") + sw->toolTip();
                    return;
                }
                sw->click();
                auto *box = d->findChild<QMessageBox *>(QStringLiteral("levelWriteOutcome"));
                said = box ? box->text() : QString();
                if (auto *ks = qobject_cast<KORUHVSwitch *>(sw); ks && ks->hasUnansweredLook())
                    said += QStringLiteral(" [switch: amber]");
            },
            koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
        ((ofRack ? rackSys : sys)->getSystemInfoWidget()->*open)();
        return said;
    }

    /* The rack's 48V PW button, answered Yes; what was said of the switch. */
    QString pw48()
    {
        QSystemInformations *panel = rackSys->getSystemInfoWidget();
        for (QMessageBox *old :
             panel->window()->findChildren<QMessageBox *>(QStringLiteral("pw48WriteOutcome")))
            delete old;
        QPushButton *pw = panel->commandButton(syspanel::Cmd::Pw48);
        if (!pw)
            return QStringLiteral("no 48V PW button");
        {
            koru_test::ModalAnswerer yes(koru_test::clickButton(QStringLiteral("&Yes")));
            pw->click();
        }
        auto *box = panel->window()->findChild<QMessageBox *>(QStringLiteral("pw48WriteOutcome"));
        return box ? box->text() + boxClosableWhenPanelLost(panel, box) : QString();
    }

    /* A bit of the rack's HV reset or recovery dialog; what the box over the
     * dialog said. */
    QString hvFlag(void (QSystemInformations::*open)())
    {
        QString said = QStringLiteral("no dialog");
        koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                const auto buttons = d->findChildren<QPushButton *>();
                auto *bit = buttons.isEmpty() ? nullptr : buttons.front();
                for (QPushButton *b : buttons)
                    if (b->text() != QLatin1String("OK") && b->text() != QLatin1String("&OK"))
                        bit = b;
                if (!bit) {
                    said = QStringLiteral("no bit button");
                    return;
                }
                /* Buttons of a system shown lost take no click: the tip of
                 * the part that holds them says why. */
                if (!bit->isEnabled()) {
                    said = QStringLiteral("button disabled:");
                    for (QWidget *w = bit; w && w != d; w = w->parentWidget())
                        said += QLatin1Char(' ') + w->toolTip();
                    return;
                }
                bit->click();
                auto *box = d->findChild<QMessageBox *>(QStringLiteral("rstRecFlagWriteOutcome"));
                said = box ? box->text() : QString();
            },
            koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
        (rackSys->getSystemInfoWidget()->*open)();
        return said;
    }

    /* The rack's 48 V current limit: another item chosen, OK; Changed:
     * another client changes the limit meanwhile. What the dialog said. */
    QString acdcIlim(Case c)
    {
        QString said = QStringLiteral("no dialog");
        koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                auto *combo = d->findChild<QComboBox *>(QStringLiteral("cb_48VIl"));
                auto *ok = d->findChild<QPushButton *>(QStringLiteral("okButton"));
                if (!combo || !ok) {
                    said = QStringLiteral("no limit or no OK");
                    return;
                }
                combo->setCurrentIndex((qMax(combo->currentIndex(), 0) + 1) % combo->count());
                if (c == Case::Changed)
                    otherClientSets(property("ACDCIlim", true), 444.f);
                ok->click();
                auto *report = d->findChild<QLabel *>(QStringLiteral("writeReport"));
                said = report && d->isVisible() ? report->text() : QStringLiteral("closed: written");
            },
            koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
        rackSys->getSystemInfoWidget()->sysInfoP8080Clicked();
        return said;
    }

    QString script(const QString &text)
    {
        KORUHVScriptExecutor exec;
        exec.setSystemNode(root());
        QString log;
        bool done = false;
        QObject::connect(&exec, &KORUHVScriptExecutor::fragment, [&](const QString &f) { log += f; });
        QObject::connect(&exec, &KORUHVScriptExecutor::finished, [&](int) { done = true; });
        exec.start(text);
        waitUntil([&] { return done; });
        exec.setSystemNode(nullptr);
        return log;
    }

    /* A value no item holds yet, so that every write is a change. */
    QString fresh() { return QString::number(++written); }

    QSystemInterface *sys = nullptr;
    QSystemInterface *rackSys = nullptr;
    int handle = -1;
    int written = 100;
};

/* Whether a column of the image has a pixel of that colour (within a
 * little), between the rows top and bottom. */
inline bool columnHasColour(const QImage &image, int x, int top, int bottom, const QColor &colour)
{
    for (int y = qMax(0, top); y <= qMin(image.height() - 1, bottom); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (qAbs(c.red() - colour.red()) < 24 && qAbs(c.green() - colour.green()) < 24 &&
            qAbs(c.blue() - colour.blue()) < 24)
            return true;
    }
    return false;
}

inline bool WriteGate::cellDrawn(KORUHVNode *node, const QColor &colour)
{
    QSystemInterface *owner = sys->getSystemHandle() == node->getSysHandle() ? sys : rackSys;
    QCustomTableWidget *table = owner->getSystemSubwinWidget()->getTableWidget();
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            if (QCustomTableWidget::cellNode(table->item(r, c)) == node) {
                /* The cell as the table's delegate paints it (the table
                 * itself may be laid out of sight in this window). */
                QImage image(100, 30, QImage::Format_ARGB32);
                image.fill(Qt::white);
                QPainter painter(&image);
                QStyleOptionViewItem option;
                option.initFrom(table);
                option.widget = table;
                option.rect = image.rect();
                table->itemDelegate()->paint(&painter, option, table->model()->index(r, c));
                painter.end();
                return columnHasColour(image, 1, 0, image.height() - 1, colour);
            }
    return false;
}

/* What the device holds, read as a second client would. */
inline QVariant deviceValue(KORUHVNode *n)
{
    switch (n->getNodeType()) {
    case NODE_BOARD_PARAM:
        return KORUHVUtils::KORUHVGetBoardParameterChanged(n->getSysHandle(), n->getBdSlotNr(),
                                                           n->getNodeName(), n->getParWrapperType())
            .KORUHVGetValue();
    case NODE_CHANNEL_PARAM:
        return KORUHVUtils::KORUHVGetChannelParameterChanged(n->getSysHandle(), n->getBdSlotNr(),
                                                             n->getNodeName(), n->getChIdx(),
                                                             n->getParWrapperType())
            .KORUHVGetValue();
    default:
        return KORUHVUtils::KORUHVGetSystemPropertyChanged(n->getSysHandle(), n->getNodeName(),
                                                           n->getParWrapperType())
            .KORUHVGetValue();
    }
}

inline bool sameValue(const QVariant &a, const QVariant &b)
{
    return static_cast<float>(a.toDouble()) == static_cast<float>(b.toDouble());
}

} // namespace
