/*
 * Builds and runs a dialog in which the operator picks which channels of a system node and which
 * parameters are logged, and to which file. The constructor lays out the widgets with
 * Ui_QLogDialog::setupUi, fills a board/channel tree and a merged parameter list from the node
 * hierarchy, and wires OK and the file controls. A channel counts as chosen when its tree item
 * carries the enabled flag, which clicking toggles; a parameter counts as chosen when its list row
 * is selected. On OK the choice is checked against a board signature taken when the list was
 * built, then validated, and only on acceptance are the log flags cleared and the chosen ones set.
 * If the whole tree is about to change, the dialog drops its node pointer and rejects.
 */
#include "QLogDialog.h"
#include "KORUHVBoxOver.h"

#include "KORUHVFileChooser.h"

#include "KORUHVLogGlobals.h"
#include "KORUHVNode.h"
#include "KORUHVRowToggleKeys.h"
#include "KORUHVTreeChange.h"
#include "QCustomLineEdit.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// The group box grid holds the channel tree in row 0, the parameter list in row 2, the filename in
// row 3 and the note in row 4; row 1 stays empty. Only Cancel is wired here, because OK must pass
// the checks in okButtonClicked first.
void Ui_QLogDialog::setupUi(QDialog *dialog)
{
    // A name the caller already gave the dialog is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("QLogDialog"));
    dialog->resize(374, 652);
    dialog->setWindowTitle(QStringLiteral("Advanced Logging"));
    verticalLayout_2 = new QVBoxLayout(dialog);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(9, 9, 9, 9);
    groupBox = new QGroupBox(dialog);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    gridLayout = new QGridLayout(groupBox);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(30);
    gridLayout->setContentsMargins(11, 11, 11, 11);

    chLab = new QLabel(QStringLiteral("Channels"), groupBox);
    chLab->setObjectName(QStringLiteral("chLab"));
    chLab->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    chLab->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    gridLayout->addWidget(chLab, 0, 0);
    // Column 0 carries the icon and column 1 the node name; the font changes in
    // changeItemVisibility apply to column 1.
    treeWidget = new QTreeWidget(groupBox);
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    treeWidget->setColumnCount(2);
    treeWidget->header()->hide();
    treeWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayout->addWidget(treeWidget, 0, 1);

    parLab = new QLabel(QStringLiteral("Parameters"), groupBox);
    parLab->setObjectName(QStringLiteral("parLab"));
    parLab->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    parLab->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    gridLayout->addWidget(parLab, 2, 0);
    // A QTreeWidget used as a flat list; ExtendedSelection lets several parameters be selected at
    // once, and selection is what marks a parameter for logging.
    listWidget = new QTreeWidget(groupBox);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setColumnCount(1);
    listWidget->header()->hide();
    listWidget->setRootIsDecorated(false);
    listWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listWidget->setDropIndicatorShown(false);
    listWidget->setAlternatingRowColors(false);
    listWidget->setMidLineWidth(1);
    listWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    gridLayout->addWidget(listWidget, 2, 1);

    label = new QLabel(QStringLiteral("Log Filename"), groupBox);
    label->setObjectName(QStringLiteral("label"));
    gridLayout->addWidget(label, 3, 0);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(9, 9, 9, 9);
    fileLine = new QCustomLineEdit(true, groupBox);
    fileLine->setObjectName(QStringLiteral("fileLine"));
    horizontalLayout->addWidget(fileLine);
    fileButton = new QPushButton(QStringLiteral("Choose"), groupBox);
    fileButton->setObjectName(QStringLiteral("fileButton"));
    horizontalLayout->addWidget(fileButton);
    /* Each field is named by its own label (for a screen reader), not by
     * the box around them. */
    chLab->setBuddy(treeWidget);
    parLab->setBuddy(listWidget);
    label->setBuddy(fileLine);
    gridLayout->addLayout(horizontalLayout, 3, 1);
    // Says where a name without ".log" is written (the suffix is added).
    fileNote = new QLabel(groupBox);
    fileNote->setObjectName(QStringLiteral("fileNote"));
    fileNote->setWordWrap(true);
    fileNote->setTextFormat(Qt::PlainText);
    // Stays hidden until showFileNote finds that the entered name will be changed.
    fileNote->hide();
    gridLayout->addWidget(fileNote, 4, 1);
    verticalLayout_2->addWidget(groupBox);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout_2->addWidget(buttonBox);
    // Accepted is not connected, so OK closes the dialog only through okButtonClicked.
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

// system may be null; every method checks systemNode, so the tree and list then stay empty and OK
// does nothing.
QLogDialog::QLogDialog(KORUHVNode *system, QWidget *parent)
    : QDialog(parent), ui(new Ui_QLogDialog), systemNode(system)
{
    ui->setupUi(this);
    // The dialog frees itself when it is closed, and the destructor then deletes ui.
    setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *ok = ui->buttonBox->button(QDialogButtonBox::Ok);
    connect(ok, &QPushButton::clicked, this, &QLogDialog::okButtonClicked);
    connect(ui->fileButton, &QPushButton::clicked, this, &QLogDialog::fileButtonClicked);
    const QString current = currentLogFilename();
    // With no known filename OK starts disabled; fileLineChanged enables it once text is typed.
    if (current.isEmpty()) {
        ok->setEnabled(false);
    } else {
        ui->fileLine->setText(current);
        ok->setEnabled(true);
    }
    // Connected after the prefill, so setText does not trigger fileLineChanged; the note is
    // updated by hand on the next line.
    connect(ui->fileLine, &QLineEdit::textChanged, this, &QLogDialog::fileLineChanged);
    showFileNote(ui->fileLine->text());
    // The rename makes the #chanSel selector match, so chosen (enabled) channels show green and
    // the others grey.
    ui->treeWidget->setObjectName(QStringLiteral("chanSel"));
    ui->treeWidget->setStyleSheet(QStringLiteral("#chanSel::item:enabled { color: #439847; } "
                                                 "#chanSel::item:!enabled { color: grey; }"));
    ui->listWidget->setStyleSheet(QStringLiteral("QTreeWidget::item { color: #202020; } "
                                                 "QTreeWidget::item:selected { color: #bfff27; "
                                                 "background: #383838; }"));
    createLogGroupConfig();
    KORUHVToggleRowsByKeys(ui->treeWidget);
}

QLogDialog::~QLogDialog()
{
    delete ui;
}

// Empty text stays empty; otherwise ".log" is appended when missing and a relative name is placed
// under home. Example: "run1" with home "/home/op" gives "/home/op/run1.log", while "/tmp/a.log"
// is returned unchanged. The suffix test is case-sensitive, so "x.LOG" becomes "x.LOG.log".
QString QLogDialog::logFileNameFromField(const QString &text, const QString &home)
{
    if (text.isEmpty())
        return QString();
    QString name = text;
    const QString suffix = QStringLiteral(".%1").arg(QStringLiteral("log"));
    if (!name.endsWith(suffix))
        name += suffix;
    if (QFileInfo(name).isRelative())
        name = QDir(home).filePath(name);
    return name;
}

// With no system node the title and both widgets are left empty.
void QLogDialog::createLogGroupConfig()
{
    if (!systemNode)
        return;
    ui->groupBox->setTitle(systemNode->getNodeName());
    populateTreeAndListWidget();
}

// Adds one top-level item per board with one child per channel, and merges the parameters of all
// channels into one list row per name. A channel and its board start enabled when any of the
// channel's parameters already logs. Boards of type NODE_GROUP are added but hidden, so tree row b
// still matches board b of getChildren(), which okButtonClicked relies on.
void QLogDialog::populateTreeAndListWidget()
{
    if (!systemNode)
        return;
    QTreeWidget *tree = ui->treeWidget;
    QTreeWidget *list = ui->listWidget;
    tree->header()->hide();
    tree->setColumnCount(2);
    // rebuildKeepingChoice calls this again; UniqueConnection stops each rebuild from adding a
    // further connection, which would make one click toggle an item several times.
    connect(tree, &QTreeWidget::itemClicked, this, &QLogDialog::changeItemVisibility, Qt::UniqueConnection);

    // Names are compared without case, so "Vset" and "VSET" share one row.
    auto findListItem = [list](const QString &name) -> QTreeWidgetItem * {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0)
                return list->topLevelItem(i);
        return nullptr;
    };
    auto setEnabledFlag = [](QTreeWidgetItem *item, bool on) {
        item->setFlags(on ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
    };

    for (KORUHVNode *board : systemNode->getChildren()) {
        auto *boardItem = new QTreeWidgetItem();
        boardItem->setIcon(0, QIcon(QStringLiteral(":/Resources/Elementi/modulo.png")));
        boardItem->setText(1, board->getNodeName());
        setEnabledFlag(boardItem, false);
        QVector<QTreeWidgetItem *> selectNow;
        for (KORUHVNode *channel : board->getChildren()) {
            auto *chItem = new QTreeWidgetItem(boardItem);
            chItem->setIcon(0, QIcon(QStringLiteral(":/Resources/Elementi/canale.png")));
            chItem->setText(1, channel->getNodeName());
            setEnabledFlag(chItem, false);
            for (KORUHVNode *p : channel->getParameters()) {
                QTreeWidgetItem *listItem = findListItem(p->getNodeName());
                // The first channel that has a name creates its row, and later channels reuse it;
                // a parameter on ten channels appears once.
                if (!listItem) {
                    listItem = new QTreeWidgetItem(QStringList(p->getNodeName()));
                    list->addTopLevelItem(listItem);
                }
                if (p->getHasLogEnabled()) {
                    setEnabledFlag(chItem, true);
                    setEnabledFlag(boardItem, true);
                    // The shared row becomes selected as soon as one channel logs that parameter,
                    // even if other channels do not.
                    listItem->setSelected(true);
                }
            }
        }
        tree->addTopLevelItem(boardItem);
        boardItem->setHidden(board->getNodeType() == NODE_GROUP);
    }
    // Snapshot of the boards as shown; okButtonClicked compares it against the live node to detect
    // boards added or removed meanwhile.
    shownBoards = boardSignature();
    const QVector<KORUHVNode *> sysParams = systemNode->getParameters();
    for (int i = 0; i < sysParams.size(); ++i) {
        auto *item = new QTreeWidgetItem(QStringList(sysParams[i]->getNodeName()));
        // System parameters are placed at the top in their own order, and qMin keeps the index in
        // range. They are inserted without a name lookup, so a system parameter that shares a name
        // with a channel parameter gets a second row above it.
        list->insertTopLevelItem(qMin(i, list->topLevelItemCount()), item);
        item->setSelected(sysParams[i]->getHasLogEnabled());
    }
}

// The enabled flag holds the choice, and a bold or normal font in column 1 mirrors it. Enabling a
// board enables all its channels, and enabling a channel also enables its board. Disabling a board
// disables its channels; disabling a channel disables its board only when none of its siblings
// stays enabled.
void QLogDialog::changeItemVisibility(QTreeWidgetItem *item)
{
    if (!item)
        return;
    QFont font = item->font(1);
    auto setOn = [](QTreeWidgetItem *i, bool on, const QFont &f) {
        i->setFlags(on ? i->flags() | Qt::ItemIsEnabled : i->flags() & ~Qt::ItemIsEnabled);
        i->setFont(1, f);
    };
    if (!(item->flags() & Qt::ItemIsEnabled)) {
        font.setWeight(QFont::Bold);
        setOn(item, true, font);
        for (int i = 0; i < item->childCount(); ++i)
            setOn(item->child(i), true, font);
        if (item->parent())
            setOn(item->parent(), true, font);
    } else {
        font.setWeight(QFont::Normal);
        setOn(item, false, font);
        for (int i = 0; i < item->childCount(); ++i)
            setOn(item->child(i), false, font);
        if (QTreeWidgetItem *parent = item->parent()) {
            // This runs after the item and its children were disabled, so the check sees their new
            // state.
            bool any = false;
            for (int i = 0; i < parent->childCount(); ++i)
                any = any || (parent->child(i)->flags() & Qt::ItemIsEnabled);
            if (!any)
                setOn(parent, false, font);
        }
    }
    item->setFont(1, font);
    // The choice lives only in the enabled flag; the tree's selection is not used.
    item->setSelected(false);
}

void QLogDialog::fileLineChanged(QString str)
{
    // The name takes effect on OK only: a half-typed name must not receive
    // the batches written meanwhile.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!str.isEmpty());
    showFileNote(str);
}

// The note appears only when the file name that would be written differs from the typed one, i.e.
// when ".log" is appended. "run1" shows "/home/op/run1.log", but "logs/run1.log" shows nothing,
// even though it is also placed under home.
void QLogDialog::showFileNote(const QString &text)
{
    const QString name = logFileNameFromField(text, QDir::homePath());
    const bool renamed = !text.isEmpty() && QFileInfo(name).fileName() != QFileInfo(text).fileName();
    ui->fileNote->setText(
        renamed ? QStringLiteral("The change log is written to %1 (its name ends in .log).").arg(name)
                : QString());
    ui->fileNote->setVisible(renamed);
}

// An empty result leaves the field as it was; a chosen path triggers fileLineChanged, which
// enables OK.
void QLogDialog::fileButtonClicked()
{
    const QString path = KORUHVChooseFile(
        this, true,
        QStringLiteral("%1 (*.%2)").arg(QStringLiteral("KORU LUMO 2020 Log File"), QStringLiteral("log")));
    if (!path.isEmpty())
        ui->fileLine->setText(path);
}

// Clears the log flag of the system parameters and of every channel parameter; parameters owned by
// boards are not touched. okButtonClicked calls it just before setting the chosen flags, so
// anything not chosen ends up off.
void QLogDialog::reset()
{
    if (!systemNode)
        return;
    for (KORUHVNode *p : systemNode->getParameters())
        p->setHasLogEnabled(false);
    for (KORUHVNode *board : systemNode->getChildren())
        for (KORUHVNode *channel : board->getChildren())
            for (KORUHVNode *p : channel->getParameters())
                p->setHasLogEnabled(false);
}

// Returns one "name|type|channel count" entry per board, in order, such as "B1|<type>|4". Any
// insertion, removal, reordering, rename or change in channel count makes the list differ from
// shownBoards.
QStringList QLogDialog::boardSignature() const
{
    QStringList out;
    if (!systemNode)
        return out;
    for (KORUHVNode *board : systemNode->getChildren())
        out << QStringLiteral("%1|%2|%3")
                   .arg(board->getNodeName())
                   .arg(board->getNodeType())
                   .arg(board->getChildren().size());
    return out;
}

// Saves the chosen channels by board and channel index, and the selected parameters by name, then
// rebuilds from the nodes and reapplies the saved state over the flags that the rebuild read.
// Because matching is by index, a board inserted before others shifts the choice onto whichever
// board now sits at that index. New channels start unchosen, and names that have vanished are
// dropped. The rebuild also refreshes shownBoards, so the next OK passes unless the boards change
// again.
void QLogDialog::rebuildKeepingChoice()
{
    QTreeWidget *tree = ui->treeWidget;
    QTreeWidget *list = ui->listWidget;
    // The choice by board and channel position and by parameter name.
    QVector<QVector<bool>> chosen;
    for (int b = 0; b < tree->topLevelItemCount(); ++b) {
        QVector<bool> channels;
        for (int c = 0; c < tree->topLevelItem(b)->childCount(); ++c)
            channels.append(tree->topLevelItem(b)->child(c)->flags() & Qt::ItemIsEnabled);
        chosen.append(channels);
    }
    QStringList selected;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected())
            selected << list->topLevelItem(i)->text(0);
    tree->clear();
    list->clear();
    populateTreeAndListWidget();
    for (int b = 0; b < tree->topLevelItemCount(); ++b) {
        QTreeWidgetItem *boardItem = tree->topLevelItem(b);
        bool any = false;
        for (int c = 0; c < boardItem->childCount(); ++c) {
            const bool on = b < chosen.size() && c < chosen[b].size() && chosen[b][c];
            QTreeWidgetItem *ch = boardItem->child(c);
            ch->setFlags(on ? ch->flags() | Qt::ItemIsEnabled : ch->flags() & ~Qt::ItemIsEnabled);
            any = any || on;
        }
        // A board's state is recomputed from its channels: enabled when at least one of them is
        // enabled.
        boardItem->setFlags(any ? boardItem->flags() | Qt::ItemIsEnabled
                                : boardItem->flags() & ~Qt::ItemIsEnabled);
    }
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setSelected(
            selected.contains(list->topLevelItem(i)->text(0), Qt::CaseInsensitive));
}

void QLogDialog::treeAboutToChange(int slot)
{
    // Other slot values are ignored by this dialog.
    if (slot == KORUHVTreeChange::WholeTree)
        systemRemoved();
}

void QLogDialog::systemRemoved()
{
    if (!systemNode)
        return;
    // The name is read before the pointer is cleared. With systemNode null, every later call
    // returns early, and a repeated notification shows no second box.
    const QString name = systemNode->getNodeName();
    systemNode = nullptr;
    // Not modal: the removal goes on while the operator reads it.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"),
                                QStringLiteral("%1 was disconnected while its logging choice was open.\n"
                                               "The dialog was closed; nothing was changed.")
                                    .arg(name),
                                QMessageBox::Ok);
    box->setObjectName(QStringLiteral("logDialogSystemGoneBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    reject();
}

// The steps run in order: signature check, collecting the choice, validation, and only then
// writing to the nodes. Every early return leaves the nodes as they were.
void QLogDialog::okButtonClicked()
{
    if (!systemNode)
        return;
    QTreeWidget *tree = ui->treeWidget;
    QTreeWidget *list = ui->listWidget;
    // Boards inserted or removed since the list was built: show them first,
    // with the choice kept, and let the operator confirm again.
    if (boardSignature() != shownBoards) {
        rebuildKeepingChoice();
        KORUHVMessageOver(this, QMessageBox::Information,
                          QStringLiteral("The boards of %1 changed while this dialog was open.\n"
                                         "The list now shows them; check the choice and press OK again.")
                              .arg(systemNode->getNodeName()),
                          QMessageBox::Ok, QMessageBox::NoButton,
                          QStringLiteral("logDialogBoardsChangedBox"));
        return;
    }
    // Reports the selection of the first row whose name matches without case, and false when no
    // row has that name.
    auto selectedInList = [list](const QString &name, bool *found) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) {
                *found = true;
                return list->topLevelItem(i)->isSelected();
            }
        *found = false;
        return false;
    };

    // The decision is made on the choice alone; nodes change on acceptance.
    QVector<QVector<int>> chosen;
    int chosenCount = 0;
    // Chosen channels are stored as indices per tree row, hidden NODE_GROUP boards included, so b
    // lines up with the board index in getChildren().
    for (int b = 0; b < tree->topLevelItemCount(); ++b) {
        QVector<int> channels;
        QTreeWidgetItem *boardItem = tree->topLevelItem(b);
        for (int c = 0; c < boardItem->childCount(); ++c)
            if (boardItem->child(c)->flags() & Qt::ItemIsEnabled)
                channels.append(c);
        chosenCount += int(channels.size());
        chosen.append(channels);
    }
    QVector<KORUHVNode *> toFlag;
    int sysFlagged = 0;
    for (KORUHVNode *p : systemNode->getParameters()) {
        bool found = false;
        if (selectedInList(p->getNodeName(), &found)) {
            toFlag.append(p);
            sysFlagged++;
        }
    }
    // Nothing chosen at all: an error is shown and the dialog stays open.
    if (sysFlagged == 0 && chosenCount == 0) {
        errorMessageBox();
        return;
    }
    const QVector<KORUHVNode *> boards = systemNode->getChildren();
    // Returns without a message when the node now has more boards than the tree has rows.
    if (boards.size() > tree->topLevelItemCount())
        return;
    int chFlagged = 0;
    for (int b = 0; b < chosen.size() && b < boards.size(); ++b) {
        const QVector<KORUHVNode *> channels = boards[b]->getChildren();
        for (int c : chosen[b]) {
            // Skips channel indices that the board no longer has.
            if (c >= channels.size())
                continue;
            for (KORUHVNode *p : channels[c]->getParameters()) {
                bool found = false;
                if (selectedInList(p->getNodeName(), &found)) {
                    toFlag.append(p);
                    chFlagged++;
                }
            }
        }
    }
    // A channel parameter matched, or no channel chosen (so only system parameters): accept.
    // Channels chosen, none of their parameters selected, but a system parameter selected: ask.
    // Otherwise: error. Example: channel 2 of board 0 enabled and only the system parameter "Temp"
    // selected gives chFlagged 0 and sysFlagged 1, so the question is shown.
    bool accept = false;
    if (chFlagged > 0 || chosenCount == 0)
        accept = true;
    else if (sysFlagged > 0)
        accept = warningMessageBox();
    else
        errorMessageBox();
    if (!accept)
        return;

    reset();
    for (KORUHVNode *p : toFlag)
        p->setHasLogEnabled(true);
    const QString name = logFileNameFromField(ui->fileLine->text(), QDir::homePath());
    // An empty field leaves the current log filename as it was.
    if (!name.isEmpty())
        setLogFilename(name);
    QDialog::accept();
}

// Shown when nothing is chosen, or when chosen channels have none of their parameters selected and
// no system parameter is selected either.
void QLogDialog::errorMessageBox()
{
    KORUHVMessageOver(this, QMessageBox::Warning,
                      QStringLiteral("Please select at least a channel and a parameter.\n"
                                     "Check if channels selected own parameters selected."));
}

// Returns true only when the answer is Yes.
bool QLogDialog::warningMessageBox()
{
    // No when the dialog was closed under the question: nothing of it is used.
    return KORUHVMessageOver(this, QMessageBox::Warning,
                             QStringLiteral("Some channels or channel parameters has been selected,\n"
                                            "but there are only system parameters in list.\n"
                                            "Do you want to continue anyway?"),
                             QMessageBox::Yes | QMessageBox::No)
        .is(QMessageBox::Yes);
}
