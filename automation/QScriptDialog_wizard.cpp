// The action wizard of the script dialog: lines of WAIT or SET actions built
// from the system's tree, each turned into one action text by "Complete".
// The widgets of a line are found again by object name (their role); the
// layout positions only order them.
#include "QScriptDialog.h"

#include "KORUHVBoxOver.h"
#include "KORUHVRowToggleKeys.h"

#include "KORUHVEditStyles.h"
#include "KORUHVNode.h"
#include "KORUHVScreenFit.h"
#include "KORUHVUtils.h"
#include "KORUHVWidgetItem.h"
#include "QCustomSpinBox.h"
#include "Ui_QScriptDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>

namespace {

const char *const kindBoxName = "actionKindBox";
const char *const parameterBoxName = "parameterBox";
const char *const channelModeBoxName = "channelModeBox";
const char *const waitTimeBoxName = "waitTimeBox";
const char *const valueItemName = "valueItem";

// Finds the wizard's OK button through the object name of its button box; the result is null when
// there is no wizard or no such box, so callers test it before use.
QPushButton *okButtonOf(QDialog *wizard)
{
    if (!wizard)
        return nullptr;
    auto *box = wizard->findChild<QDialogButtonBox *>(QStringLiteral("wizardButtonBox"));
    return box ? box->button(QDialogButtonBox::Ok) : nullptr;
}

// Searches the widget that owns the line's layout, recursively, for a child of type T with the
// given object name. Widgets taken out of the line get a null parent first, so this no longer
// finds them, even before their deferred deletion.
template <typename T> T *lineChild(QHBoxLayout *line, const char *name)
{
    if (!line || !line->parentWidget())
        return nullptr;
    return line->parentWidget()->findChild<T *>(QString::fromLatin1(name));
}

// A null slot or a group node counts as an empty slot: its channels are neither listed nor
// searched for parameters.
bool isEmptySlot(KORUHVNode *slot)
{
    return !slot || slot->getNodeType() == NODE_GROUP;
}

/* Shows a refused value as the value editors show refused numbers: the red
 * look and the reason in the tool tip, until the next edit of the field. */
void refuseInField(QWidget *field, const QString &why)
{
    auto *edit = qobject_cast<QLineEdit *>(field);
    if (!edit)
        return;
    // The style sheet the field had before its first refusal is kept in this property until the
    // next edit. A second refusal builds on that kept sheet, so the red look is appended only
    // once.
    const char *const before = "sheetBeforeRefusal";
    // The restoring connection is made once per field, marked by this property, so repeated
    // refusals do not stack handlers.
    if (!edit->property("refusalWatched").toBool()) {
        edit->setProperty("refusalWatched", true);
        QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, before] {
            // An edit while no refusal is shown leaves the style and tool tip alone.
            if (!edit->property(before).isValid())
                return;
            edit->setStyleSheet(edit->property(before).toString());
            edit->setProperty(before, QVariant());
            edit->setToolTip(QString());
            QToolTip::hideText();
        });
    }
    if (!edit->property(before).isValid())
        edit->setProperty(before, edit->styleSheet());
    edit->setStyleSheet(edit->property(before).toString() + QLatin1Char(' ') +
                        koruviews::refusedStyleSheet());
    edit->setToolTip(why);
    // The tip appears just below the field's left edge.
    QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), why, edit);
}

/* Return or Enter in a field of the line being composed is at most its
 * "Complete": it never reaches the field's own confirmation (which writes
 * to a device in a table) nor the wizard's default button. */
class ReturnCompletesLine : public QObject {
public:
    // The filter is installed with the field as its parent, so it is deleted with the field. The
    // Complete button is held weakly and reads as null once it has been deleted.
    ReturnCompletesLine(QObject *parent, QPushButton *complete) : QObject(parent), complete(complete) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // The key is swallowed even when Complete is disabled, so on an unfinished line Return
            // or Enter does nothing.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (complete && complete->isEnabled())
                    complete->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QPushButton> complete;
};

void completeOnReturn(QWidget *field, QPushButton *complete)
{
    if (field)
        field->installEventFilter(new ReturnCompletesLine(field, complete));
}

} // namespace

// Disables Add, Rem, Clear, OK and the line's Complete while a line's steps are being chosen;
// lineCompleted and lineOk enable them again. When any of the three row buttons is missing, it
// returns false and changes nothing, and each caller then abandons its step.
bool QScriptDialog::lockWizardButtons()
{
    if (!wizardDialog)
        return false;
    QPushButton *add = nullptr, *rem = nullptr, *clear = nullptr;
    for (QPushButton *b : wizardDialog->findChildren<QPushButton *>()) {
        if (b->objectName() == QLatin1String("addButton"))
            add = b;
        else if (b->objectName() == QLatin1String("remButton"))
            rem = b;
        else if (b->objectName() == QLatin1String("clearButton"))
            clear = b;
    }
    if (!add || !rem || !clear)
        return false;
    add->setEnabled(false);
    rem->setEnabled(false);
    clear->setEnabled(false);
    if (QPushButton *ok = okButtonOf(wizardDialog))
        ok->setEnabled(false);
    if (completeButton)
        completeButton->setEnabled(false);
    return true;
}

// Takes the layout items from index from down to index to, both included. Going downwards keeps
// the lower indices valid while items are taken. When from is below to, nothing is removed: on a
// fresh five-item line, from 1 to 2 removes nothing.
void QScriptDialog::removeLineItemsDownTo(int from, int to)
{
    if (!actionLineLayout)
        return;
    for (int i = from; i >= to; --i) {
        QLayoutItem *item = actionLineLayout->takeAt(i);
        if (!item)
            continue;
        if (QWidget *w = item->widget()) {
            // Out of the line at once (lookups by name no longer find it),
            // deleted later: it may be the sender of the running slot.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // The layout item is freed here; a stretch or spacer has no widget and goes with its item.
        delete item;
    }
}

// The tree normally lives inside its own chooser dialog, which is hidden and deleted with the tree
// in it. The member is cleared so that the next Misc. choice builds a new chooser.
void QScriptDialog::dropChannelChooser()
{
    if (!channelTree)
        return;
    QWidget *win = channelTree->window();
    if (win != channelTree) {
        win->hide();
        win->deleteLater();
    } else {
        channelTree->deleteLater();
    }
    channelTree = nullptr;
}

void QScriptDialog::createWizardDialog()
{
    // The wizard is deleted when it closes, so the pointers kept into it are reset after the modal
    // run below.
    auto *wizard = new QDialog(this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setObjectName(QStringLiteral("wizardDialog"));
    wizard->setWindowTitle(QStringLiteral("Action Wizard"));
    wizardDialog = wizard;
    wizard->resize(900, 450);

    auto *layout = new QVBoxLayout(wizard);
    auto *row = new QWidget(wizard);
    auto *rowLayout = new QHBoxLayout(row);
    auto *add = new QPushButton(QStringLiteral("Add Action"), row);
    add->setObjectName(QStringLiteral("addButton"));
    auto *rem = new QPushButton(QStringLiteral("Rem Action"), row);
    rem->setObjectName(QStringLiteral("remButton"));
    auto *clear = new QPushButton(QStringLiteral("Clear Actions"), row);
    clear->setObjectName(QStringLiteral("clearButton"));
    rowLayout->addWidget(add);
    rowLayout->addWidget(rem);
    rowLayout->addSpacing(10);
    rowLayout->addWidget(clear);
    rowLayout->addStretch();
    layout->addWidget(row);

    // What happened to the line being composed (a board pulled under it).
    auto *notice = new QLabel(wizard);
    notice->setObjectName(QStringLiteral("wizardNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("color: #c00000;"));
    notice->hide();
    layout->addWidget(notice);

    auto *box = new QGroupBox(QStringLiteral("Actions"), wizard);
    box->setObjectName(QStringLiteral("actBox"));
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(2);
    // The expanding spacer stays last in the box. Each new line is inserted just before it, so the
    // lines pack at the top.
    boxLayout->addItem(new QSpacerItem(10, 40, QSizePolicy::Fixed, QSizePolicy::Expanding));
    layout->addWidget(box);

    auto *buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Discard, Qt::Horizontal, wizard);
    buttons->setObjectName(QStringLiteral("wizardButtonBox"));
    layout->addWidget(buttons);

    connect(add, &QPushButton::clicked, this, &QScriptDialog::addNewLine);
    connect(rem, &QPushButton::clicked, this, &QScriptDialog::removeLine);
    connect(clear, &QPushButton::clicked, this, &QScriptDialog::removeAllLines);
    connect(buttons->button(QDialogButtonBox::Discard), &QPushButton::clicked, wizard, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            &QScriptDialog::clearOldScriptWarning);
    // OK stays disabled until a line has been completed.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);

    // Each run of the wizard starts with no finished actions and no current line.
    wizardActions.clear();
    actionLineLayout = nullptr;

    KORUHVFitOnScreen(wizard, this);
    // Freed once it returns; this dialog closed meanwhile goes after it.
    const KORUHVBoxAnswer answer = KORUHVExecOver(this, wizard);
    // When this dialog was closed during the run, its members are gone and nothing more is
    // touched.
    if (answer.ownerGone)
        return;
    // Only an accepted wizard replaces actionList and the shown text; Discard leaves both as they
    // were.
    if (answer.result == QDialog::Accepted) {
        // One paragraph per line, as plain text: a value such as <b>x</b>
        // is a name, not markup.
        actionList = wizardActions;
        ui->actionsEdit->setPlainText(wizardActions.join(QLatin1Char('\n')));
    }
    // The pointers into the freed wizard are cleared, so later slots find no wizard.
    dropChannelChooser();
    wizardDialog = nullptr;
    actionLineLayout = nullptr;
    completeButton = nullptr;
    cancelButton = nullptr;
}

// The per-line state is cleared first, even when there is no wizard.
void QScriptDialog::addNewLine()
{
    actionText.clear();
    paramName.clear();
    parameterNode = nullptr;
    if (!wizardDialog)
        return;
    auto *box = wizardDialog->findChild<QGroupBox *>(QStringLiteral("actBox"));
    auto *boxLayout = box ? qobject_cast<QVBoxLayout *>(box->layout()) : nullptr;
    if (!boxLayout || !lockWizardButtons())
        return;
    // A fresh line clears any notice left by an earlier one.
    showWizardNotice(QString());

    auto *line = new QWidget(box);
    line->setObjectName(QStringLiteral("actionLineWidget"));
    auto *l = new QHBoxLayout(line);
    l->setObjectName(QStringLiteral("actionLine"));
    // The line starts with five items: the Action label, the kind box, a stretch, Complete and
    // Cancel. Later steps insert their widgets between the kind box and the stretch, so while the
    // line is being composed its last three items are the stretch, Complete and Cancel.
    l->addWidget(new QLabel(QStringLiteral("Action"), line));
    auto *kind = new QComboBox(line);
    kind->setObjectName(QString::fromLatin1(kindBoxName));
    kind->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    kind->addItem(QStringLiteral("SET"));
    kind->addItem(QStringLiteral("WAIT"));
    // No kind is preselected, so the operator's first choice emits currentIndexChanged and builds
    // the next step.
    kind->setCurrentIndex(-1);
    l->addWidget(kind);
    l->addStretch();
    auto *complete = new QPushButton(QStringLiteral("Complete"), line);
    complete->setObjectName(QStringLiteral("completeButton"));
    complete->setEnabled(false);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), line);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    l->addWidget(complete);
    l->addWidget(cancel);
    connect(complete, &QPushButton::clicked, this, &QScriptDialog::lineOk);
    // Cancel goes through removeLine, which finds the Complete button inside this line and so
    // drops no finished action.
    connect(cancel, &QPushButton::clicked, this, &QScriptDialog::removeLine);
    connect(kind, &QComboBox::currentIndexChanged, this, &QScriptDialog::addOtherItemsIntoAction);

    boxLayout->insertWidget(boxLayout->count() - 1, line);
    // The new line becomes the current one, which lineOk and Rem Action work on.
    actionLineLayout = l;
    completeButton = complete;
    cancelButton = cancel;
}

// Index 0 is SET and 1 is WAIT, in the order they were added to the kind box. On a changed kind,
// everything inserted after the kind box is removed first: with nine items, indices 5 down to 2
// go, leaving Action, kind, stretch, Complete and Cancel. The action text then starts again as
// "set " or "wait ".
void QScriptDialog::addOtherItemsIntoAction(int index)
{
    if (index < 0 || !actionLineLayout || !lockWizardButtons())
        return;
    // With the fresh five-item line, count - 4 is 1, below 2, so nothing is removed on the first
    // choice.
    if (actionLineLayout->count() > 3) {
        actionText.clear();
        removeLineItemsDownTo(actionLineLayout->count() - 4, 2);
        dropChannelChooser();
    }
    if (index == 0) {
        addParametersChoice();
        actionText += QStringLiteral("set");
    } else {
        addWaitTimeChoice();
        actionText += QStringLiteral("wait");
    }
    actionText += QLatin1Char(' ');
}

// Inserts the time box and its "msec" label at 2 and 3, giving the seven-item line that lineOk
// reads as a WAIT. The box starts empty, so only the first value typed enables Complete. Returns 0
// in every case.
int QScriptDialog::addWaitTimeChoice()
{
    auto *spin = new QCustomSpinBox(false, nullptr);
    spin->setObjectName(QString::fromLatin1(waitTimeBoxName));
    // Zero and negative times cannot be entered.
    spin->setRange(1, INT_MAX);
    spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->clear();
    auto *label = new QLabel(QStringLiteral("msec"));
    // The widgets are created without a parent; the insert reparents them to the line widget,
    // which is what lets lineChild find them.
    actionLineLayout->insertWidget(2, spin);
    actionLineLayout->insertWidget(3, label);
    connect(spin, &QSpinBox::valueChanged, this, &QScriptDialog::lineCompleted);
    completeOnReturn(spin, completeButton);
    return 0;
}

// Lists every writable parameter name found on any channel of any non-empty slot, each once. A
// name that differs only in case from an earlier one is skipped, so the first spelling met is the
// one listed.
int QScriptDialog::addParametersChoice()
{
    auto *label = new QLabel(QStringLiteral("Parameter"));
    auto *box = new QComboBox();
    box->setObjectName(QString::fromLatin1(parameterBoxName));
    if (systemNode) {
        for (KORUHVNode *slot : systemNode->getChildren()) {
            if (isEmptySlot(slot))
                continue;
            for (KORUHVNode *channel : slot->getChildren())
                for (KORUHVNode *p : channel->getParameters()) {
                    const nodeAccessRights a = p->getAccessRights();
                    if (a == ACCESS_READ_ONLY || a == ACCESS_OTHER)
                        continue;
                    // MatchFixedString compares without regard to case.
                    if (box->findText(p->getNodeName(), Qt::MatchFixedString) < 0)
                        box->addItem(p->getNodeName());
                }
        }
    }
    actionLineLayout->insertWidget(2, label);
    actionLineLayout->insertWidget(3, box);
    // A parameter remembered from an earlier kind choice on the same line is selected again,
    // matching exact case. A name no longer listed leaves the box empty and returns 1, which the
    // caller does not read.
    if (paramName.isEmpty()) {
        box->setCurrentIndex(-1);
    } else {
        const int idx = box->findText(paramName, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (idx < 0) {
            box->setCurrentIndex(-1);
            return 1;
        }
        box->setCurrentIndex(idx);
    }
    // The signal is connected only after the selection is set, so restoring a remembered name does
    // not start the channel step.
    connect(box, &QComboBox::currentIndexChanged, this, &QScriptDialog::addAvailableChannelsChoice);
    return 0;
}

// Brings the line back to its channel step. The action text keeps only its first word, and the
// widgets from index 4 up to the one before the stretch are removed: with eleven items, indices 7
// down to 4 go, which are the channel label and mode box and the value label and value item. A new
// label and mode box are then inserted at 4 and 5.
void QScriptDialog::addAvailableChannelsChoice()
{
    if (!actionLineLayout || !lockWizardButtons())
        return;
    const QStringList parts = actionText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    actionText = parts.value(0) + QLatin1Char(' ');
    if (actionLineLayout->count() > 3) {
        removeLineItemsDownTo(actionLineLayout->count() - 4, 4);
        dropChannelChooser();
        auto *label = new QLabel(QStringLiteral("Boards/Channels"));
        auto *mode = new QComboBox();
        mode->setObjectName(QString::fromLatin1(channelModeBoxName));
        mode->addItem(QStringLiteral("All"));
        mode->addItem(QStringLiteral("Misc."));
        mode->setCurrentIndex(-1);
        actionLineLayout->insertWidget(4, label);
        actionLineLayout->insertWidget(5, mode);
        // The name is taken from the combo box whose signal started this step. Called otherwise,
        // for example from wizardSlotChanging, a sender that is not a combo box leaves the earlier
        // name in place.
        if (auto *box = qobject_cast<QComboBox *>(sender()))
            paramName = box->currentText();
        actionText += paramName + QLatin1Char(' ');
        // activated fires on every choice, even when the same mode is chosen again, so the chooser
        // can be reopened.
        connect(mode, &QComboBox::activated, this, &QScriptDialog::selectChannels);
    }
}

// Runs when a channel mode is chosen. First it removes the value step of an earlier choice, from
// index 6 up to the item before the stretch, and cuts the text back to two words, for example "set
// gain ". All appends "* ". Misc. runs the chooser, and closing it appends the channel list. The
// value field is added last.
void QScriptDialog::selectChannels()
{
    if (!actionLineLayout || !lockWizardButtons())
        return;
    removeLineItemsDownTo(actionLineLayout->count() - 4, 6);
    const QStringList parts = actionText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    actionText = parts.value(0) + QLatin1Char(' ') + parts.value(1) + QLatin1Char(' ');
    auto *mode = lineChild<QComboBox>(actionLineLayout, channelModeBoxName);
    // selectMiscChannels runs a modal loop, and wizardSlotChanging may rebuild the line during it;
    // comparing this counter afterwards shows whether that happened.
    const int generation = lineGeneration;
    if (mode && mode->currentIndex() == 0)
        selectAllChannels();
    else if (!selectMiscChannels())
        return; // the dialog is closing
    // A board changed while the chooser was open: the line started again.
    if (generation != lineGeneration || !actionLineLayout)
        return;
    selectValueToSet();
}

// Choosing All drops a chooser left from an earlier Misc. choice, so its marks are not stored
// again.
void QScriptDialog::selectAllChannels()
{
    dropChannelChooser();
    if (auto *mode = lineChild<QComboBox>(actionLineLayout, channelModeBoxName))
        mode->setCurrentIndex(0);
    actionText += QStringLiteral("* ");
}

// Returns false only when the owner went away during the modal run, which selectChannels takes as
// the dialog closing.
bool QScriptDialog::selectMiscChannels()
{
    QWidget *over = wizardDialog ? static_cast<QWidget *>(wizardDialog) : this;
    // A chooser already built for this line is shown again with its marks. Closing it stores the
    // list again, onto a text that selectChannels has already cut back.
    if (channelTree) {
        if (auto *win = qobject_cast<QDialog *>(channelTree->window()))
            return !KORUHVExecKeptOver(over, win).ownerGone;
        return true;
    }
    auto *chooser = new QDialog(this);
    chooser->setObjectName(QStringLiteral("channelChooser"));
    chooser->setWindowTitle(QStringLiteral("Boards/Channels"));
    auto *layout = new QVBoxLayout(chooser);
    auto *tree = new QTreeWidget(chooser);
    tree->setObjectName(QStringLiteral("channelTree"));
    tree->setColumnCount(2);
    tree->header()->hide();
    layout->addWidget(tree);
    auto *row = new QHBoxLayout();
    row->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"), chooser);
    close->setObjectName(QStringLiteral("chooserCloseButton"));
    row->addWidget(close);
    layout->addLayout(row);
    channelTree = tree;
    // Clicking an item marks or unmarks it instead of selecting it; see changeItemVisibility.
    connect(tree, &QTreeWidget::itemClicked, this, &QScriptDialog::changeItemVisibility);
    KORUHVToggleRowsByKeys(tree);
    connect(close, &QPushButton::clicked, chooser, &QDialog::close);
    // Whichever way the chooser ends, accepted or rejected, the marks are stored.
    connect(chooser, &QDialog::accepted, this, &QScriptDialog::storeMiscChannels);
    connect(chooser, &QDialog::rejected, this, &QScriptDialog::storeMiscChannels);

    const QVector<KORUHVNode *> slotNodes = systemNode ? systemNode->getChildren() : QVector<KORUHVNode *>();
    // One top-level item is made for each child of the system node. Empty slots are included but
    // hidden, so a board's top-level index equals its slot position, and that index is the number
    // written before its braces.
    for (KORUHVNode *slot : slotNodes) {
        auto *boardItem = new QTreeWidgetItem();
        boardItem->setIcon(0, QIcon(QStringLiteral(":/Resources/Elementi/modulo.png")));
        boardItem->setText(1, slot->getNodeName());
        // The item is only selectable, not enabled, so it starts unmarked; the enabled flag serves
        // as the mark.
        boardItem->setFlags(Qt::ItemIsSelectable);
        if (!isEmptySlot(slot)) {
            const QVector<KORUHVNode *> channels = slot->getChildren();
            for (int c = 0; c < channels.size(); ++c) {
                // A channel is listed only when one of its parameters matches the chosen name
                // without regard to case.
                bool has = false;
                for (KORUHVNode *p : channels[c]->getParameters())
                    has = has || p->getNodeName().compare(paramName, Qt::CaseInsensitive) == 0;
                if (!has)
                    continue;
                auto *chItem = new QTreeWidgetItem(boardItem);
                chItem->setIcon(0, QIcon(QStringLiteral(":/Resources/Elementi/canale.png")));
                // The channel's own index, not its row in the tree, is what storeMiscChannels
                // writes.
                chItem->setData(0, Qt::UserRole, int(channels[c]->getChIdx()));
                chItem->setText(1, channels[c]->getNodeName());
                chItem->setFlags(Qt::ItemIsSelectable);
            }
        }
        tree->addTopLevelItem(boardItem);
        boardItem->setHidden(isEmptySlot(slot));
    }
    // Kept: shown again with the operator's marks while the line stands.
    return !KORUHVExecKeptOver(over, chooser).ownerGone;
}

// Toggles the mark (the enabled flag) of the clicked item and gives all its children the same new
// state. Marking a channel also marks its board, but unmarking one leaves the board marked. The
// selection is cleared so only the mark shows.
void QScriptDialog::changeItemVisibility(QTreeWidgetItem *item)
{
    if (!item)
        return;
    const bool chosen = item->flags() & Qt::ItemIsEnabled;
    auto setChosen = [](QTreeWidgetItem *i, bool on) {
        i->setFlags(on ? (i->flags() | Qt::ItemIsEnabled) : (i->flags() & ~Qt::ItemIsEnabled));
    };
    setChosen(item, !chosen);
    for (int i = 0; i < item->childCount(); ++i)
        setChosen(item->child(i), !chosen);
    if (!chosen && item->parent())
        setChosen(item->parent(), true);
    item->setSelected(false);
}

// Appends one group for each board with marked channels: boards 0 and 2, with channels 1 and 3 and
// channel 0 marked, give "0{1,3}:2{0} ". A board's own mark is not read; only its channels count.
// With nothing marked only the space is added, so the text keeps two words and lineCompleted keeps
// Complete disabled.
void QScriptDialog::storeMiscChannels()
{
    if (!channelTree)
        return;
    for (int i = 0; i < channelTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *board = channelTree->topLevelItem(i);
        QStringList chosen;
        for (int c = 0; c < board->childCount(); ++c)
            if (board->child(c)->flags() & Qt::ItemIsEnabled)
                chosen.append(QString::number(board->child(c)->data(0, Qt::UserRole).toInt()));
        if (!chosen.isEmpty())
            actionText +=
                QString::number(i) + QLatin1Char('{') + chosen.join(QLatin1Char(',')) + QStringLiteral("}:");
    }
    // Drops the separator after the last group.
    if (actionText.endsWith(QLatin1Char(':')))
        actionText.chop(1);
    actionText += QLatin1Char(' ');
}

// Takes the first parameter of the chosen name, in slot, channel and parameter order, as the model
// for the value field; its type, access, unit and decimals shape the editor. When no board has it
// any more, the notice is shown and the line stops before the value step.
void QScriptDialog::selectValueToSet()
{
    if (!actionLineLayout || !lockWizardButtons())
        return;
    KORUHVNode *found = nullptr;
    if (systemNode) {
        for (KORUHVNode *slot : systemNode->getChildren()) {
            if (isEmptySlot(slot))
                continue;
            for (KORUHVNode *channel : slot->getChildren()) {
                for (KORUHVNode *p : channel->getParameters())
                    if (p->getNodeName().compare(paramName, Qt::CaseInsensitive) == 0) {
                        found = p;
                        break;
                    }
                if (found)
                    break;
            }
            if (found)
                break;
        }
    }
    if (!found) {
        showWizardNotice(
            QStringLiteral("No board has %1 any more: choose another parameter.").arg(paramName));
        return;
    }
    parameterNode = found;
    /* The line stands on a board again: what was said of gone boards or a
     * changed slot no longer holds. */
    showWizardNotice(QString());
    auto *label = new QLabel(QStringLiteral("Value"));
    auto *item = new KORUHVWidgetItem(this, parameterNode);
    item->setObjectName(QString::fromLatin1(valueItemName));
    item->createInternalWidget(parameterNode->getDataType(), parameterNode->getAccessRights(),
                               parameterNode->getExpUnitShortForm(), QVariant(QString()),
                               parameterNode->getNodeDecimals(), true);
    if (QWidget *w = item->getValueFieldWidget())
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    item->setValueFieldAsDialogChild();
    // The label and value item go in at 6 and 7, giving the eleven-item line that lineOk reads as
    // a SET.
    actionLineLayout->insertWidget(6, label);
    actionLineLayout->insertWidget(7, item);
    connect(item, &KORUHVWidgetItem::valueFieldEdited, this, &QScriptDialog::lineCompleted);
    completeOnReturn(item->getValueFieldWidget(), completeButton);
}

// An empty text hides the notice; any other text shows it.
void QScriptDialog::showWizardNotice(const QString &text)
{
    if (auto *notice =
            wizardDialog ? wizardDialog->findChild<QLabel *>(QStringLiteral("wizardNotice")) : nullptr) {
        notice->setText(text);
        notice->setVisible(!text.isEmpty());
    }
}

// Called when the board in a slot is about to change. References into that slot are let go in
// every case: the remembered parameter node is cleared and the value item is detached from its
// node. Only a line being composed is reset to its channel choice, with a notice, and only when it
// held such a reference or has a chooser and has already reached the channel step.
void QScriptDialog::wizardSlotChanging(int slot)
{
    const auto inSlot = [slot](const KORUHVNode *n) { return n && int(n->getBdSlotNr()) == slot; };
    auto *item = completeButton ? lineChild<KORUHVWidgetItem>(actionLineLayout, valueItemName) : nullptr;
    const bool valueHeld = item && inSlot(item->getReferenceNode());
    const bool heldHere = valueHeld || inSlot(parameterNode);
    // A chosen channel list may name the slot; the chooser lists the old boards.
    const bool choosing = completeButton && channelTree;
    if (inSlot(parameterNode))
        parameterNode = nullptr;
    if (item && valueHeld)
        item->detachNode();
    if (!(heldHere || choosing) || !completeButton || !actionLineLayout)
        return;
    if (!lineChild<QComboBox>(actionLineLayout, channelModeBoxName))
        return; // no channel step yet: nothing of the board is held
    // selectChannels, which may still be inside the chooser's modal run, sees the changed counter
    // and stops instead of adding a value field to the rebuilt line.
    ++lineGeneration;
    // The item is deleted only later; disabling it keeps it from being edited in the meantime.
    if (item)
        item->setEnabled(false);
    addAvailableChannelsChoice(); // back to the channel choice, value cleared
    showWizardNotice(
        QStringLiteral("The board of slot %1 changed while a %2 line was being composed: its "
                       "channels and value were cleared, nothing was written. Choose them again.")
            .arg(slot)
            .arg(paramName));
}

// Enables Complete once a field of the current line has a value. A finished line has no Complete
// button, so late signals from its fields do nothing.
void QScriptDialog::lineCompleted()
{
    if (!completeButton)
        return;
    // "Misc." without any chosen channel would give an action without a
    // channel list: Complete waits for a choice.
    auto *mode = lineChild<QComboBox>(actionLineLayout, channelModeBoxName);
    // Misc. with fewer than three words, as in "set gain " after a chooser closed with nothing
    // marked, means that no channel list was stored.
    if (mode && mode->currentIndex() == 1 &&
        actionText.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 3)
        return;
    completeButton->setEnabled(true);
}

// Adds the line's last word, chosen by the item count. Seven items mean a WAIT line with its time
// box and eleven mean a SET line with its value item; any other count adds nothing. The results
// look like "wait 100;" or "set gain * 5;".
void QScriptDialog::lineOk()
{
    if (!actionLineLayout)
        return;
    const int n = actionLineLayout->count();
    QString token;
    if (n == 7) {
        auto *spin = lineChild<QSpinBox>(actionLineLayout, waitTimeBoxName);
        if (!spin)
            return;
        token = QString::number(spin->value());
    } else if (n == 11) {
        auto *item = lineChild<KORUHVWidgetItem>(actionLineLayout, valueItemName);
        // A value outside the parameter's limits is refused in the field, as
        // in the table: it never becomes a script line.
        if (!item || !item->acceptTypedValue())
            return;
        const QVariant v = item->getDataInValueField();
        switch (item->getDataType()) {
        case DATA_INT32:
        case DATA_INT16:
            if (parameterNode && parameterNode->getParWrapperType() == WRAPPER_TYPE_BINARY) {
                // The node write reads decimal only: the hexadecimal text
                // shown becomes the decimal word.
                bool ok = false;
                const int word = KORUHVUtils::KORUHVConvertFromHexStringToBinary(v.toString(), &ok);
                if (!ok)
                    return;
                // A word with its top bit set is written as its unsigned value, never as a
                // negative number.
                token = QString::number(quint32(word));
            } else {
                token = QString::number(v.toLongLong());
            }
            break;
        case DATA_UINT32:
        case DATA_UINT16:
            token = QString::number(v.toLongLong());
            break;
        case DATA_FLOAT:
            // Six significant digits in the shorter form: 0.5 gives "0.5" and 1234567 gives
            // "1.23457e+06".
            token = QString::number(v.toFloat(), 'g', 6);
            break;
        case DATA_STRING: {
            // A text is a word of the script as it is: what would cut it
            // into other words or actions, or what the check refuses for
            // the parameter, is refused in its field.
            token = v.toString();
            QString problem = koruscript::valueTokenProblem(token);
            if (problem.isEmpty() && parameterNode)
                problem = koruscript::valueProblem(parameterNode, token);
            if (!problem.isEmpty()) {
                refuseInField(item->getValueFieldWidget(), problem + QStringLiteral(": nothing added"));
                return;
            }
            break;
        }
        case DATA_ONOFF:
            token = KORUHVUtils::KORUHVConvertPropertyBoolFromString(parameterNode, v.toString())
                        ? QStringLiteral("1")
                        : QStringLiteral("0");
            break;
        case DATA_ENUM: {
            // The index of the chosen text.
            auto *box = qobject_cast<QComboBox *>(item->getValueFieldWidget());
            if (!box || box->currentIndex() < 0)
                return;
            // The token is the position of the chosen text in the box.
            token = QString::number(box->currentIndex());
            break;
        }
        default:
            return;
        }
    } else {
        return;
    }
    // Every action ends with ";".
    actionText += token + QLatin1Char(';');

    // All wizard buttons come back, including the line's Complete and Cancel, which are taken out
    // just below.
    if (wizardDialog) {
        for (QPushButton *b : wizardDialog->findChildren<QPushButton *>())
            b->setEnabled(true);
        if (QPushButton *ok = okButtonOf(wizardDialog))
            ok->setEnabled(true);
    }
    // With eleven items, this removes indices 10 down to 8.
    removeLineItemsDownTo(n - 1, n - 3); // Cancel, Complete and the stretch before them
    completeButton = nullptr;
    cancelButton = nullptr;
    dropChannelChooser();
    // The remaining widgets stay as a disabled record of the action. The layout stays the current
    // line, so Rem Action removes both the line and its stored text.
    for (int i = 0; i < actionLineLayout->count(); ++i)
        if (QWidget *w = actionLineLayout->itemAt(i)->widget())
            w->setEnabled(false);
    // Takes the place of the stretch that was removed.
    actionLineLayout->addStretch();
    // This makes the finished line the last entry in wizardActions, which is the entry removeLine
    // drops with it.
    wizardActions.append(actionText);
    actionText.clear();
}

// Removes the current line, whether it is being composed or finished. A line being composed owns
// the Complete button and has no stored action. A finished line has no Complete button, so its
// stored text, the last in the list, is dropped too. The last remaining line then becomes current,
// and the buttons are enabled or disabled by whether any line is left.
void QScriptDialog::removeLine()
{
    if (!actionLineLayout)
        return;
    QHBoxLayout *l = actionLineLayout;
    QWidget *line = l->parentWidget();
    const bool editing = completeButton && completeButton->parentWidget() == line;
    while (l->count() > 0) {
        QLayoutItem *item = l->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater(); // the line's own Cancel may be the sender
        }
        delete item;
    }
    l->setObjectName(QString());
    if (line) {
        line->hide();
        // The line leaves the box at once, so the search below does not find it before its
        // deferred deletion.
        line->setParent(nullptr);
        line->deleteLater();
    }
    dropChannelChooser();
    completeButton = nullptr;
    cancelButton = nullptr;
    if (!editing && !wizardActions.isEmpty())
        wizardActions.removeLast();
    actionText.clear();
    paramName.clear();
    parameterNode = nullptr;
    actionLineLayout = nullptr;

    if (!wizardDialog)
        return;
    auto *box = wizardDialog->findChild<QGroupBox *>(QStringLiteral("actBox"));
    auto *add = wizardDialog->findChild<QPushButton *>(QStringLiteral("addButton"));
    auto *rem = wizardDialog->findChild<QPushButton *>(QStringLiteral("remButton"));
    auto *clear = wizardDialog->findChild<QPushButton *>(QStringLiteral("clearButton"));
    if (!box || !add || !rem || !clear)
        return;
    // Lines are found by their layout's object name, and the last one found becomes the current
    // line.
    const QList<QHBoxLayout *> lines = box->findChildren<QHBoxLayout *>(QStringLiteral("actionLine"));
    const bool any = !lines.isEmpty();
    actionLineLayout = any ? lines.last() : nullptr;
    rem->setEnabled(any);
    clear->setEnabled(any);
    if (QPushButton *ok = okButtonOf(wizardDialog))
        ok->setEnabled(any);
    add->setEnabled(true);
}

// Each removeLine makes the next remaining line current, or leaves none when no line is left or
// the wizard is missing, so the loop runs once per line and then ends.
void QScriptDialog::removeAllLines()
{
    while (actionLineLayout)
        removeLine();
}
