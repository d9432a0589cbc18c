/*
 * Shows four read-only timing values of a system node and an editable 48 V limit. The constructor
 * looks up each parameter with sysdlg::findParameter, fills or marks the labels, and records the
 * limit node in shown. okButtonClicked closes without writing when sysdlg::acdcIlimWrites says
 * there is nothing to write. It reports and stops when shown finds the limit changed since it was
 * recorded. Otherwise it writes through KORUHVWriteAction and closes only on success.
 */
#include "QSysInfoP8080Dialog.h"

#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVWriteGate.h"
#include "SysDialogTexts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

QSysInfoP8080Dialog::QSysInfoP8080Dialog(KORUHVNode *system, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("QSysInfoP8080Dialog"));
    resize(318, 207);
    setWindowTitle(tr("System Information"));
    auto *groupBox = new QGroupBox(this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    // Placement uses fixed geometry, not a top-level layout. The report label below at y=200 is
    // outside the 207-pixel start height until okButtonClicked grows the dialog.
    groupBox->setGeometry(0, 0, 321, 161);
    values = groupBox;
    auto *horizontalLayout = new QHBoxLayout(groupBox);
    auto *gridLayout = new QGridLayout();
    horizontalLayout->addLayout(gridLayout);
    // Every label, captions and units included, is parented to groupBox through the captured
    // pointer.
    auto label = [&](const char *name, const QString &text) {
        auto *l = new QLabel(text, groupBox);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    ql_LowFreq = label("ql_LowFreq", QString());
    ql_HiFreq = label("ql_HiFreq", QString());
    ql_RecPeriod = label("ql_RecPeriod", QString());
    ql_RstPeriod = label("ql_RstPeriod", QString());
    cb_48VIl = new QComboBox(groupBox);
    cb_48VIl->setObjectName(QStringLiteral("cb_48VIl"));
    cb_48VIl->addItems(sysdlg::acdcIlimItems());
    const struct {
        const char *captionName, *caption;
        QWidget *value;
        const char *unitName, *unit;
    } rows[] = {{"label_2", "Low Frequency", ql_LowFreq, "label_6", "Hz"},
                {"label_3", "Hi Frequency", ql_HiFreq, "label_7", "Hz"},
                {"label_4", "Recovery Period", ql_RecPeriod, "label_8", "us"},
                {"label_5", "Reset Period", ql_RstPeriod, "label_9", "us"},
                {"label", "48V I Limit", cb_48VIl, "label_10", "A"}};
    int r = 0;
    for (const auto &row : rows) {
        gridLayout->addWidget(label(row.captionName, QString::fromLatin1(row.caption)), r, 0);
        // Right-to-left direction makes the left-aligned value content end on the right, next to
        // the unit column.
        row.value->setLayoutDirection(Qt::RightToLeft);
        gridLayout->addWidget(row.value, r, 1);
        gridLayout->addWidget(label(row.unitName, QString::fromLatin1(row.unit)), r, 2);
        ++r;
    }
    auto *layoutWidget = new QWidget(this);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    layoutWidget->setGeometry(10, 160, 301, 33);
    auto *hboxLayout = new QHBoxLayout(layoutWidget);
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    hboxLayout->addItem(new QSpacerItem(131, 31, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = new QPushButton(tr("OK"), layoutWidget);
    okButton->setObjectName(QStringLiteral("okButton"));
    hboxLayout->addWidget(okButton);
    /* OK writes first and closes when nothing stands in the way. */

    QLabel *valueOf[] = {ql_LowFreq, ql_HiFreq, ql_RecPeriod, ql_RstPeriod};
    const char *names[] = {"LowFreq", "HighFreq", "RecPeriod", "RstPeriod"};
    // The bound 4 must match both valueOf and names. A parameter that is not found keeps empty
    // text and gets the unread look.
    for (int i = 0; i < 4; ++i) {
        KORUHVNode *p = sysdlg::findParameter(system, QString::fromLatin1(names[i]), true);
        if (p)
            valueOf[i]->setText(p->getNodeValue().KORUHVGetValue().toString());
        KORUHVUnreadLook(valueOf[i], !p || p->valueIsUnread());
    }
    // When the node is missing, storedIlim stays 0, shown records nothing and acdcIlimWrites
    // receives false for presence.
    ilimNode = sysdlg::findParameter(system, QStringLiteral("ACDCIlim"), true);
    if (ilimNode) {
        storedIlim = ilimNode->getNodeValue().KORUHVGetValue().toInt();
        /* A stored value outside the items selects none. */
        cb_48VIl->setCurrentIndex(sysdlg::acdcIlimIndex(storedIlim));
        // This record is what changedSinceShown compares against when OK is pressed.
        shown.remember(ilimNode);
    }
    report = new QLabel(this);
    report->setObjectName(QStringLiteral("writeReport"));
    report->setTextFormat(Qt::PlainText);
    report->setWordWrap(true);
    report->setStyleSheet(QStringLiteral("color: #b00000;"));
    report->setGeometry(10, 200, 301, 60);
    report->hide();
    connect(okButton, &QPushButton::clicked, this, &QSysInfoP8080Dialog::okButtonClicked);
}

QSysInfoP8080Dialog::~QSysInfoP8080Dialog() = default;

void QSysInfoP8080Dialog::showSystemLook(int sysHandle)
{
    KORUHVShowSystemLook(values, sysHandle);
}

void QSysInfoP8080Dialog::okButtonClicked()
{
    const int chosen = cb_48VIl->currentIndex();
    if (!sysdlg::acdcIlimWrites(ilimNode != nullptr, storedIlim, chosen)) {
        accept();
        return;
    }
    const QVector<KORUHVShownValues::Change> changes =
        shown.changedSinceShown({ilimNode}, {QVariant(chosen)});
    if (!changes.isEmpty()) {
        const QStringList items = sysdlg::acdcIlimItems();
        // Maps an index to its item text. An index outside the list falls back to the value's own
        // string.
        auto itemText = [&items](const QVariant &v) { return items.value(v.toInt(), v.toString()); };
        // The newer value becomes the stored one, so the next OK is judged against what the other
        // client set.
        storedIlim = changes[0].now.toInt();
        report->setText(QStringLiteral("48V I Limit was changed by another client while this dialog was open "
                                       "(was %1 A, now %2 A); nothing was written. OK writes %3 A.")
                            .arg(itemText(changes[0].shown), itemText(changes[0].now), items.value(chosen)));
        report->show();
        // A height of 265 leaves room for the report label, placed at y=200 and 60 pixels tall.
        resize(width(), 265);
        return;
    }
    KORUHVWriteAction action;
    // Nothing is written unless both checks above have passed.
    const KORUHVWriteResult r = action.write(ilimNode, QVariant(chosen));
    if (r.written()) {
        accept();
        return;
    }
    /* Said on the dialog, which stays open: OK tries again. */
    report->setText(QStringLiteral("48V I Limit: %1.").arg(r.text));
    report->show();
    resize(width(), 265);
}
