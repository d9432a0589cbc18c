/*
 * Lists the devices found by a network search in a five-column table, with a progress bar and help
 * and close buttons. startButtonClicked either starts a run or asks the running one to stop, and
 * m_stop is the shared flag for both. While stopped, it clears the table and calls detectDevices,
 * which hands m_discovery.run two callbacks: one pumps events and says whether to go on, the other
 * appends a row per device. The stop, close and double-click slots and the destructor all set
 * m_stop, so the next step call ends the run. Because events are processed during the run, a
 * QPointer guards against the dialog being deleted inside it.
 */
#include "QAutodetectDialog.h"
#include "KORUHVBoxOver.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

using koruconnect::DiscoveredDevice;

// The table is read-only and selects whole single rows. The progress bar is created here but left
// out of the layout, and the constructor inserts it into the button row.
void Ui_QAutodetectDialog::setupUi(QWidget *form)
{
    form->setObjectName("QAutodetectDialog");
    form->resize(461, 300);
    verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 9, 0, 9);
    tableWidget = new QTableWidget(form);
    tableWidget->setObjectName("tableWidget");
    tableWidget->setColumnCount(5);
    tableWidget->setStyleSheet(
        "QTableWidget::item:selected { background-color: #bfff27; color: #383838; border: none; }"
        "QHeaderView::section:checked { color: #bfff27; }");
    tableWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget->setCornerButtonEnabled(false);
    verticalLayout->addWidget(tableWidget);
    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName("hboxLayout");
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    progressBar = new QProgressBar(form);
    progressBar->setObjectName("progressBar");
    // A range of 0..0 turns the bar into a busy indicator. Each end of a run switches it to 0..100
    // at 100, which shows a full bar.
    progressBar->setRange(0, 0);
    progressBar->setValue(-1);
    progressBar->setTextVisible(false);
    progressBar->setFormat(QString());
    helpButton = new QPushButton(form);
    helpButton->setObjectName("helpButton");
    helpButton->setIcon(QIcon(":/Resources/buttons/help.png"));
    helpButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    closeButton = new QPushButton(form);
    closeButton->setObjectName("closeButton");
    closeButton->setDefault(true);
    hboxLayout->addWidget(helpButton);
    hboxLayout->addWidget(closeButton);
    verticalLayout->addLayout(hboxLayout);
    retranslateUi(form);
}

void Ui_QAutodetectDialog::retranslateUi(QWidget *form)
{
    form->setWindowTitle(QString());
    // The header order has to match the cells that addRow builds, with the address in column 1,
    // which is the column setIpField reads.
    tableWidget->setHorizontalHeaderLabels({"Model", "IP Address", "S/N", "Fw rel", "Tarmin"});
    helpButton->setText(QString());
    closeButton->setText("Close");
}

QAutodetectDialog::QAutodetectDialog(QWidget *parent) : QWidget(parent), ui(new Ui_QAutodetectDialog)
{
    ui->setupUi(this);
    // Inserting at position 0 with stretch 3 puts the bar to the left of the help and close
    // buttons, and it takes most of the row's width.
    ui->hboxLayout->insertWidget(0, ui->progressBar, 3);
    // The fixed widths add up to 310 pixels, and the Fixed resize modes below stop the user from
    // changing them.
    const int widths[5] = {80, 100, 36, 47, 47};
    for (int c = 0; c < 5; ++c)
        ui->tableWidget->setColumnWidth(c, widths[c]);
    ui->tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->tableWidget->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    connect(ui->closeButton, &QPushButton::clicked, this, &QAutodetectDialog::closeButtonClicked);
    connect(ui->tableWidget, &QTableWidget::itemDoubleClicked, this, &QAutodetectDialog::setIpField);
    connect(ui->helpButton, &QPushButton::clicked, this, &QAutodetectDialog::showHelpMessageBox);
}

QAutodetectDialog::~QAutodetectDialog()
{
    // If a step callback still runs while the dialog is being destroyed, it sees m_stop set here
    // and returns false.
    m_stop = true;
    delete ui;
}

QTableWidget *QAutodetectDialog::table() const
{
    return ui->tableWidget;
}

// The button toggles the run. When m_stop is true no run is under way, so a new one starts;
// otherwise only the flag is set and the nested run ends at its next step. In both cases
// runStateChanged is emitted.
void QAutodetectDialog::startButtonClicked()
{
    if (m_stop) {
        clearTableWidgetRows();
        ui->progressBar->setRange(0, 0);
        ui->progressBar->setValue(0);
        m_stop = false;
        // detectDevices processes events, so the dialog may be deleted during the run; when the
        // pointer comes back null, no member is touched.
        QPointer<QAutodetectDialog> self(this);
        const int rc = detectDevices();
        if (!self)
            return;
        // Only -3 (the search could not be sent, with the reason from sendFailure) and -2 (the
        // sockets did not open) are reported. Any other result is treated as a finished run.
        if (rc == -2 || rc == -3) {
            const QString why =
                rc == -3 ? QStringLiteral("The search could not be sent: %1.\nNo crate was asked.")
                               .arg(m_discovery.sendFailure())
                         : QStringLiteral("The search could not be started: its network sockets could not "
                                          "be opened.\nNo crate was asked.");
            // The idle state is set and announced before the message box opens, so listeners see a
            // stopped run while the box waits.
            m_stop = true;
            ui->progressBar->setRange(0, 100);
            ui->progressBar->setValue(100);
            emit runStateChanged();
            KORUHVMessageOver(this, QMessageBox::Warning, why, QMessageBox::Ok, QMessageBox::NoButton,
                              QStringLiteral("autodetectNotSentBox"));
            return;
        }
        ui->progressBar->setRange(0, 100);
        ui->progressBar->setValue(100);
        m_stop = true;
    } else {
        // Stopping only sets the flag here. The outer call that started the run still returns
        // through the first branch, so the bar is set and runStateChanged is emitted a second
        // time.
        m_stop = true;
        ui->progressBar->setRange(0, 100);
        ui->progressBar->setValue(100);
    }
    emit runStateChanged();
}

int QAutodetectDialog::detectDevices()
{
    QPointer<QAutodetectDialog> self(this);
    // The step callback processes pending events, then returns true only while the dialog exists
    // and no stop was asked for.
    auto step = [self] {
        QCoreApplication::processEvents();
        return self && !self->m_stop;
    };
    // Rows are added only while the dialog still exists.
    auto found = [self](const DiscoveredDevice &device) {
        if (self)
            self->addRow(device);
    };
    return m_discovery.run(step, found);
}

void QAutodetectDialog::addRow(const DiscoveredDevice &device)
{
    const int row = ui->tableWidget->rowCount();
    ui->tableWidget->insertRow(row);
    // QList::value returns an empty string for a missing index, so a short field list leaves blank
    // cells. For example, fields {"A","B"} give Model "A", S/N "B" and empty Fw rel and Tarmin
    // cells.
    const QString cells[5] = {device.fields.value(0), device.address, device.fields.value(1),
                              device.fields.value(2), device.fields.value(3)};
    for (int c = 0; c < 5; ++c)
        ui->tableWidget->setItem(row, c, new QTableWidgetItem(cells[c]));
}

int QAutodetectDialog::insertDeviceInList(QString text)
{
    return m_discovery.insertDeviceInList(text);
}

void QAutodetectDialog::clearTableWidgetRows()
{
    // setRowCount(0) removes the rows, and events are processed so the emptied table is drawn
    // before m_discovery's known list is cleared.
    ui->tableWidget->setRowCount(0);
    ui->tableWidget->clearContents();
    QCoreApplication::processEvents();
    m_discovery.clearKnown();
    QThread::usleep(500);
}

// Only the flag is set; the run ends at its next step, and detectionStopped lets listeners react
// right away.
void QAutodetectDialog::stopDetecting()
{
    m_stop = true;
    emit detectionStopped();
}

void QAutodetectDialog::closeButtonClicked()
{
    m_stop = true;
    // The panel is hidden, not deleted, so it can be shown again with its rows.
    hide();
    emit panelClosed();
}

void QAutodetectDialog::setIpField(QTableWidgetItem *itm)
{
    if (!itm)
        return;
    m_stop = true;
    // An item that no longer belongs to a table gives row -1, and then nothing is emitted.
    const int row = itm->tableWidget() ? itm->row() : -1;
    QTableWidgetItem *address = row >= 0 ? ui->tableWidget->item(row, 1) : nullptr;
    if (address)
        emit addressChosen(address->text());
    // Selection and current cell are both cleared so that no row stays highlighted after a choice.
    ui->tableWidget->clearSelection();
    ui->tableWidget->setCurrentCell(-1, -1);
}

void QAutodetectDialog::showHelpMessageBox()
{
    KORUHVMessageOver(
        this, QMessageBox::Warning,
        QStringLiteral("This feature works only with HX4400 / HX5500\ndevices with fw release from "
                       "v 1.3.0.\n\nIMPORTANT NOTICE: mainframes outside the\nlocal network must "
                       "have gateway set,in order\nto be discovered."));
}
