/*
 * Shows a controller's CPU load averages and memory figures, plus a command-queue state when one
 * is given. Ui_QSysInfoDialog builds three group boxes of caption and value labels. The dialog
 * then colours every value label and hides the command-queue box. setCpuLoad and setMemStatus
 * split their text with sysdlg helpers and pass the labels and fields to showFields, which sets
 * the text and unread look of each label. The setters can be called again on an open dialog to
 * update it.
 */
#include "QSysInfoDialog.h"

#include "KORUHVLostLook.h"
#include "SysDialogTexts.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <span>

namespace {
// Captions get the grey style when they are built; the constructor applies the green bold value
// style after setupUi.
const char *const kCaptionStyle = "color: #444444;";
const char *const kValueStyle = "color: #35a912; font: bold;";
} // namespace

struct Ui_QSysInfoDialog {
    QGroupBox *cpuLoadGB, *MemStatGB, *groupBox;
    QLabel *oneMin, *fiveMin, *fifteenMin, *total, *free, *used, *buffers, *cmdQueue;
    QPushButton *closeButton;

    static QLabel *caption(const char *name, const QString &text, QWidget *parent)
    {
        auto *l = new QLabel(text, parent);
        l->setObjectName(QString::fromLatin1(name));
        // A fixed horizontal policy keeps each caption at its text width, so extra width goes to
        // the value labels.
        l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        l->setStyleSheet(QString::fromLatin1(kCaptionStyle));
        return l;
    }
    static QLabel *value(const char *name, QWidget *parent)
    {
        auto *l = new QLabel(parent);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    }

    void setupUi(QDialog *d)
    {
        if (d->objectName().isEmpty())
            d->setObjectName(QStringLiteral("QSysInfoDialog"));
        d->resize(490, 371);
        auto *verticalLayout = new QVBoxLayout(d);

        cpuLoadGB = new QGroupBox(QDialog::tr("CPU Load"), d);
        cpuLoadGB->setObjectName(QStringLiteral("cpuLoadGB"));
        cpuLoadGB->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *h2 = new QHBoxLayout(cpuLoadGB);
        h2->setSpacing(15);
        // A margin of -1 keeps the style's default left and right margins; only the top and bottom
        // margins become 20.
        h2->setContentsMargins(-1, 20, -1, 20);
        oneMin = value("oneMin", cpuLoadGB);
        fiveMin = value("fiveMin", cpuLoadGB);
        fifteenMin = value("fifteenMin", cpuLoadGB);
        h2->addWidget(caption("label_16", QStringLiteral("1 min:"), cpuLoadGB));
        h2->addWidget(oneMin);
        h2->addWidget(caption("label_20", QStringLiteral("5 min:"), cpuLoadGB));
        h2->addWidget(fiveMin);
        h2->addWidget(caption("label", QStringLiteral("15 min:"), cpuLoadGB));
        h2->addWidget(fifteenMin);
        verticalLayout->addWidget(cpuLoadGB);

        MemStatGB = new QGroupBox(QStringLiteral("Memory Status"), d);
        MemStatGB->setObjectName(QStringLiteral("MemStatGB"));
        MemStatGB->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        auto *grid = new QGridLayout(MemStatGB);
        grid->setHorizontalSpacing(15);
        grid->setVerticalSpacing(20);
        grid->setContentsMargins(-1, 20, -1, 20);
        total = value("total", MemStatGB);
        used = value("used", MemStatGB);
        free = value("free", MemStatGB);
        buffers = value("buffers", MemStatGB);
        // Pairs sit in columns 0–1 and 3–4. Column 2 stays empty and separates the two pairs on
        // each row.
        grid->addWidget(caption("label_23", QStringLiteral("Total:"), MemStatGB), 0, 0);
        grid->addWidget(total, 0, 1);
        grid->addWidget(caption("label_18", QStringLiteral("Used:"), MemStatGB), 0, 3);
        grid->addWidget(used, 0, 4);
        grid->addWidget(caption("label_19", QStringLiteral("Free:"), MemStatGB), 1, 0);
        grid->addWidget(free, 1, 1);
        grid->addWidget(caption("label_22", QStringLiteral("Buffers:"), MemStatGB), 1, 3);
        grid->addWidget(buffers, 1, 4);
        verticalLayout->addWidget(MemStatGB);

        groupBox = new QGroupBox(QString(), d);
        groupBox->setObjectName(QStringLiteral("groupBox"));
        auto *h3 = new QHBoxLayout(groupBox);
        h3->setSpacing(15);
        h3->setContentsMargins(-1, 20, -1, 20);
        cmdQueue = value("cmdQueue", groupBox);
        h3->addWidget(caption("label_17", QStringLiteral("Command Queue Status:"), groupBox));
        h3->addWidget(cmdQueue);
        verticalLayout->addWidget(groupBox);

        auto *h = new QHBoxLayout();
        h->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        closeButton = new QPushButton(QStringLiteral("Close"), d);
        closeButton->setObjectName(QStringLiteral("closeButton"));
        closeButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        closeButton->setDefault(true);
        h->addWidget(closeButton);
        verticalLayout->addLayout(h);
        QObject::connect(closeButton, &QPushButton::clicked, d, &QDialog::accept);
        d->setWindowTitle(QStringLiteral("System Informations"));
    }
};

namespace {
/* A field the device's text does not fill is not shown as a value. */
void showFields(std::span<QLabel *const> labels, const QStringList &fields)
{
    // Example: fields {"0.5", "0.3"} with three labels. The first two get their text and the
    // normal look. The third fails the size test, so it keeps whatever text it had before and only
    // gets the unread look.
    for (size_t i = 0; i < labels.size(); ++i) {
        // The cast bridges span's size_t index and QStringList's qsizetype. An empty string counts
        // the same as a missing field.
        const bool given = qsizetype(i) < fields.size() && !fields.at(qsizetype(i)).isEmpty();
        if (given)
            labels[i]->setText(fields.at(qsizetype(i)));
        KORUHVUnreadLook(labels[i], !given);
    }
}
} // namespace

QSysInfoDialog::QSysInfoDialog(QString cpuLoad, QString memStatus, QString cmdQueue, QWidget *parent)
    : QDialog(parent), ui(new Ui_QSysInfoDialog)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Value style is applied after setupUi has created the labels and before any value is shown.
    for (QLabel *l :
         {ui->oneMin, ui->fiveMin, ui->fifteenMin, ui->buffers, ui->free, ui->total, ui->used, ui->cmdQueue})
        l->setStyleSheet(QString::fromLatin1(kValueStyle));
    // Stays hidden until setCommQueue gets non-empty text. Because setCommQueue also ignores empty
    // text, a later empty update never hides a box that is already shown.
    ui->groupBox->hide();
    setCpuLoad(cpuLoad);
    setMemStatus(memStatus);
    if (!cmdQueue.isEmpty())
        setCommQueue(cmdQueue);
}

QSysInfoDialog::~QSysInfoDialog()
{
    // Only the plain struct is freed here; the widgets it points to are children of the dialog and
    // go with it.
    delete ui;
}

void QSysInfoDialog::showSystemLook(int sysHandle)
{
    // Includes the command-queue box even while it is hidden, so it already has the right look if
    // it appears later.
    for (QWidget *values : {ui->cpuLoadGB, ui->MemStatGB, ui->groupBox})
        KORUHVShowSystemLook(values, sysHandle);
}

void QSysInfoDialog::setCpuLoad(QString text)
{
    const QStringList f = sysdlg::cpuLoadFields(text);
    // The order of this array must match the order of the fields returned by
    // sysdlg::cpuLoadFields.
    QLabel *labels[] = {ui->oneMin, ui->fiveMin, ui->fifteenMin};
    showFields(labels, f);
}

void QSysInfoDialog::setMemStatus(QString text)
{
    const QStringList f = sysdlg::memStatusFields(text);
    // Order is total, free, used, buffers, which differs from the grid's reading order. It must
    // match sysdlg::memStatusFields, not the layout.
    QLabel *labels[] = {ui->total, ui->free, ui->used, ui->buffers};
    showFields(labels, f);
}

void QSysInfoDialog::setCommQueue(QString text)
{
    if (text.isEmpty())
        return;
    ui->cmdQueue->setText(text);
    ui->groupBox->show();
}
