/* The connection dialog's parameter groups: TCP/IP, serial, the four board
 * row groups, the BQ71XX PID; which groups a combination shows; the
 * discovery panel and the address it hands back. */
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ConnectionSettings.h"
#include "KORUHVScreenFit.h"
#include "QAutodetectDialog.h"
#include "QConnectDialog.h"
#include "QCustomComboBox.h"
#include "QCustomLineEdit.h"
#include "QCustomSpinBox.h"

using namespace koruconnect;

namespace {

// Returns the decimal texts from first to last inclusive, or an empty list when first > last. For
// example, numbers(0, 31) gives 32 items, "0" to "31", so a combo's index equals the LBus address
// it shows.
QStringList numbers(int first, int last)
{
    QStringList out;
    for (int i = first; i <= last; ++i)
        out.append(QString::number(i));
    return out;
}

// The object name ("plus" or "minus") is how addRow later finds the button and deletes it. Capping
// the width at the preferred height keeps the button about square.
QPushButton *rowButton(QWidget *parent, const char *text, const char *name)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setMaximumWidth(b->sizeHint().height());
    return b;
}

} // namespace

// Depth-first search by object name that checks container itself first and then only widgets
// placed in layouts. Several widgets share a name ("ipAddr", "PID", "opt1"), so the first one in
// layout order wins. Returns nullptr for a null container, a widget without a layout, or no match.
QWidget *QConnectDialog::findWidget(QWidget *container, const QString &name)
{
    if (!container)
        return nullptr;
    if (container->objectName() == name)
        return container;
    QLayout *layout = container->layout();
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        if (!w)
            continue;
        if (QWidget *hit = findWidget(w, name))
            return hit;
    }
    return nullptr;
}

// An empty placeholder leaves the line edit's default placeholder untouched.
QCustomLineEdit *QConnectDialog::newLineEdit(QWidget *parent, const QString &placeholder)
{
    auto *e = new QCustomLineEdit(false, parent);
    e->setIsDialogChild();
    if (!placeholder.isEmpty())
        e->setPlaceholderText(placeholder);
    return e;
}

QCustomSpinBox *QConnectDialog::newSpinBox(QWidget *parent, int maximum)
{
    auto *s = new QCustomSpinBox(false, parent);
    s->setIsDialogChild();
    s->setRange(0, maximum);
    return s;
}

// The index is set before the connect, so the initial selection does not run checkFields. Every
// later index change does.
QCustomComboBox *QConnectDialog::newCombo(QWidget *parent, const QStringList &items, int index)
{
    auto *c = new QCustomComboBox(parent);
    c->setIsDialogChild();
    c->addItems(items);
    c->setCurrentIndex(index);
    connect(c, &QComboBox::currentIndexChanged, this, &QConnectDialog::checkFields);
    return c;
}

// Builds all seven parameter groups inside connParamsGB in a fixed order and then hides every one,
// so that selectConnectionParameterToShow can later reveal exactly one. The row groups must be
// created before their group(kind).widget is hidden here. OK stays disabled until checkFields
// enables it.
void QConnectDialog::createConnectionParametersGroupWidgets()
{
    ui->editCustName->setPlaceholderText("insert custom name here..");
    auto *layout = new QVBoxLayout(ui->connParamsGB);
    m_tcpWidget = createTcpGroup();
    layout->addWidget(m_tcpWidget);
    layout->addWidget(createRowGroup(OptRows, "optWidget"));
    m_serialWidget = createSerialGroup();
    layout->addWidget(m_serialWidget);
    layout->addWidget(createRowGroup(EthRows, "ethWidget"));
    layout->addWidget(createRowGroup(Usb3Rows, "PIDWidget"));
    layout->addWidget(createRowGroup(J6280Rows, "J6280Widget"));
    m_bqPidWidget = createBqPidGroup();
    layout->addWidget(m_bqPidWidget);
    m_tcpWidget->hide();
    group(OptRows).widget->hide();
    m_serialWidget->hide();
    group(EthRows).widget->hide();
    group(Usb3Rows).widget->hide();
    group(J6280Rows).widget->hide();
    m_bqPidWidget->hide();
    ui->okButton->setEnabled(false);
}

// Four octet edits, each limited to 0..255 by its validator and separated by "." labels, are
// appended to m_ipFields. createTcpGroup runs first, so entries 0–3 are the TCP group's octets.
// The first Ethernet row's octets follow as entries 4–7.
QWidget *QConnectDialog::createIpWidget()
{
    auto *w = new QWidget();
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            h->addWidget(new QLabel(".", w));
        QCustomLineEdit *octet = newLineEdit(w);
        octet->setAlignment(Qt::AlignCenter);
        octet->setFixedWidth(50);
        octet->setValidator(new QIntValidator(0, 255, octet));
        octet->setObjectName("ipAddr");
        octet->setAccessibleName(QStringLiteral("IP Address, part %1 of 4").arg(i + 1));
        connect(octet, &QLineEdit::textChanged, this, &QConnectDialog::checkFields);
        h->addWidget(octet);
        m_ipFields.append(octet);
    }
    h->addStretch();
    return w;
}

// The grid rows are IP (0), username (1), password (2) and LBus (3). The label/field pairs are
// kept in members so that setTcpRows can show or hide each row. The LBus combo starts at index 1,
// which is address 1.
QWidget *QConnectDialog::createTcpGroup()
{
    auto *w = new QWidget();
    auto *g = new QGridLayout(w);
    g->addWidget(new QLabel("IP Address", w), 0, 0);
    g->addWidget(createIpWidget(), 0, 1);
    m_userLabel = new QLabel("Username", w);
    m_userEdit = newLineEdit(w);
    m_userEdit->setObjectName("Username");
    m_userEdit->setAccessibleName(m_userLabel->text());
    g->addWidget(m_userLabel, 1, 0);
    g->addWidget(m_userEdit, 1, 1);
    m_passwordLabel = new QLabel("Password", w);
    m_passwordEdit = newLineEdit(w);
    m_passwordEdit->setObjectName("Password");
    m_passwordEdit->setAccessibleName(m_passwordLabel->text());
    // Hidden echo plus these input hints keep the typed password off the screen and out of
    // predictive or auto-capitalising input methods.
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    g->addWidget(m_passwordLabel, 2, 0);
    g->addWidget(m_passwordEdit, 2, 1);
    connect(m_userEdit, &QLineEdit::textChanged, this, &QConnectDialog::checkFields);
    connect(m_passwordEdit, &QLineEdit::textChanged, this, &QConnectDialog::checkFields);
    m_tcpLBusLabel = new QLabel("LBus Addr", w);
    m_tcpLBusCombo = newCombo(w, numbers(0, 31), 1);
    m_tcpLBusCombo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    g->addWidget(m_tcpLBusLabel, 3, 0);
    g->addWidget(m_tcpLBusCombo, 3, 1);
    return w;
}

// Two rows of three label/field pairs sit in columns 0–5, and the refusal label spans all six
// columns in row 2. The defaults are 300 baud, 8 data bits, 1 stop bit, no parity and LBus address
// 0.
QWidget *QConnectDialog::createSerialGroup()
{
    auto *w = new QWidget();
    auto *g = new QGridLayout(w);
    g->setSpacing(10);
    g->setContentsMargins(0, 0, 0, 0);
    m_portEdit = newLineEdit(w, "ttyS..");
    connect(m_portEdit, &QLineEdit::textChanged, this, &QConnectDialog::checkFields);
    m_baudCombo =
        newCombo(w, {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, 0);
    m_dataCombo = newCombo(w, {"5", "6", "7", "8"}, 3);
    m_stopCombo = newCombo(w, {"1", "1.5", "2"}, 0);
    m_parityCombo = newCombo(w, {"None", "Even", "Odd", "Mark", "Space"}, 0);
    m_serialLBusLabel = new QLabel("LBus Addr", w);
    m_serialLBusCombo = newCombo(w, numbers(0, 31), 0);
    g->addWidget(new QLabel("Port", w), 0, 0);
    g->addWidget(m_portEdit, 0, 1);
    g->addWidget(new QLabel("Baud", w), 0, 2);
    g->addWidget(m_baudCombo, 0, 3);
    g->addWidget(new QLabel("Data", w), 0, 4);
    g->addWidget(m_dataCombo, 0, 5);
    g->addWidget(new QLabel("Stop", w), 1, 0);
    g->addWidget(m_stopCombo, 1, 1);
    g->addWidget(new QLabel("Parity", w), 1, 2);
    g->addWidget(m_parityCombo, 1, 3);
    g->addWidget(m_serialLBusLabel, 1, 4);
    g->addWidget(m_serialLBusCombo, 1, 5);
    // Why OK did not connect: the port is shown as typed, never as markup.
    m_portRefusal = new QLabel(w);
    m_portRefusal->setObjectName("portRefusal");
    m_portRefusal->setTextFormat(Qt::PlainText);
    m_portRefusal->setWordWrap(true);
    /* Its text wraps in the width the fields give: it never widens the
     * dialog. */
    m_portRefusal->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_portRefusal->setStyleSheet("color: rgb(255, 0, 0);");
    m_portRefusal->hide();
    // Any edit of the port hides the refusal message, so a reason that applied to an earlier port
    // never stays on screen.
    connect(m_portEdit, &QLineEdit::textChanged, m_portRefusal, &QWidget::hide);
    g->addWidget(m_portRefusal, 2, 0, 1, 6);
    /* Each field is named by the label before it, for a screen reader. */
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col + 1 < 6; col += 2) {
            auto *label = qobject_cast<QLabel *>(g->itemAtPosition(row, col)->widget());
            QWidget *field = g->itemAtPosition(row, col + 1)->widget();
            if (label && field) {
                label->setBuddy(field);
                field->setAccessibleName(label->text());
            }
        }
    return w;
}

// Holds the single BQ71XX PID field. Unlike the PID fields in the board rows, this one has no
// validator.
QWidget *QConnectDialog::createBqPidGroup()
{
    auto *w = new QWidget();
    w->setObjectName("PIDJ6280Widget");
    auto *g = new QGridLayout(w);
    g->addWidget(new QLabel("PID", w), 0, 0);
    m_bqPid = newLineEdit(w, "Device PID");
    m_bqPid->setObjectName("PID");
    connect(m_bqPid, &QLineEdit::textChanged, this, &QConnectDialog::checkFields);
    g->addWidget(m_bqPid, 0, 1);
    return w;
}

// The widget is registered in group(kind) before addRow runs, because addRow does nothing for a
// group that has no grid yet. Each group therefore starts with one row.
QWidget *QConnectDialog::createRowGroup(RowKind kind, const char *objectName)
{
    auto *w = new QWidget();
    w->setObjectName(objectName);
    auto *g = new QGridLayout(w);
    if (kind == OptRows)
        g->setContentsMargins(0, 0, 0, 0);
    group(kind).widget = w;
    addRow(kind);
    return w;
}

// Returns the column of the hex base-address field; "0x" sits one column left of it and the row
// buttons start one column right. OptRows and J6280Rows fill columns 1–3, so their base is at 5.
// EthRows and Usb3Rows fill columns 1–2, so theirs is at 4. For example, an Ethernet row has its
// name at 0, "IP Address" at 1, the IP widget at 2, "0x" at 3, the base at 4 and its buttons from
// 5.
int QConnectDialog::baseColumn(RowKind kind) const
{
    return kind == OptRows || kind == J6280Rows ? 5 : 4;
}

// One argument-free add slot and one remove slot exist per RowKind. placeRowButtons indexes its
// tables by the kind's value, so the table order must follow RowKind's numbering.
void QConnectDialog::addNewVMEHVConnectionParametersWidget()
{
    addRow(OptRows);
}

void QConnectDialog::addNewVMEHVETHConnectionParametersWidget()
{
    addRow(EthRows);
}

void QConnectDialog::addNewVMEHVPIDConnectionParametersWidget()
{
    addRow(Usb3Rows);
}

void QConnectDialog::addNewVMEHVJ6280ConnectionParametersWidget()
{
    addRow(J6280Rows);
}

void QConnectDialog::removeLastVMEHVConnectionParametersWidget()
{
    removeLastRow(OptRows);
}

void QConnectDialog::removeLastVMEHVETHConnectionParametersWidget()
{
    removeLastRow(EthRows);
}

void QConnectDialog::removeLastVMEHVPIDConnectionParametersWidget()
{
    removeLastRow(Usb3Rows);
}

void QConnectDialog::removeLastVMEHVJ6280ConnectionParametersWidget()
{
    removeLastRow(J6280Rows);
}

// Places "-" only on rows after the first and "+" only while another row fits, starting one column
// past the base field. For example, an OptRows row 2 gets "-" at column 6 and "+" at column 7.
void QConnectDialog::placeRowButtons(RowKind kind, int row)
{
    RowGroup &grp = group(kind);
    auto *g = qobject_cast<QGridLayout *>(grp.widget->layout());
    int column = baseColumn(kind) + 1;
    // These are static tables of member-function pointers, indexed by RowKind.
    static void (QConnectDialog::*const addSlots[4])() = {
        &QConnectDialog::addNewVMEHVConnectionParametersWidget,
        &QConnectDialog::addNewVMEHVETHConnectionParametersWidget,
        &QConnectDialog::addNewVMEHVPIDConnectionParametersWidget,
        &QConnectDialog::addNewVMEHVJ6280ConnectionParametersWidget};
    static void (QConnectDialog::*const removeSlots[4])() = {
        &QConnectDialog::removeLastVMEHVConnectionParametersWidget,
        &QConnectDialog::removeLastVMEHVETHConnectionParametersWidget,
        &QConnectDialog::removeLastVMEHVPIDConnectionParametersWidget,
        &QConnectDialog::removeLastVMEHVJ6280ConnectionParametersWidget};
    if (row > 0) {
        QPushButton *minus = rowButton(grp.widget, "-", "minus");
        // Queued: the slot deletes the very button whose click runs it.
        connect(minus, &QPushButton::clicked, this, removeSlots[kind], Qt::QueuedConnection);
        g->addWidget(minus, row, column++);
    }
    // As many rows as are remembered, and no more: a longer dialog would
    // reach past the screen, its buttons out of reach.
    if (row + 1 >= kMaxRememberedRows)
        return;
    QPushButton *plus = rowButton(grp.widget, "+", "plus");
    // Also queued, because addRow deletes the existing "+" button, which is the sender of this
    // very click.
    connect(plus, &QPushButton::clicked, this, addSlots[kind], Qt::QueuedConnection);
    g->addWidget(plus, row, column);
}

// Returns early when the group has no grid or already holds kMaxRememberedRows rows. Buttons only
// ever sit on the last row, so deleting the single "-" and "+" clears the old last row before the
// new row is built at index grp.count. findChild returns null when a button is absent, and
// deleting null does nothing.
void QConnectDialog::addRow(RowKind kind)
{
    RowGroup &grp = group(kind);
    auto *g = grp.widget ? qobject_cast<QGridLayout *>(grp.widget->layout()) : nullptr;
    if (!g || grp.count >= kMaxRememberedRows)
        return;
    delete grp.widget->findChild<QPushButton *>("minus");
    delete grp.widget->findChild<QPushButton *>("plus");
    QWidget *w = grp.widget;
    const int row = grp.count;
    const bool first = row == 0;

    QCustomLineEdit *name = newLineEdit(w, "Board name");
    g->addWidget(name, row, 0);
    QCustomLineEdit *base = newLineEdit(w);
    // The base-address text is limited to eight characters.
    base->setMaxLength(8);
    // Only the first row's base gets this name, so a findWidget lookup by "BaseAddress" reaches
    // the first row.
    if (first)
        base->setObjectName("BaseAddress");
    connect(base, &QLineEdit::textChanged, this, &QConnectDialog::checkFields);

    // The lambda captures w and first by reference, so it is only valid while addRow runs.
    auto pidField = [&] {
        QCustomLineEdit *pid = newLineEdit(w, "Device PID");
        // Every PID gets the first row's validator and check: each row is validated.
        pid->setValidator(new QIntValidator(0, 999999, pid));
        if (first)
            pid->setObjectName("PID");
        connect(pid, &QLineEdit::textChanged, this, &QConnectDialog::checkFields);
        return pid;
    };

    switch (kind) {
    case OptRows: {
        // The first OptRows row is the USB/optical link itself. Later rows are labelled as VME
        // boards and named "vmeRowLabel", so that selectConnectionParameterToShow can hide them
        // for BQ71XX.
        auto *label = new QLabel(first ? "USB / Optical Link Connection" : "VME Connection", w);
        if (!first)
            label->setObjectName("vmeRowLabel");
        g->addWidget(label, row, 1);
        QCustomSpinBox *link = newSpinBox(w, 9);
        link->setObjectName("opt1");
        QCustomSpinBox *node = newSpinBox(w, 8);
        node->setObjectName("opt2");
        connect(link, &QSpinBox::valueChanged, this, &QConnectDialog::checkFields);
        connect(node, &QSpinBox::valueChanged, this, &QConnectDialog::checkFields);
        g->addWidget(link, row, 2);
        g->addWidget(node, row, 3);
        grp.links.append(link);
        grp.nodes.append(node);
        // A new row follows the current connection type's node rule.
        if (ui->comboConnType->currentIndex() == 0)
            node->setEnabled(false);
        // BQ71XX rows show neither the board name nor the base address, and only the first row
        // keeps its label.
        if (ui->comboPSType->currentIndex() == PsBq71xx) {
            name->hide();
            base->hide();
            base->setEnabled(false);
            label->setVisible(first);
        }
        break;
    }
    case EthRows:
        // Ethernet and USB3 rows build their middle fields only on the first row. Later rows hold
        // just a name and a base.
        if (first) {
            g->addWidget(new QLabel("IP Address", w), row, 1);
            g->addWidget(createIpWidget(), row, 2);
        }
        break;
    case Usb3Rows:
        if (first) {
            g->addWidget(new QLabel("PID", w), row, 1);
            QCustomLineEdit *pid = pidField();
            g->addWidget(pid, row, 2);
            grp.pids.append(pid);
        }
        break;
    case J6280Rows: {
        g->addWidget(new QLabel("PID", w), row, 1);
        QCustomLineEdit *pid = pidField();
        g->addWidget(pid, row, 2);
        grp.pids.append(pid);
        QCustomSpinBox *node = newSpinBox(w, 9);
        node->setObjectName("opt1");
        g->addWidget(node, row, 3);
        grp.nodes.append(node);
        break;
    }
    }
    // The base field on later OptRows rows is fixed at its preferred size.
    if (kind == OptRows && !first)
        base->setFixedSize(base->sizeHint());
    g->addWidget(new QLabel("0x", w), row, baseColumn(kind) - 1);
    g->addWidget(base, row, baseColumn(kind));
    grp.names.append(name);
    grp.bases.append(base);
    ++grp.count;
    placeRowButtons(kind, row);
    // Under BQ71XX, every "+" and "-" in the OptRows group is hidden, including the ones just
    // placed.
    if (kind == OptRows && ui->comboPSType->currentIndex() == PsBq71xx) {
        for (auto *b : w->findChildren<QPushButton *>())
            b->hide();
    }
    checkFields();
}

// The first row has no "-" and is never removed. The last row's items are taken out column by
// column, deleting each widget with its layout item; empty cells are skipped. The parallel lists
// are then trimmed to match what the row held: names and bases always, plus links and nodes for
// OptRows, or PIDs and nodes for J6280Rows. Later Ethernet and USB3 rows hold no PID, so nothing
// else is trimmed for them. Afterwards count is at least 1, so the buttons go onto a valid row.
void QConnectDialog::removeLastRow(RowKind kind)
{
    RowGroup &grp = group(kind);
    auto *g = grp.widget ? qobject_cast<QGridLayout *>(grp.widget->layout()) : nullptr;
    if (!g || grp.count <= 1)
        return; // the first row has no "-" and stays
    const int row = grp.count - 1;
    for (int c = 0; c < g->columnCount(); ++c) {
        QLayoutItem *item = g->itemAtPosition(row, c);
        if (!item)
            continue;
        g->removeItem(item);
        delete item->widget();
        delete item;
    }
    auto dropLast = [](auto &list) {
        if (!list.isEmpty())
            list.removeLast();
    };
    dropLast(grp.names);
    dropLast(grp.bases);
    if (kind == OptRows) {
        dropLast(grp.links);
        dropLast(grp.nodes);
    } else if (kind == J6280Rows) {
        dropLast(grp.pids);
        dropLast(grp.nodes);
    }
    --grp.count;
    placeRowButtons(kind, grp.count - 1);
    checkFields();
}

// Toggles the username/password rows and the LBus row of the TCP group independently.
void QConnectDialog::setTcpRows(bool userRows, bool lbusRow)
{
    m_userLabel->setVisible(userRows);
    m_userEdit->setVisible(userRows);
    m_passwordLabel->setVisible(userRows);
    m_passwordEdit->setVisible(userRows);
    m_tcpLBusLabel->setVisible(lbusRow);
    m_tcpLBusCombo->setVisible(lbusRow);
}

// Does nothing while either combo has no selection. It clears the first four IP fields, which
// belong to the TCP group, and then picks one group from the power-supply and connection indexes.
// For example, PsNimDesktop with conn 0 shows TCP with the LBus row but no credentials, and with
// conn 1 it shows serial with LBus. A combination that matches no branch leaves visibility as it
// was.
void QConnectDialog::selectConnectionParameterToShow()
{
    const int ps = ui->comboPSType->currentIndex();
    const int conn = ui->comboConnType->currentIndex();
    if (ps < 0 || conn < 0)
        return;
    for (int i = 0; i < 4; ++i)
        m_ipFields.at(i)->clear();

    QWidget *shown = nullptr;
    if (ps == PsCrate || ps == PsP8080) {
        shown = m_tcpWidget;
        setTcpRows(true, false);
    } else if ((ps == PsNimDesktop || ps == PsBq71xxE || ps == PsTrix) && conn == 0) {
        shown = m_tcpWidget;
        setTcpRows(false, ps == PsNimDesktop);
    } else if ((ps == PsNimDesktop || ps == PsBq71xxE || ps == PsTrix) && conn == 1) {
        shown = m_serialWidget;
        const bool lbus = ps != PsBq71xxE;
        m_serialLBusLabel->setVisible(lbus);
        m_serialLBusCombo->setVisible(lbus);
        // PsTrix shows the LBus combo with no selection (index -1). PsBq71xxE hides the combo and
        // also clears it.
        if (ps != PsNimDesktop)
            m_serialLBusCombo->setCurrentIndex(-1);
    } else if ((ps == PsVmeHv || ps == PsBq71xx) && (conn == 0 || conn == 1)) {
        RowGroup &grp = group(OptRows);
        shown = grp.widget;
        const bool vme = ps == PsVmeHv;
        for (auto *e : grp.names)
            e->setVisible(vme);
        for (auto *e : grp.bases) {
            e->setVisible(vme);
            e->setEnabled(vme);
        }
        for (auto *b : grp.widget->findChildren<QPushButton *>())
            b->setVisible(vme);
        /* A unit's row is no VME board's. */
        for (auto *l : grp.widget->findChildren<QLabel *>("vmeRowLabel"))
            l->setVisible(vme);
        // Over TCP (conn 0) every node is reset to 0 and disabled. Over serial (conn 1) the nodes
        // become editable.
        for (auto *n : grp.nodes) {
            if (conn == 0)
                n->setValue(0);
            n->setEnabled(conn == 1);
        }
    } else if (ps == PsVmeHv && conn == 2) {
        shown = group(Usb3Rows).widget;
    } else if (ps == PsVmeHv && conn == 3) {
        shown = group(EthRows).widget;
    } else if (ps == PsVmeHv && conn == 4) {
        shown = group(J6280Rows).widget;
    } else if (ps == PsBq71xx && conn == 2) {
        shown = m_bqPidWidget;
    }
    // Only the chosen group stays visible; the other six are hidden.
    if (shown) {
        QWidget *all[] = {m_tcpWidget,           group(OptRows).widget,  m_serialWidget,
                          group(EthRows).widget, group(Usb3Rows).widget, group(J6280Rows).widget,
                          m_bqPidWidget};
        for (QWidget *w : all)
            w->setVisible(w == shown);
    }
    checkFields();
}

// Creates the panel once and adds it hidden to the dialog's layout. The end of a run or the
// panel's Close re-enables OK. A chosen address is written into the TCP fields.
void QConnectDialog::createDialogToAutodetectDevices()
{
    if (m_autodetect)
        return;
    m_autodetect = new QAutodetectDialog(this);
    ui->verticalLayout->addWidget(m_autodetect);
    m_autodetect->hide();
    connect(m_autodetect, &QAutodetectDialog::runStateChanged, this, &QConnectDialog::checkFields);
    connect(m_autodetect, &QAutodetectDialog::detectionStopped, this, [this] { enableOkButton(true); });
    connect(m_autodetect, &QAutodetectDialog::panelClosed, this, [this] {
        enableOkButton(true);
        ui->autodetectButton->setText("Autodetect");
    });
    connect(m_autodetect, &QAutodetectDialog::addressChosen, this, &QConnectDialog::setIpValueInFields);
}

// The null check lets this run before the panel exists. The button text is reset either way.
void QConnectDialog::closeAutodetectDialog()
{
    if (m_autodetect) {
        m_autodetect->stopDetecting();
        m_autodetect->hide();
        m_autodetect->clearTableWidgetRows();
    }
    ui->autodetectButton->setText("Autodetect");
}

// startButtonClicked runs the discovery synchronously, and m_discoveryDepth marks that a run is
// under way. While it runs, the button reads "Stop", and pressing it re-enters here with the depth
// above zero. m_autodetect is used unchecked, so createDialogToAutodetectDevices must already have
// run.
void QConnectDialog::showAutodetectDialog()
{
    if (m_discoveryDepth > 0) {
        // "Stop" pressed: this call runs nested inside the running discovery,
        // which ends at its next step. No second run starts from in here.
        ui->okButton->setEnabled(true);
        if (m_autodetect->isRunning())
            m_autodetect->startButtonClicked();
        ui->autodetectButton->setText("Autodetect");
        checkFields();
        return;
    }
    ui->autodetectButton->setText("Stop");
    m_autodetect->show();
    /* The list grows the dialog where it stands: it is kept whole on its
     * screen, progress bar and Close included. */
    if (layout())
        layout()->activate();
    KORUHVFitOnScreen(this);
    ui->okButton->setEnabled(false);
    // If the dialog is deleted during the nested run, no member may be touched afterwards.
    // QPointer detects that case, and the function returns at once.
    QPointer<QConnectDialog> self(this);
    ++m_discoveryDepth;
    m_autodetect->startButtonClicked();
    if (!self)
        return; // deleted from outside during the run
    --m_discoveryDepth;
    ui->autodetectButton->setText("Autodetect");
    checkFields();
    // Closes requested during the run were only recorded in these flags. Close wins over OK: when
    // both are set, the dialog is rejected.
    if (m_closeAfterDiscovery || m_acceptAfterDiscovery) {
        // Cancel, Escape, the close button or OK came during the run.
        const bool accepted = m_acceptAfterDiscovery && !m_closeAfterDiscovery;
        m_closeAfterDiscovery = m_acceptAfterDiscovery = false;
        if (accepted)
            QDialog::accept();
        else
            QDialog::reject();
    }
}

// An empty text is ignored. Otherwise the dialog switches to PsCrate, rebuilds the connection
// types and selects the first one. The fields are filled only when the text splits at its dots
// into exactly four parts, one per TCP octet field (indexes 0–3). A text with any other count of
// dots fills none of them.
void QConnectDialog::setIpValueInFields(QString address)
{
    if (address.isEmpty())
        return;
    const QStringList parts = address.split('.');
    ui->comboPSType->setCurrentIndex(PsCrate);
    setConnTypeItems();
    ui->comboConnType->setCurrentIndex(0);
    if (parts.size() == 4) {
        for (int i = 0; i < 4; ++i)
            m_ipFields.at(i)->setText(parts.at(i));
    }
    checkFields();
}
