/*
 * Lets the operator disconnect one W38XX board, or all boards, behind the same bridge as the
 * interface the dialog was opened from. The constructor records that interface's link type and
 * init parameter. It then lists one radio button per matching interface from MainWindow, each with
 * its vector index, plus "All boards" with index -1. OK stays disabled until a button is clicked,
 * and then calls MainWindow::disconnectDialogCallback once per chosen index. The dialog deletes
 * itself on close.
 */
#include "QDisconnectDialog.h"

#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "MainWindow.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Two parameters match only when both split into exactly three parts with equal first two parts:
// "1_0_3210" and "1_0_3220" match, "1_0_3210" and "1_1_3210" do not.
bool sameBridge(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('_')), pb = b.split(QLatin1Char('_'));
    return pa.size() == 3 && pb.size() == 3 && pa[0] == pb[0] && pa[1] == pb[1];
}

} // namespace

QDisconnectDialog::QDisconnectDialog(QWidget *parent, QSystemInterface *from)
    : QDialog(parent), mainWindow(qobject_cast<MainWindow *>(parent))
{
    // Without `from`, the link type stays -1 and the init parameter empty, which no three-part
    // parameter matches, so only "All boards" is offered.
    if (from) {
        bridgeInitParam = from->getSysInitParam();
        bridgeLinkType = from->getSysConnType();
    }
    setObjectName(QStringLiteral("QDisconnectDialog"));
    setWindowTitle(QStringLiteral("QDisconnectDialog"));
    resize(400, 300);
    setAttribute(Qt::WA_DeleteOnClose);
    auto *verticalLayout = new QVBoxLayout(this);
    views = new QGroupBox(QStringLiteral("Views"), this);
    views->setObjectName(QStringLiteral("views"));
    verticalLayout->addWidget(views);
    auto *horizontalLayout = new QHBoxLayout;
    horizontalLayout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    horizontalLayout->addWidget(buttonBox);
    verticalLayout->addLayout(horizontalLayout);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDisconnectDialog::okButtonClicked);
    // Disabling OK keeps the default selectedIndex of -1 from being taken as a choice of all
    // boards without a click.
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    createSystemInterfacesWidgets();
}

void QDisconnectDialog::createSystemInterfacesWidgets()
{
    // A parent that is not a MainWindow leaves the group box empty, so nothing can be chosen and
    // OK never turns on.
    if (!mainWindow)
        return;
    auto *layout = new QVBoxLayout;
    layout->setAlignment(Qt::AlignTop);
    QList<QRadioButton *> buttons;
    auto *all = new QRadioButton(QStringLiteral("All boards"));
    all->setProperty("idx", -1);
    buttons << all;
    const QVector<QSystemInterface *> list = mainWindow->getSysInterfaceVector();
    for (int i = 0; i < list.size(); ++i) {
        KORUHVNode *node = list[i]->getSystemNode();
        if (list[i]->getSysType() != KORUHV_SYSTYPE_W38XX || !node || node->getNodeType() != NODE_SYSTEM)
            continue;
        /* Another bridge's boards are not this group's. */
        if (list[i]->getSysConnType() != bridgeLinkType ||
            !sameBridge(list[i]->getSysInitParam(), bridgeInitParam))
            continue;
        auto *b = new QRadioButton(KORUHVUtils::KORUHVRegisterBoardText(node));
        b->setProperty("idx", i);
        buttons << b;
    }
    for (QRadioButton *b : buttons) {
        // The buttons exclude each other because they all end up as children of views once the
        // layout is set.
        b->setAutoExclusive(true);
        b->setChecked(false);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        b->setStyleSheet(QStringLiteral("padding-left: 10px;"));
        connect(b, &QRadioButton::clicked, this, &QDisconnectDialog::radioButtonClicked);
        layout->addWidget(b);
    }
    views->setLayout(layout);
    // These caps stop the dialog from growing beyond the rows it actually holds.
    views->setMaximumHeight(views->sizeHint().height());
    setMaximumHeight(sizeHint().height());
}

void QDisconnectDialog::radioButtonClicked()
{
    if (QObject *s = sender())
        selectedIndex = s->property("idx").toInt();
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

void QDisconnectDialog::okButtonClicked()
{
    if (mainWindow) {
        hide();
        if (selectedIndex == -1) {
            const QList<QRadioButton *> buttons = views->findChildren<QRadioButton *>();
            // The buttons were created in rising index order, so this walks from the highest index
            // down. If a callback removes its interface from the vector, the lower indices still
            // to be used are not shifted.
            for (int i = buttons.size() - 1; i >= 0; --i) {
                const int idx = buttons[i]->property("idx").toInt();
                if (idx >= 0)
                    mainWindow->disconnectDialogCallback(idx);
            }
        } else {
            mainWindow->disconnectDialogCallback(selectedIndex);
        }
    }
    // accept closes the dialog, and WA_DeleteOnClose then deletes it.
    accept();
}
