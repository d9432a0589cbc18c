/*
 * Builds and runs the trip-line editor of one system. Each board under the system node gets a
 * two-column table of its channels: a line cell painted in the colour of the line found in the
 * channel's TripInt or TripExt word, and a result cell holding that word in hex after the unit.
 * Line buttons pick the current line for each board (one shared panel of four lines for external
 * trips, one panel per tab for internal), and clicking a line cell toggles that line into the
 * result text. OK and Apply parse every result back to a mask, skip masks equal to what was last
 * shown, refuse the whole write if another client changed a target since then, and write the rest
 * through one write action. Tables, boards and buttons are tied together only by the "boardPos"
 * property, which is the board's index among the system node's children (-1 on the external
 * panel's buttons).
 */
#include "QTripHandlingDialog.h"
#include "KORUHVBoxOver.h"

#include "KORUHVWriteGate.h"

#include "KORUHVNode.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace koruviews {

// Number of lines one trip word can select: four for external trips, otherwise half the board's
// rows capped at 16, so 20 rows give 10, 40 rows give 16 and a negative count gives 0.
int tripLineCount(bool external, int rows)
{
    if (external)
        return 4;
    return std::min(std::max(rows, 0) / 2, 16);
}

quint32 tripLineMask(int line, int lineCount)
{
    if (line < 0 || line >= 32 || lineCount <= 0)
        return 0;
    const quint32 low = quint32(1) << line;
    const int highBit = line + lineCount;
    // The high bit is dropped rather than shifted by 32 or more, which C++ leaves undefined.
    const quint32 high = highBit < 32 ? (quint32(1) << highBit) : 0;
    return low + high;
}

// Unit followed by exactly eight zero-padded hex digits: unit "" and 0x44 give "00000044". showRow
// asks for upper case and checkCell for lower case.
QString tripResultText(const QString &unit, quint32 mask, bool upperCase)
{
    QString digits = QStringLiteral("%1").arg(mask, 8, 16, QLatin1Char('0'));
    if (upperCase)
        digits = digits.toUpper();
    return unit + digits;
}

// Inverse of tripResultText. It returns false on empty digits, non-hex text or a value above 32
// bits, and leaves *mask untouched in that case. Both letter cases parse.
bool tripMaskFromResult(const QString &text, const QString &unit, quint32 *mask)
{
    QString digits = text;
    /* Only the leading unit goes: digits such as "A" stay. */
    if (!unit.isEmpty() && digits.startsWith(unit))
        digits = digits.mid(unit.size());
    digits = digits.trimmed();
    if (digits.isEmpty())
        return false;
    bool ok = false;
    // Parsed at 64 bits so that a value just over 32 bits is caught by the range check instead of
    // wrapping.
    const qulonglong v = digits.toULongLong(&ok, 16);
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *mask = quint32(v);
    return true;
}

} // namespace koruviews

namespace {

const char *const checkIconPath = ":/Resources/Elementi/check-white.png";

} // namespace

// Builds the frame (scroll area, hidden report label, OK/Apply/Cancel) before
// createTablesForLinking fills the scroll area; that call reads lineColours, so the colours must
// be set first. The dialog deletes itself when closed.
QTripHandlingDialog::QTripHandlingDialog(int ext_, KORUHVNode *systemNode_, QWidget *parent)
    : QDialog(parent), systemNode(systemNode_), ext(ext_)
{
    setObjectName(QStringLiteral("QTripHandlingDialog"));
    resize(600, 400);
    setContextMenuPolicy(Qt::NoContextMenu);
    verticalLayout = new QVBoxLayout(this);
    scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::StyledPanel);
    scrollArea->setFrameShadow(QFrame::Plain);
    scrollAreaWidgetContents = new QWidget();
    scrollArea->setWidget(scrollAreaWidgetContents);
    verticalLayout->addWidget(scrollArea);
    report = new QLabel(this);
    report->setObjectName(QStringLiteral("writeReport"));
    report->setTextFormat(Qt::PlainText); /* channel names come from the devices */
    report->setWordWrap(true);
    report->setStyleSheet(QStringLiteral("color: #b00000;"));
    report->hide();
    verticalLayout->addWidget(report);
    buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setAttribute(Qt::WA_DeleteOnClose);
    if (ext) {
        setGeometry(100, 300, 600, 750);
        setWindowTitle(QStringLiteral("%0 Trip Configuration").arg(QStringLiteral("External")));
    } else {
        setGeometry(150, 200, 900, 640);
        setWindowTitle(QStringLiteral("%0 Trip Configuration").arg(QStringLiteral("Internal")));
    }
    // Sixteen colours, one per line index, read by line number in showRow, createColorButtons and
    // checkCell.
    lineColours = {QStringLiteral("#FF0000"), QStringLiteral("#0000FF"), QStringLiteral("#00FF00"),
                   QStringLiteral("#FFFF00"), QStringLiteral("#FF8000"), QStringLiteral("#8F00FF"),
                   QStringLiteral("#0B0B61"), QStringLiteral("#61380B"), QStringLiteral("#2EFEF7"),
                   QStringLiteral("#2A0A29"), QStringLiteral("#0B3B0B"), QStringLiteral("#FF00BF"),
                   QStringLiteral("#0489B1"), QStringLiteral("#FF0040"), QStringLiteral("#A9D0F5"),
                   QStringLiteral("#D8F781")};
    createTablesForLinking();
    /* OK writes and then closes, unless a change of another client held
     * the write back; Apply writes and stays open. */
    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            &QTripHandlingDialog::applyValues);
    connect(buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &QTripHandlingDialog::applyValues);
}

QTripHandlingDialog::~QTripHandlingDialog() = default;

// Called before the node tree changes. Afterwards boardOfTable and applyValues find no system
// node, and the remembered values are dropped before the dialog closes.
void QTripHandlingDialog::treeAboutToChange(int)
{
    systemNode = nullptr; /* nothing is read or written any more */
    shown.forget();
    reject();
}

const char *QTripHandlingDialog::tripParameterName() const
{
    return ext ? "TripExt" : "TripInt";
}

// The channel's first parameter named TripExt or TripInt, depending on ext; null for a null
// channel or for one without that parameter.
KORUHVNode *QTripHandlingDialog::tripParameter(KORUHVNode *channel) const
{
    if (!channel)
        return nullptr;
    for (KORUHVNode *p : channel->getParameters())
        if (p && p->getNodeName() == QLatin1String(tripParameterName()))
            return p;
    return nullptr;
}

// Looks up the board again from the system node on every call. Returns null when the stored index
// no longer fits or now points to a group node.
KORUHVNode *QTripHandlingDialog::boardOfTable(QTableWidget *table) const
{
    if (!systemNode || !table)
        return nullptr;
    /* By the board's place in the list, not its slot: the boards of a group
     * of devices may all sit in slot 0. */
    const int pos = table->property("boardPos").toInt();
    const QVector<KORUHVNode *> children = systemNode->getChildren();
    if (pos < 0 || pos >= children.size())
        return nullptr;
    KORUHVNode *board = children[pos];
    return (board && board->getNodeType() != NODE_GROUP) ? board : nullptr;
}

// Every board table, found by object name at the time of the call; writeChanged walks them in this
// order.
QList<QTableWidget *> QTripHandlingDialog::boardTables() const
{
    return scrollAreaWidgetContents->findChildren<QTableWidget *>(QStringLiteral("tabletrip"));
}

// Without a system node nothing is built and the dialog stays empty.
void QTripHandlingDialog::createTablesForLinking()
{
    if (!systemNode)
        return;
    auto *page = new QVBoxLayout(scrollAreaWidgetContents);
    QWidget *row = nullptr;
    QHBoxLayout *rowLayout = nullptr;
    QTabWidget *tabs = nullptr;
    // External boards sit side by side with one line panel under them all; internal boards get a
    // tab each, and each tab holds its own panel.
    if (ext) {
        row = new QWidget(scrollAreaWidgetContents);
        rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
    } else {
        tabs = new QTabWidget(scrollAreaWidgetContents);
        tabs->setStyleSheet(QStringLiteral("background: #efefef"));
    }
    int totalWidth = 0;
    for (KORUHVNode *board : systemNode->getChildren()) {
        QWidget *group = createGroupWidget(board);
        if (!group)
            continue;
        if (ext) {
            rowLayout->addWidget(group);
            if (auto *t = group->findChild<QTableWidget *>(QStringLiteral("tabletrip")))
                totalWidth += t->width();
        } else {
            tabs->addTab(group, board->getNodeName());
        }
    }
    if (ext) {
        rowLayout->addStretch();
        page->addWidget(row);
        // The shared panel's buttons carry board position -1, so checkCell uses its selection for
        // every table; the panel's width follows the summed table widths.
        page->addWidget(createColorButtons(4, totalWidth, -1));
        page->addStretch(3);
    } else {
        page->addWidget(tabs);
        page->addStretch();
    }
    // complexValues was set by showRow while the tables were filled; the timer defers the warning
    // until the event loop runs, after construction.
    if (complexValues)
        QTimer::singleShot(500, this, &QTripHandlingDialog::showWarningMessageBox);
}

// Returns null, so the board is skipped, for group nodes and for boards where no channel has the
// trip parameter.
QWidget *QTripHandlingDialog::createGroupWidget(KORUHVNode *board)
{
    if (!board || board->getNodeType() == NODE_GROUP)
        return nullptr;
    KORUHVNode *first = nullptr;
    for (KORUHVNode *ch : board->getChildren())
        if ((first = tripParameter(ch)))
            break;
    if (!first)
        return nullptr;
    // This is the unit checkCell writes into result cells. Each board built overwrites it, so
    // after construction it holds the unit of the last board with a trip parameter.
    tripUnit = first->getExpUnitShortForm();
    QTableWidget *table = createTableWidget(board);
    setCellValues(table);
    auto *group = new QGroupBox();
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
    if (ext) {
        group->setTitle(board->getNodeName());
        auto *l = new QVBoxLayout(group);
        l->addWidget(table);
    } else {
        group->setFlat(true);
        auto *l = new QHBoxLayout(group);
        l->addWidget(table);
        l->addSpacing(50);
        l->addWidget(
            createColorButtons(table->rowCount() / 2, table->height(), table->property("boardPos").toInt()));
        l->addStretch();
    }
    return group;
}

// Rows follow the board's children in order, so row r is channel r, as setCellValues and
// writeChanged assume. Cells are enabled but neither selectable nor editable; only checkCell
// changes them.
QTableWidget *QTripHandlingDialog::createTableWidget(KORUHVNode *board)
{
    const QVector<KORUHVNode *> channels = board->getChildren();
    auto *table = new QTableWidget(channels.size(), 2);
    table->setObjectName(QStringLiteral("tabletrip"));
    table->horizontalHeader()->setObjectName(QStringLiteral("htrip"));
    table->verticalHeader()->setObjectName(QStringLiteral("htrip"));
    // The board's index among the system node's children, which is the key used by boardOfTable
    // and by the line buttons.
    table->setProperty("boardPos", int(systemNode->getChildren().indexOf(board)));
    table->setHorizontalHeaderLabels({QStringLiteral("Line"), QStringLiteral("Result")});
    table->setColumnWidth(0, 35);
    QFont small = table->font();
    small.setPointSize(8);
    for (int r = 0; r < channels.size(); ++r) {
        auto *h = new QTableWidgetItem(channels[r] ? channels[r]->getNodeName() : QString());
        h->setFont(small);
        table->setVerticalHeaderItem(r, h);
        table->setRowHeight(r, 20);
        auto *line = new QTableWidgetItem();
        line->setTextAlignment(Qt::AlignCenter);
        line->setForeground(QColor(QStringLiteral("#dddddd")));
        line->setBackground(Qt::white);
        line->setFlags(Qt::ItemIsEnabled);
        table->setItem(r, 0, line);
        auto *result = new QTableWidgetItem();
        result->setFlags(Qt::ItemIsEnabled);
        result->setBackground(QColor(QStringLiteral("#eeeeee")));
        table->setItem(r, 1, result);
    }
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed size that fits the header, every 20-pixel row and both columns, so the table shows all
    // its rows. The group boxes and the external panel width are sized from it.
    int height = table->horizontalHeader()->sizeHint().height() + 2;
    for (int r = 0; r < table->rowCount(); ++r)
        height += table->rowHeight(r);
    int width =
        table->verticalScrollBar()->sizeHint().width() + table->verticalHeader()->sizeHint().width() + 2;
    for (int c = 0; c < table->columnCount(); ++c)
        width += table->columnWidth(c);
    table->setFixedSize(width, height);
    table->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    connect(table, &QTableWidget::itemClicked, this, &QTripHandlingDialog::checkCell);
    return table;
}

// Channels without the trip parameter keep blank cells.
void QTripHandlingDialog::setCellValues(QTableWidget *table)
{
    KORUHVNode *board = boardOfTable(table);
    if (!board)
        return;
    const QVector<KORUHVNode *> channels = board->getChildren();
    for (int r = 0; r < table->rowCount() && r < channels.size(); ++r)
        if (KORUHVNode *p = tripParameter(channels[r]))
            showRow(table, r, p);
}

// Also records the value as shown, which is the baseline writeChanged compares against. Only the
// lowest n bits are read as lines, and the cell ends up showing the highest one that is set.
void QTripHandlingDialog::showRow(QTableWidget *table, int r, KORUHVNode *p)
{
    const int n = koruviews::tripLineCount(ext != 0, table->rowCount());
    /* A 32-bit word whether the node keeps it signed or unsigned. */
    const quint32 v = static_cast<quint32>(p->getNodeValue().KORUHVGetValue().toLongLong());
    shown.remember(p);
    table->item(r, 1)->setText(koruviews::tripResultText(p->getExpUnitShortForm(), v, true));
    QTableWidgetItem *cell = table->item(r, 0);
    cell->setBackground(Qt::white);
    cell->setText(QString());
    int lines = 0;
    // Example: 8 rows give n = 4. Value 0x44 has only bit 2 set below 4, so the cell shows "2" in
    // the third colour. Value 0x05 sets bits 0 and 2, shows "2" and marks the values as too
    // complex for this editor.
    for (int b = 0; b < n; ++b) {
        if (!(v & (quint32(1) << b)))
            continue;
        ++lines;
        cell->setBackground(QColor(lineColours.value(b)));
        cell->setText(QString::number(b));
    }
    if (lines > 1)
        complexValues = true;
}

QWidget *QTripHandlingDialog::createColorButtons(int lineCount, int size, int boardPos)
{
    auto *container = new QWidget();
    container->setStyleSheet(QStringLiteral("border: 1px dotted darkgrey;"));
    auto *grid = new QGridLayout(container);
    auto *title = new QLabel(QStringLiteral("Line selection:"));
    title->setStyleSheet(QStringLiteral("border: none;"));
    grid->addWidget(title, 0, 0, 1, 3);
    const int count = ext ? 4 : std::min(std::max(lineCount, 0), 16);
    for (int i = 0; i < count; ++i) {
        auto *cell = new QWidget();
        cell->setStyleSheet(QStringLiteral("border: none"));
        auto *cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(0);
        cell->setContentsMargins(20, 20, 20, 20);
        cellLayout->addWidget(new QLabel(QStringLiteral("Line %0").arg(i)));
        auto *button = new QPushButton();
        button->setObjectName(QStringLiteral("colorButt"));
        button->setIcon(QIcon(QLatin1String(checkIconPath)));
        button->setStyleSheet(QStringLiteral("background-color: %0; border:none;").arg(lineColours.value(i)));
        button->setProperty("boardPos", boardPos);
        button->setProperty("color", lineColours.value(i));
        button->setProperty("line", i);
        button->setIconSize(i == 0 ? QSize(18, 18) : QSize(0, 0));
        if (i == 0)
            selectedLineButtons.append(button);
        connect(button, &QPushButton::clicked, this, &QTripHandlingDialog::chooseColor);
        cellLayout->addWidget(button);
        // Internal panels place the buttons three per grid row; the external panel puts all four
        // in one row.
        if (ext)
            grid->addWidget(cell, 1, i);
        else
            grid->addWidget(cell, i / 3 + 1, i % 3);
    }
    if (ext) {
        container->setFixedHeight(100);
        container->setFixedWidth(std::max(size, 1));
    } else {
        container->setFixedWidth(500);
        container->setFixedHeight(std::max(size, 1));
    }
    return container;
}

// Makes the clicked button the selection for its board position. It replaces that panel's entry in
// selectedLineButtons and moves the check icon, which is the only visible mark of the selection.
void QTripHandlingDialog::chooseColor()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const int pos = button->property("boardPos").toInt();
    for (QPushButton *&b : selectedLineButtons)
        if (b->property("boardPos").toInt() == pos)
            b = button;
    for (QPushButton *b : findChildren<QPushButton *>(QStringLiteral("colorButt")))
        if (b->property("boardPos").toInt() == pos)
            b->setIconSize(QSize(0, 0));
    button->setIconSize(QSize(18, 18));
}

void QTripHandlingDialog::checkCell(QTableWidgetItem *curr)
{
    if (!curr || curr->column() != 0 || !curr->tableWidget())
        return;
    QTableWidget *table = curr->tableWidget();
    const int pos = table->property("boardPos").toInt();
    QPushButton *chosen = nullptr;
    for (QPushButton *b : selectedLineButtons) {
        const int s = b->property("boardPos").toInt();
        if (s == -1 || s == pos) {
            chosen = b;
            break;
        }
    }
    if (!chosen)
        return;
    quint32 mask = 0;
    if (curr->text().isEmpty()) {
        const int line = chosen->property("line").toInt();
        curr->setBackground(QColor(chosen->property("color").toString()));
        curr->setText(QString::number(line));
        mask = koruviews::tripLineMask(line, koruviews::tripLineCount(ext != 0, table->rowCount()));
    } else {
        curr->setBackground(Qt::white);
        curr->setText(QString());
    }
    if (QTableWidgetItem *result = table->item(curr->row(), 1))
        result->setText(koruviews::tripResultText(tripUnit, mask, false));
}

// OK writes without restoring the channel table's selection and closes only when writeChanged
// returns true; Apply restores the selection and stays open. Once treeAboutToChange has dropped
// the system node, both buttons do nothing.
void QTripHandlingDialog::applyValues()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button || !systemNode)
        return;
    const bool ok = button == buttonBox->button(QDialogButtonBox::Ok);
    if (writeChanged(!ok) && ok)
        accept();
}

// Returns true when nothing needed writing or every write was confirmed. Returns false when
// another client's change held back the whole write (nothing written) or when any line failed; in
// both cases the report label says why.
bool QTripHandlingDialog::writeChanged(bool keepSelection)
{
    struct Row {
        QTableWidget *table;
        int row;
        KORUHVNode *param;
        quint32 mask;
    };
    QVector<Row> changed;
    QVector<KORUHVNode *> changedNodes;
    QVector<QVariant> wanted;
    QHash<KORUHVNode *, QString> labels;
    for (QTableWidget *table : boardTables()) {
        KORUHVNode *board = boardOfTable(table);
        if (!board)
            continue;
        const QVector<KORUHVNode *> channels = board->getChildren();
        for (int r = 0; r < table->rowCount() && r < channels.size(); ++r) {
            KORUHVNode *p = tripParameter(channels[r]);
            if (!p)
                continue;
            quint32 mask = 0;
            const QTableWidgetItem *result = table->item(r, 1);
            /* A text that does not parse is not written. */
            if (!result || !koruviews::tripMaskFromResult(result->text(), p->getExpUnitShortForm(), &mask))
                continue;
            // A row whose value was never remembered as shown always counts as changed.
            const quint32 was = static_cast<quint32>(shown.shown(p).toLongLong());
            if (shown.knows(p) && mask == was) {
                /* Left alone here: shows what the channel holds now, which
                 * may be another client's newer line. */
                if (!KORUHVShownValues::sameValue(p, shown.shown(p), p->getNodeValue().KORUHVGetValue()))
                    showRow(table, r, p);
                continue;
            }
            changed.append({table, r, p, mask});
            changedNodes.append(p);
            wanted.append(QVariant(mask));
            labels.insert(p, QStringLiteral("%1 / %2").arg(board->getNodeName(), channels[r]->getNodeName()));
        }
    }
    report->hide();
    // All targets are checked together before anything is written, so a single foreign change
    // stops every row.
    const QVector<KORUHVShownValues::Change> changes = shown.changedSinceShown(changedNodes, wanted);
    if (!changes.isEmpty()) {
        report->setText(KORUHVShownValues::changesText(changes,
                                                       QStringLiteral("OK or Apply writes what is shown"),
                                                       [&labels](KORUHVNode *n) { return labels.value(n); }));
        report->show();
        return false;
    }
    if (changed.isEmpty())
        return true;
    // Takes the table holding the first changed parameter node; its selection is saved and its
    // current item cleared before writing, and the selection is put back only for Apply.
    QTableWidget *channelTable = changed.first().param->tableWidget();
    QList<QTableWidgetItem *> remembered;
    if (channelTable) {
        remembered = channelTable->selectedItems();
        channelTable->setCurrentItem(nullptr);
    }
    /* The lines as the guard above found them: a channel another client
     * changes while earlier lines are written is not written over. */
    QHash<KORUHVNode *, QVariant> checked;
    for (const Row &c : changed)
        checked.insert(c.param, c.param->getNodeValue().KORUHVGetValue());
    /* One action: a system that leaves a line unanswered gets no more. */
    KORUHVWriteAction action;
    /* Every row's write known before the first waits: a loss shown
     * meanwhile (which closes this dialog) says the others as never sent. */
    for (const Row &c : changed)
        action.plan(c.param, QVariant(c.mask));
    QStringList failed;
    for (const Row &c : changed) {
        const KORUHVWriteResult r = action.write(c.param, QVariant(c.mask), checked.value(c.param));
        if (r.written())
            shown.remember(c.param);
        else
            failed << QStringLiteral("%1: %2").arg(labels.value(c.param), r.text);
    }
    // Failed rows keep the chosen line in their result text, so the next OK or Apply tries them
    // again while confirmed rows now match the shown baseline.
    if (!failed.isEmpty()) {
        report->setText(
            QStringLiteral("Lines not confirmed by the device (each row shows the line chosen; OK or "
                           "Apply writes it again):\n%1")
                .arg(failed.join(QLatin1Char('\n'))));
        report->show();
    }
    if (keepSelection && channelTable)
        for (QTableWidgetItem *item : remembered)
            item->setSelected(true);
    return failed.isEmpty();
}

// Shown only from the timer that createTablesForLinking starts, when some word set more than one
// line within the editable range at construction.
void QTripHandlingDialog::showWarningMessageBox()
{
    KORUHVMessageOver(
        this, QMessageBox::Warning,
        QStringLiteral("Some values of the Trip parameter currently set\nare more complex than the "
                       "ones which can be\nconfigured in this window.\nPlease be careful while "
                       "changing them, because\nyou could lose some link."));
}
