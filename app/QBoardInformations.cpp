/*
 * Builds one system's page of board entries and reflects each system's live or not-live look on
 * them. createInternalWidget takes the boards from boardList, and for each one it builds a title
 * with KORUHVBoardTitle, a QCustomBox header and a parameter form, then adds them as one entry of
 * an inner QCollapsibleWidget. setSystemTree, and setIsCustomView where needed, must come first:
 * without a tree nothing is built. The staleSystems set and KORUHVSystemLooksLost together decide
 * the look, and showSystemLook applies it to every entry tagged with the system's handle. A
 * committed field of the form is passed on as valueWritten.
 */
#include "QBoardInformations.h"

#include "KORUHVGuiPulse.h"
#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWrapper.h"
#include "QCustomBox.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>

// The base gets no parent; parent is only stored. The look notice reaches showSystemLook for any
// system, and showSystemLook does nothing until the inner widget exists.
QBoardInformations::QBoardInformations(QWidget *parent, int index)
    : QCollapsibleWidget(nullptr), widgetIdx(index), parentWidget(parent)
{
    setStyleSheet(QStringLiteral("background: transparent"));
    connect(KORUHVLookNotices::instance(), &KORUHVLookNotices::systemLookChanged, this,
            &QBoardInformations::showSystemLook);
}

QBoardInformations::~QBoardInformations()
{
    // internalWidget is still null if createInternalWidget never ran or returned early, and
    // deleting null does nothing.
    delete internalWidget;
}

// In the normal view the tree's direct children are returned as they are, group nodes included
// (createInternalWidget skips them). In the custom view the tree's children are systems, and only
// their NODE_BOARD children are gathered, system by system, in order.
QVector<KORUHVNode *> QBoardInformations::boardList() const
{
    QVector<KORUHVNode *> list;
    if (!systemTree)
        return list;
    if (!isCustomView)
        return systemTree->getChildren();
    for (KORUHVNode *sys : systemTree->getChildren())
        for (KORUHVNode *b : sys->getChildren())
            if (b->getNodeType() == NODE_BOARD)
                list.append(b);
    return list;
}

namespace {
/* The handle of the system whose board a page's entry shows. */
const char *const boardSystemProperty = "koruBoardSystem";
} // namespace

// A system marked several times stays in the set once. The look is applied at once, and it is also
// kept for the entries built later.
void QBoardInformations::setSystemLive(int sysHandle, bool live)
{
    if (live)
        staleSystems.remove(sysHandle);
    else
        staleSystems.insert(sysHandle);
    showSystemLook(sysHandle);
}

bool QBoardInformations::systemLooksLive(int sysHandle) const
{
    // A system counts as live only if it is neither marked stale on this page nor reported lost by
    // KORUHVSystemLooksLost.
    return !staleSystems.contains(sysHandle) && !KORUHVSystemLooksLost(sysHandle);
}

// Before the page is built there is nothing to update; entries built later take their state from
// systemLooksLive when they are created.
void QBoardInformations::showSystemLook(int sysHandle)
{
    if (!internalWidget)
        return;
    const bool live = systemLooksLive(sysHandle);
    /* Disabling a field that has the focus ends its editing, and what that
     * sets off may rebuild entries: only those still there are touched. */
    QList<QPointer<QWidget>> entries;
    // The children are copied into guarded pointers first, so a widget deleted while the loop runs
    // turns null and is skipped instead of being used.
    for (QWidget *w : internalWidget->findChildren<QWidget *>())
        entries.append(w);
    for (const QPointer<QWidget> &w : entries) {
        if (!w)
            continue;
        const QVariant h = w->property(boardSystemProperty);
        // Only header boxes and content widgets carry the handle. Fields inside a content widget
        // follow its enabled state through Qt's parent-child enabling.
        if (h.isValid() && h.toInt() == sysHandle)
            w->setEnabled(live);
        /* Each field asks its own look (lost, unread or live). */
        if (auto *field = qobject_cast<KORUHVWidgetItem *>(w.data()))
            if (KORUHVNode *n = field->getReferenceNode(); n && n->getSysHandle() == sysHandle)
                field->showLiveLook();
    }
}

// Example: "Board37" has 7 characters, mid(5, 2) is "37", so n is 37, 37/25 is 1 and 37%25 is 12,
// which gives "Crate01 Board12". Names of 6 characters or fewer, or with non-digits at those two
// places, come back unchanged.
QString KORUHVP8080CrateBoardName(const QString &nodeName)
{
    if (nodeName.size() <= 6)
        return nodeName;
    bool ok = false;
    const int n = nodeName.mid(5, 2).toInt(&ok);
    if (!ok)
        return nodeName;
    return QStringLiteral("Crate%1 Board%2")
        .arg(n / 25, 2, 10, QLatin1Char('0'))
        .arg(n % 25, 2, 10, QLatin1Char('0'));
}

namespace {
// "1_0_32100000" splits into three non-empty parts and gives "[0x32100000]". Any other shape puts
// the whole parameter after "0x".
QString addressPart(const QString &initParam)
{
    const QStringList parts = initParam.split(QLatin1Char('_'));
    if (parts.size() == 3 && !parts[0].isEmpty() && !parts[1].isEmpty() && !parts[2].isEmpty())
        return QStringLiteral("[0x%0]").arg(parts[2]);
    return QStringLiteral("[0x%0]").arg(initParam);
}
QString serialPart(KORUHVNode *b)
{
    return QStringLiteral("[%0]").arg(b->getBdSerNr());
}
} // namespace

// The custom view ignores sysName and initParam and uses only the board's own fields; every type
// except W38XX is prefixed with the owning system's node name.
QString KORUHVBoardTitle(KORUHVNode *b, int sysType, const QString &sysName, const QString &initParam,
                         bool customView, const QString &systemNodeName)
{
    const QString sep = QStringLiteral(" - ");
    if (customView) {
        if (sysType == KORUHV_SYSTYPE_W38XX)
            return QStringList{b->getSysName(), b->getBdModel(), addressPart(b->getInitParam())}.join(sep);
        return QStringList{systemNodeName + QStringLiteral(": ") + b->getNodeName(), b->getBdModel(),
                           serialPart(b)}
            .join(sep);
    }
    switch (sysType) {
    // A board with an empty system name or init parameter falls back to the system's, so a main
    // board and the boards of its group both get a name and an address.
    case KORUHV_SYSTYPE_W38XX:
        /* The boards of a group behind one bridge each have their own base
         * address; the system's is the main board's. */
        return QStringList{b->getSysName().isEmpty() ? sysName : b->getSysName(), b->getBdModel(),
                           addressPart(b->getInitParam().isEmpty() ? initParam : b->getInitParam())}
            .join(sep);
    case KORUHV_SYSTYPE_L317E:
    case KORUHV_SYSTYPE_BQ71XX:
        return b->getBdModel();
    case KORUHV_SYSTYPE_L2290:
    case KORUHV_SYSTYPE_BQ71XXE:
        // The serial number and the firmware release are joined into one part, so this title has
        // two parts where the default has three.
        return QStringList{
            b->getBdModel(),
            serialPart(b) + QStringLiteral("  (Fw Rel. %0.%1)").arg(b->getBdFwRelMax(), b->getBdFwRelMin())}
            .join(sep);
    case KORUHV_SYSTYPE_P8080:
        return QStringList{KORUHVP8080CrateBoardName(b->getNodeName()), b->getBdModel(), serialPart(b)}.join(
            sep);
    default:
        return QStringList{b->getNodeName(), b->getBdModel(), serialPart(b)}.join(sep);
    }
}

// Without a tree internalWidget stays null, and showSystemLook keeps returning early.
void QBoardInformations::createInternalWidget()
{
    if (!systemTree)
        return;
    internalWidget = new QCollapsibleWidget(this);
    internalWidget->setStyleSheet(QStringLiteral("background: transparent"));
    const QVector<KORUHVNode *> boards = boardList();
    int n = 0;
    // i is the board's position in boardList and is handed to createWidgetForBoardInformations,
    // which finds the same board again from it. n counts only the entries shown: for the list
    // [board, group, board] the boxes get 0 and 1 while the forms use positions 0 and 2.
    for (int i = 0; i < boards.size(); ++i) {
        KORUHVNode *b = boards[i];
        if (b->getNodeType() == NODE_GROUP)
            continue;
        QString systemNodeName;
        // When more than one system lists the board, the last one found gives the name.
        if (isCustomView)
            for (KORUHVNode *sys : systemTree->getChildren())
                if (sys->getChildren().contains(b))
                    systemNodeName = sys->getNodeName();
        const QString title = KORUHVBoardTitle(b, systemTree->getSystemType(), systemTree->getNodeName(),
                                               systemTree->getInitParam(), isCustomView, systemNodeName);
        // The empty texts leave the box without its two buttons, and false for the system-box flag
        // gives it the arrow picture and board styles.
        auto *box = new QCustomBox(title, n++, this, false, false, QString(), QString());
        QWidget *content = createWidgetForBoardInformations(i, b->getBdModel());
        // Both widgets are tagged so that showSystemLook can find them later. Their starting state
        // comes from the look as it is now, so a system already marked stale starts disabled.
        for (QWidget *w : {static_cast<QWidget *>(box), content}) {
            w->setProperty(boardSystemProperty, b->getSysHandle());
            w->setEnabled(systemLooksLive(b->getSysHandle()));
        }
        internalWidget->addChildWidget(content, box);
        KORUHVGuiPulse::beat(); /* a full crate's page takes tens of ms */
    }
    // Each entry is already expanded by addChildWidget; this expands all entries once more after
    // the loop.
    internalWidget->setAllChildrenExpanded(true);
}

// A boardPos outside boardList yields only the picture and the model label.
QWidget *QBoardInformations::createWidgetForBoardInformations(int boardPos, QString model)
{
    auto *w = new QWidget(this);
    auto *grid = new QGridLayout;
    grid->setSpacing(2);
    auto *pic = new QLabel(w);
    pic->setPixmap(QPixmap(QStringLiteral(":/Resources/Elementi/Modulo-dock.png")));
    grid->addWidget(pic, 0, 0);
    auto *modelLabel = new QLabel(QStringLiteral("%0\nModule").arg(model), w);
    modelLabel->setStyleSheet(QStringLiteral("color: #403b3a; font:bold;"));
    grid->addWidget(modelLabel, 0, 1);
    // Parameter k goes on grid row k+2. A skipped parameter still uses up its k, so its row stays
    // empty.
    grid->addItem(new QSpacerItem(20, 20), 1, 0);
    const QVector<KORUHVNode *> boards = boardList();
    if (boardPos >= 0 && boardPos < boards.size()) {
        KORUHVNode *board = boards[boardPos];
        const int sysType = board->getSystemType();
        const QVector<KORUHVNode *> params = board->getParameters();
        for (int k = 0; k < params.size(); ++k) {
            KORUHVNode *p = params[k];
            /* The text units' board commands (clear alarm) have no value to
             * show: the panel's CLEAR ALARM runs them. */
            if ((sysType == KORUHV_SYSTYPE_L2290 || sysType == KORUHV_SYSTYPE_BQ71XXE ||
                 sysType == KORUHV_SYSTYPE_TRIXHV) &&
                p->isCommand())
                continue;
            // For P8080 boards, parameters with these two names get no row in the form.
            if (sysType == KORUHV_SYSTYPE_P8080 &&
                (p->getNodeName() == QLatin1String("SerNum") || p->getNodeName() == QLatin1String("Rel")))
                continue;
            grid->addWidget(new QLabel(p->getNodeName(), w), k + 2, 0);
            auto *item = new KORUHVWidgetItem(w, p);
            item->setSelectedStyleSheet();
            // Example: handle 3, slot 5 and parameter "Temp" give the name "3:5:Temp".
            item->setObjectName(QStringLiteral("%0:%1:%2")
                                    .arg(p->getSysHandle())
                                    .arg(board->getBdSlotNr())
                                    .arg(p->getNodeName()));
            item->createInternalWidget(p->getDataType(), p->getAccessRights(), p->getExpUnitShortForm(),
                                       p->getNodeValue().KORUHVGetValue(), p->getNodeDecimals(), true);
            item->setFixedExpUnitWidth();
            /* The node is the item's own one at commit time: a tree change
             * meanwhile has detached it. */
            connect(item, &KORUHVWidgetItem::endEditing, this, [this, item] {
                if (KORUHVNode *node = item->getReferenceNode(); node && !item->isCancelled())
                    Q_EMIT valueWritten(node);
            });
            grid->addWidget(item, k + 2, 1, Qt::AlignRight);
        }
        // n counts every parameter, skipped ones included, so these two rows always fall below the
        // last parameter row.
        if (sysType == KORUHV_SYSTYPE_BQ71XX) {
            const int n = params.size();
            grid->addWidget(new QLabel(QStringLiteral("Base Fw Rel"), w), n + 2, 0);
            auto *d = new QLabel(board->getBdDescr(), w);
            d->setStyleSheet(QStringLiteral("font:bold;"));
            grid->addWidget(d, n + 2, 1, Qt::AlignRight);
            grid->addWidget(new QLabel(QStringLiteral("HV Fw Rel"), w), n + 3, 0);
            auto *f =
                new QLabel(QStringLiteral("%0.%1").arg(board->getBdFwRelMax(), board->getBdFwRelMin()), w);
            f->setStyleSheet(QStringLiteral("font:bold;"));
            grid->addWidget(f, n + 3, 1, Qt::AlignRight);
        }
    }
    w->setLayout(grid);
    w->setStyleSheet(QStringLiteral("background: transparent"));
    return w;
}
