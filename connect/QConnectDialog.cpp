/*
 * Builds the "Connect to System" dialog. The supply type chooses the list of connection types, and
 * the connection type chooses which parameter groups are shown. currentFields copies the widgets
 * into a ConnectFields value, and that value drives the OK rule, the composed requests and the
 * stored settings. On opening, the last choices are restored from settings. On OK, accept refuses
 * a bad serial port; otherwise the accepted signal first closes (and so deletes) the dialog and
 * then runs connectToAddress, which posts the requests to the event loop. An autodetect run is
 * nested inside this dialog's slots, so accept and reject wait for it to end before closing.
 */
#include "QConnectDialog.h"

#include "KORUHVScreenFit.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include "AppGlobals.h"
#include "ConnectionSettings.h"
#include "KORUHVSerialPortName.h"
#include "QAutodetectDialog.h"
#include "QCustomComboBox.h"
#include "QCustomLineEdit.h"
#include "QCustomSpinBox.h"

using namespace koruconnect;

namespace {

// The supply combo's current index is used as the supply type throughout and compared with
// PsCrate, PsBoxes and the other constants, so this order must match those values.
const char *const kSupplyTypes[] = {"HX4400 / HX5500", "VME HV",  "NIM / DESKTOP HV",   "BQ71XX HV",
                                    "BQ71XXE HV",      "TRIX HV", "POWER SUPPLY BOXES", "P8080"};

/* Connection types offered per supply type (none for the local service). */
QStringList connectionTypes(int psType)
{
    // The list order defines the connection-type index that applyRemembered branches on. For VME
    // HV, 0 is USB, 1 is PCI OPTICAL LINK, 2 is USB3, 3 is ETHERNET and 4 is J6280.
    switch (psType) {
    case PsCrate:
    case PsP8080:
        return {"TCP/IP"};
    case PsVmeHv:
        return {"USB", "PCI OPTICAL LINK", "USB3", "ETHERNET", "J6280"};
    case PsNimDesktop:
    case PsBq71xxE:
    case PsTrix:
        return {"TCP/IP", "VCP USB"};
    case PsBq71xx:
        return {"USB", "PCI OPTICAL LINK", "J6280"};
    default:
        return {};
    }
}

/* A message that wraps in the dialog's width, however long the name it
 * quotes: a very long name is cut (its length said), and a long run
 * without spaces may break anywhere (a zero-width space every 32
 * characters), so that the dialog keeps its size and stays on screen. */
QString wrappableMessage(QString message, const QString &name)
{
    // For example, a 200-character name is replaced by its first 120 characters followed by "...
    // (200 characters)".
    constexpr int longestName = 120;
    if (name.size() > longestName)
        message.replace(name,
                        name.left(longestName) + QStringLiteral("... (%1 characters)").arg(name.size()));
    // A run of more than 48 non-space characters gets a zero-width space after each 32-character
    // piece except the last. A 70-character run becomes 32+32+6 with two break points, while a
    // 40-character run is copied whole.
    constexpr int longestRun = 48, piece = 32;
    QString out;
    // Each pass copies one run of non-space characters, then the single whitespace character that
    // ends it. Consecutive spaces give empty runs, so each space is still kept.
    for (int i = 0; i < message.size();) {
        int end = i;
        while (end < message.size() && !message[end].isSpace())
            ++end;
        /* Only a long run: short names stay whole. */
        for (int at = i; at < end; at += piece) {
            out += message.mid(at, qMin(piece, end - at));
            if (end - i > longestRun && at + piece < end)
                out += QChar(0x200B);
        }
        if (end < message.size())
            out += message[end];
        i = end + 1;
    }
    return out;
}

} // namespace

void Ui_QConnectDialog::setupUi(QDialog *dialog)
{
    dialog->setObjectName("QConnectDialog");
    dialog->resize(400, 280);
    dialog->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(20);

    // Each call makes one labelled row layout and appends it to the dialog's column; the caller
    // then adds the row's field to it.
    auto row = [&](QHBoxLayout *&layout, const char *name, QLabel *&lbl, const char *labelName) {
        layout = new QHBoxLayout();
        layout->setObjectName(name);
        layout->setSpacing(30);
        lbl = new QLabel(dialog);
        lbl->setObjectName(labelName);
        layout->addWidget(lbl);
        verticalLayout->addLayout(layout);
    };
    row(horizontalLayout, "horizontalLayout", label, "label");
    editCustName = new QLineEdit(dialog);
    editCustName->setObjectName("editCustName");
    horizontalLayout->addWidget(editCustName);
    row(horizontalLayout_2, "horizontalLayout_2", label_2, "label_2");
    comboPSType = new QComboBox(dialog);
    comboPSType->setObjectName("comboPSType");
    for (const char *t : kSupplyTypes)
        comboPSType->addItem(t);
    horizontalLayout_2->addWidget(comboPSType);
    row(horizontalLayout_3, "horizontalLayout_3", label_3, "label_3");
    comboConnType = new QComboBox(dialog);
    comboConnType->setObjectName("comboConnType");
    horizontalLayout_3->addWidget(comboConnType);

    connParamsGB = new QGroupBox(dialog);
    connParamsGB->setObjectName("connParamsGB");
    connParamsGB->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout->addWidget(connParamsGB);

    l_warning = new QLabel(dialog);
    l_warning->setObjectName("l_warning");
    QPalette palette = l_warning->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    l_warning->setPalette(palette);
    l_warning->setStyleSheet("color: rgb(255, 0, 0);");
    verticalLayout->addWidget(l_warning);

    okButtonLayout = new QHBoxLayout();
    okButtonLayout->setObjectName("okButtonLayout");
    okButtonLayout->setSpacing(4);
    autodetectButton = new QPushButton(dialog);
    autodetectButton->setObjectName("autodetectButton");
    okButtonLayout->addWidget(autodetectButton);
    horizontalSpacer = new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum);
    okButtonLayout->addItem(horizontalSpacer);
    cancelButton = new QPushButton(dialog);
    cancelButton->setObjectName("cancelButton");
    // Cancel is kept from being the default, so Return never triggers it; OK is the default
    // button.
    cancelButton->setAutoDefault(false);
    cancelButton->setDefault(false);
    okButtonLayout->addWidget(cancelButton);
    okButton = new QPushButton(dialog);
    okButton->setObjectName("okButton");
    okButton->setDefault(true);
    okButtonLayout->addWidget(okButton);
    verticalLayout->addLayout(okButtonLayout);

    retranslateUi(dialog);
    QObject::connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(okButton, &QPushButton::clicked, dialog, &QDialog::accept);
    // This connection is made before the constructor connects accepted to connectToAddress, so
    // close runs first. With WA_DeleteOnClose set, that close schedules the dialog's deletion.
    QObject::connect(dialog, &QDialog::accepted, dialog, &QWidget::close);
    // This tab order covers only the fixed widgets; the constructor replaces it with a chain that
    // includes the parameter fields.
    QWidget::setTabOrder(cancelButton, okButton);
    QWidget::setTabOrder(okButton, editCustName);
    QWidget::setTabOrder(editCustName, comboPSType);
    QWidget::setTabOrder(comboPSType, comboConnType);
}

void Ui_QConnectDialog::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle("Connect to System");
    label->setText("Power Supply Name");
    label_2->setText("Power Supply Type");
    label_3->setText("Connection Type");
    editCustName->setAccessibleName(label->text());
    comboPSType->setAccessibleName(label_2->text());
    comboConnType->setAccessibleName(label_3->text());
    connParamsGB->setTitle("Connection Parameters");
    l_warning->setText("WARNING: Credential are encrypted. Remote firmware >= 0.10 is required. ");
    autodetectButton->setText("Autodetect");
    cancelButton->setText("Cancel");
    okButton->setText("OK");
}

QConnectDialog::QConnectDialog(QWidget *parent, int yOffset, QWidget *mainWindow)
    : QDialog(parent), ui(new Ui_QConnectDialog), m_mainWindow(mainWindow)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(":/Resources/buttons/connect-icon.png"));
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    createConnectionParametersGroupWidgets();
    // Set only after every parameter group exists; before this, checkFields only disables OK.
    m_groupsBuilt = true;
    /* Tab goes down the dialog as it reads: the name and types, the
     * connection's parameters (only the shown ones take it), then the
     * buttons. */
    QList<QWidget *> order{ui->editCustName, ui->comboPSType, ui->comboConnType};
    // Only widgets that take tab focus and belong to this window are kept. The inner editors of
    // spin boxes and combos are skipped, because their parent widget already takes the focus.
    const QList<QWidget *> params = ui->connParamsGB->findChildren<QWidget *>();
    for (QWidget *w : params) {
        QWidget *up = w->parentWidget();
        if ((w->focusPolicy() & Qt::TabFocus) && w->window() == this &&
            !qobject_cast<QAbstractSpinBox *>(up) && !qobject_cast<QComboBox *>(up))
            order.append(w);
    }
    order << ui->autodetectButton << ui->cancelButton << ui->okButton;
    // Chaining each neighbouring pair gives Tab the list's order from the name field down to OK.
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    createDialogToAutodetectDevices();

    connect(ui->autodetectButton, &QPushButton::clicked, this, &QConnectDialog::showAutodetectDialog);
    connect(ui->editCustName, &QLineEdit::textChanged, this, &QConnectDialog::setCustomName);
    connect(ui->comboPSType, &QComboBox::currentIndexChanged, this, &QConnectDialog::setConnTypeItems);
    connect(ui->comboConnType, &QComboBox::currentIndexChanged, this,
            &QConnectDialog::selectConnectionParameterToShow);
    ui->autodetectButton->hide();

    // This runs after the close connected in setupUi, which is why connectToAddress must not touch
    // the dialog after it returns.
    connect(this, &QDialog::accepted, this, &QConnectDialog::connectToAddress);
    ui->okButton->setEnabled(false);
    // Fills the connection types for the default supply type first. restoreLastValues then
    // switches to the saved type and fills in its values, and checkFields decides OK from the
    // result.
    setConnTypeItems();
    ui->cancelButton->setFocus();
    restoreLastValues();
    checkFields();
    adjustSize();

    /* Centred over the views, whole on their screen (the views' own
     * position already holds the tool bar's height). */
    Q_UNUSED(yOffset);
    if (parent)
        KORUHVFitOnScreen(this, parent);
}

QConnectDialog::~QConnectDialog()
{
    delete ui;
}

void QConnectDialog::enableOkButton(bool enable)
{
    ui->okButton->setEnabled(enable);
}

void QConnectDialog::setCustomName()
{
    m_customName = ui->editCustName->text();
}

// Judged only by the autodetect button's text.
bool QConnectDialog::discoveryRunning() const
{
    return ui->autodetectButton->text() == "Stop";
}

void QConnectDialog::setConnTypeItems()
{
    const int psType = ui->comboPSType->currentIndex();
    ui->comboConnType->clear();
    ui->comboConnType->show();
    ui->connParamsGB->show();
    ui->label_3->setText("Connection Type");
    // The local service has no connection type or parameters, so OK is enabled at once and
    // checkFields is not called.
    if (psType == PsBoxes) {
        ui->comboConnType->hide();
        ui->connParamsGB->hide();
        ui->autodetectButton->hide();
        ui->l_warning->hide();
        ui->label_3->setText("Connection Type:\t          LOCAL SERVICE ");
        closeAutodetectDialog();
        ui->okButton->setEnabled(true);
        return;
    }
    // The first item fires currentIndexChanged, which shows its groups.
    ui->comboConnType->addItems(connectionTypes(psType));
    if (psType == PsCrate || psType == PsP8080) {
        ui->l_warning->setText(
            /* The crate's login carries the password as it is typed; only the
             * rack's login is encrypted. */
            psType == PsCrate
                ? "WARNING: Credentials are sent in clear text. Remote firmware >= 2.2.0 is required. "
                : "WARNING: Credential are encrypted. Remote firmware >= 1.10 is required. ");
        ui->l_warning->show();
        // Of the two TCP-only types, only the crate offers autodetect.
        ui->autodetectButton->setVisible(psType == PsCrate);
    } else {
        ui->autodetectButton->hide();
        ui->l_warning->hide();
        closeAutodetectDialog();
    }
    // Passing false loads the stored values for the indices now shown, not for the last saved
    // choice.
    restoreConnectionParameters(false);
    checkFields();
}

ConnectFields QConnectDialog::currentFields() const
{
    ConnectFields f;
    f.psType = ui->comboPSType->currentIndex();
    f.connType = ui->comboConnType->currentIndex();
    f.discoveryRunning = discoveryRunning();
    f.name = m_customName;
    f.user = m_userEdit->text();
    f.password = m_passwordEdit->text();
    // Indices 0..3 hold the TCP/IP octets and 4..7 the Ethernet octets, giving four strings each.
    for (int i = 0; i < 4; ++i) {
        f.tcpOctets.append(m_ipFields.at(i)->text());
        f.ethOctets.append(m_ipFields.at(4 + i)->text());
    }
    f.tcpLBusIndex = m_tcpLBusCombo->currentIndex();
    f.tcpLBusText = m_tcpLBusCombo->currentText();
    f.serial.port = m_portEdit->text();
    f.serial.baudText = m_baudCombo->currentText();
    f.serial.dataText = m_dataCombo->currentText();
    f.serial.stopIndex = m_stopCombo->currentIndex();
    f.serial.parityIndex = m_parityCombo->currentIndex();
    f.serial.lbusIndex = m_serialLBusCombo->currentIndex();

    // Rows: as many as the shortest list the combination reads.
    auto rowsOf = [](const RowGroup &g, bool links, bool nodes, bool pids) {
        // For example, 3 names, 3 bases and 2 links for an optical group give 2 rows, so a partly
        // built row is never read.
        qsizetype n = qMin(g.names.size(), g.bases.size());
        if (links)
            n = qMin(n, g.links.size());
        if (nodes)
            n = qMin(n, g.nodes.size());
        if (pids)
            n = qMin(n, g.pids.size());
        QList<BoardRow> rows;
        for (qsizetype i = 0; i < n; ++i) {
            BoardRow r;
            r.boardName = g.names.at(i)->text();
            r.baseAddress = g.bases.at(i)->text();
            if (links)
                r.link = g.links.at(i)->text();
            if (nodes)
                r.node = g.nodes.at(i)->text();
            if (pids)
                r.pid = g.pids.at(i)->text();
            rows.append(r);
        }
        return rows;
    };
    // Optical rows read link and node numbers, Ethernet and USB3 rows read only name and base, and
    // J6280 rows read node and PID.
    f.optRows = rowsOf(group(OptRows), true, true, false);
    f.ethRows = rowsOf(group(EthRows), false, false, false);
    f.usb3Rows = rowsOf(group(Usb3Rows), false, false, false);
    // USB3 has a single PID field, which is copied onto the first row only.
    if (!f.usb3Rows.isEmpty() && !group(Usb3Rows).pids.isEmpty())
        f.usb3Rows.first().pid = group(Usb3Rows).pids.first()->text();
    f.j6280Rows = rowsOf(group(J6280Rows), false, true, true);
    f.bqPid = m_bqPid->text();
    return f;
}

void QConnectDialog::checkFields()
{
    ui->okButton->setEnabled(false);
    if (!m_groupsBuilt)
        return; // rows built during construction call in early
    ui->okButton->setEnabled(okEnabled(currentFields()));
}

void QConnectDialog::keyPressEvent(QKeyEvent *event)
{
    // Return or Enter accepts only while OK is enabled and no autodetect run is going on. The key
    // is consumed in every case, so QDialog never handles it a second time.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Sent here once; the standard default-button handling would send again.
        if (ui->okButton->isEnabled() && !discoveryRunning() && m_discoveryDepth == 0)
            accept();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void QConnectDialog::accept()
{
    // OK can be enabled while a run is ending (the panel's stop enables it):
    // closing now would delete the dialog under the run's loop.
    if (m_discoveryDepth > 0) {
        m_acceptAfterDiscovery = true;
        m_autodetect->stopDetecting();
        return;
    }
    // A port that leads to no terminal is refused here, before anything is
    // remembered or opened; the dialog stays open with the reason.
    for (const ConnectionRequest &r : composeRequests(currentFields())) {
        if (r.linkType != KORUHVSerialPortName::SerialLinkType)
            continue;
        const QString why = KORUHVSerialPortName::refusal(m_portEdit->text());
        if (!why.isEmpty()) {
            // The refusal may quote a port text of any length, so it is wrapped to keep the
            // dialog's fixed size on screen.
            m_portRefusal->setText(wrappableMessage(why, m_portEdit->text()));
            m_portRefusal->show();
            m_portEdit->setFocus();
            return;
        }
    }
    QDialog::accept();
}

void QConnectDialog::reject()
{
    // A discovery runs nested in this dialog's slots: stop it and close once
    // its loop has returned, never from inside it.
    if (m_discoveryDepth > 0) {
        // The close is deferred until the discovery loop has returned.
        m_closeAfterDiscovery = true;
        m_autodetect->stopDetecting();
        return;
    }
    QDialog::reject();
}

void QConnectDialog::connectToAddress()
{
    // m_requestsSent makes a second accepted signal do nothing. Without a main window nothing is
    // sent, and the flag stays false.
    if (m_requestsSent)
        return;
    if (!getMainWindow())
        return;
    m_requestsSent = true;

    // Everything is composed here, before any request: the dialog is already
    // closed and marked for deletion, and each request processes events, in
    // which the deletion may happen. The requests therefore run from the
    // event loop right after this click, on copies, and never touch the dialog.
    const ConnectFields fields = currentFields();
    const QList<ConnectionRequest> requests = composeRequests(fields);
    // SaveCurrentParameters reads the fields again but keeps the types composed here.
    SaveCurrentParameters(fields.psType, fields.connType);
    // Fields and requests are captured by value, and the lambda's context is qApp rather than the
    // dialog, so it still runs after the dialog has been deleted.
    QTimer::singleShot(0, qApp, [fields, requests] { sendConnectionRequests(fields, requests); });
}

// The main window is fetched again before each request, because a callback may process events. If
// it is gone, the remaining requests and the save of the last choices are skipped.
void sendConnectionRequests(const ConnectFields &fields, const QList<ConnectionRequest> &requests)
{
    for (const ConnectionRequest &r : requests) {
        MainWindowServices *window = getMainWindow();
        if (!window)
            return;
        window->connectDialogCallback(r.sysType, r.linkType, r.initParam, r.name, r.userOrBoard, r.password);
    }
    std::unique_ptr<QSettings> settings = openConnectionSettings();
    saveLastChoices(*settings, fields);
}

// The settings get the current widget values under the given types, not the types the combos show.
void QConnectDialog::SaveCurrentParameters(int psType, int connType)
{
    ConnectFields fields = currentFields();
    fields.psType = psType;
    fields.connType = connType;
    std::unique_ptr<QSettings> settings = openConnectionSettings(this);
    saveCurrentParameters(*settings, fields);
}

void QConnectDialog::restoreLastValues()
{
    std::unique_ptr<QSettings> settings = openConnectionSettings(this);
    // A missing key reads as an empty name and supply type 0, so a first start shows the first
    // supply type.
    m_customName = settings->value("lastCustName").toString();
    ui->editCustName->setText(m_customName);
    ui->comboPSType->setCurrentIndex(settings->value("lastPSType").toInt());
    // The store is closed before setConnTypeItems, which opens its own through
    // restoreConnectionParameters.
    settings.reset();
    setConnTypeItems();
    restoreConnectionParameters(true);
}

void QConnectDialog::restoreConnectionParameters(bool fromLast)
{
    std::unique_ptr<QSettings> settings = openConnectionSettings(this);
    int psType = ui->comboPSType->currentIndex();
    int connType = ui->comboConnType->currentIndex();
    if (fromLast) {
        psType = settings->value("lastPSType").toInt();
        connType = settings->value("lastConnType").toInt();
        // A stored index outside the current list falls back to 0; for example, a saved 7 with two
        // connection types selects the first.
        ui->comboConnType->setCurrentIndex(connType >= 0 && connType < ui->comboConnType->count() ? connType
                                                                                                  : 0);
    }
    applyRemembered(loadParameters(*settings, psType, connType));
}

void QConnectDialog::applyRemembered(const ConnectFields &r)
{
    // first is 0 for the TCP/IP octets and 4 for the Ethernet ones. At most four parts are used,
    // and fields with no part keep their text.
    auto octets = [this](const QStringList &parts, int first) {
        for (int i = 0; i < parts.size() && i < 4; ++i)
            m_ipFields.at(first + i)->setText(parts.at(i));
    };
    switch (r.psType) {
    case PsCrate:
    case PsP8080:
        octets(r.tcpOctets, 0);
        // The user name is restored only when the remembered type is the one being shown.
        if (ui->comboPSType->currentIndex() == r.psType)
            m_userEdit->setText(r.user);
        break;
    case PsVmeHv:
        // The connection types follow connectionTypes: 0 and 1 are USB and PCI OPTICAL LINK rows,
        // 2 is USB3, 3 is ETHERNET and 4 is J6280.
        if (r.connType == 0 || r.connType == 1) {
            applyRows(r.optRows);
        } else if (r.connType == 2 && !r.usb3Rows.isEmpty()) {
            group(Usb3Rows).pids.first()->setText(r.usb3Rows.first().pid);
            group(Usb3Rows).bases.first()->setText(r.usb3Rows.first().baseAddress);
        } else if (r.connType == 3 && !r.ethRows.isEmpty()) {
            octets(r.ethOctets, 4);
            group(EthRows).bases.first()->setText(r.ethRows.first().baseAddress);
        } else if (r.connType == 4 && !r.j6280Rows.isEmpty()) {
            group(J6280Rows).pids.first()->setText(r.j6280Rows.first().pid);
            group(J6280Rows).nodes.first()->setValue(r.j6280Rows.first().node.toInt());
            group(J6280Rows).bases.first()->setText(r.j6280Rows.first().baseAddress);
        }
        break;
    case PsNimDesktop:
        if (r.connType == 0) {
            octets(r.tcpOctets, 0);
            m_tcpLBusCombo->setCurrentIndex(r.tcpLBusIndex);
        } else if (r.connType == 1) {
            applySerial(r.serial);
        }
        break;
    case PsBq71xx:
        if (r.connType == 0 || r.connType == 1)
            applyRows(r.optRows);
        else if (r.connType == 2)
            m_bqPid->setText(r.bqPid);
        break;
    case PsBq71xxE:
    case PsTrix:
        if (r.connType == 0)
            octets(r.tcpOctets, 0);
        else if (r.connType == 1)
            applySerial(r.serial);
        break;
    default:
        break;
    }
}

void QConnectDialog::applyRows(const QList<BoardRow> &rows)
{
    // Rows are only added by a restore, never removed.
    for (int i = 0; i < rows.size(); ++i) {
        // The optical group grows one row at a time until it holds every remembered row.
        if (i >= group(OptRows).count)
            addNewVMEHVConnectionParametersWidget();
        RowGroup &g = group(OptRows);
        // If adding did not raise the count, the remaining rows are dropped instead of being
        // indexed past the lists.
        if (i >= g.count)
            break;
        g.names.at(i)->setText(rows.at(i).boardName);
        g.links.at(i)->setValue(rows.at(i).link.toInt());
        g.nodes.at(i)->setValue(rows.at(i).node.toInt());
        g.bases.at(i)->setText(rows.at(i).baseAddress);
    }
}

void QConnectDialog::applySerial(const SerialFields &s)
{
    m_portEdit->setText(s.port);
    // Selects the first item whose text parses as the number; for example, baud 9600 selects the
    // item "9600". If no item matches, the selection stays as it was.
    auto selectNumber = [](QComboBox *combo, int value) {
        for (int i = 0; i < combo->count(); ++i) {
            bool ok = false;
            if (combo->itemText(i).toInt(&ok) == value && ok) {
                combo->setCurrentIndex(i);
                return;
            }
        }
    };
    selectNumber(m_baudCombo, s.baud());
    selectNumber(m_dataCombo, s.dataBits());
    m_stopCombo->setCurrentIndex(s.stopIndex);
    m_parityCombo->setCurrentIndex(s.parityIndex);
    m_serialLBusCombo->setCurrentIndex(s.lbusIndex);
}
