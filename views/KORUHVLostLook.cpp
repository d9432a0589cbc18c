#include "KORUHVLostLook.h"

#include "AppGlobals.h"
#include "KORUHVNode.h"
#include "KORUHVWriteGate.h"

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>

namespace {
const char *const kLiveSheet = "koruLiveSheet";
const char *const kLiveWeight = "koruLiveWeight";
const char *const kInheritsFont = "koruInheritsFont";
const QString &greyDeclarations()
{
    static const QString grey = QStringLiteral(" color: #8c8c8c; font-weight: normal;");
    return grey;
}
/* The grey as a rule of the field's own class in every state: a rule of
 * equal weight that comes later wins. */
QString greyRuleOfClass(const QWidget *field)
{
    return QStringLiteral(" %1:enabled, %1:disabled {%2 }")
        .arg(QLatin1String(field->metaObject()->className()), greyDeclarations());
}
/* Sheets set the text colour over the palette: the grey is added last so
 * that it wins over the field's colour and weight. A sheet of bare
 * declarations takes it as declarations, a sheet of rules (a button's
 * looks per state) as a rule: Qt drops a sheet that mixes the two whole,
 * and the field would lose its own look with the grey. */
QString greyAddedTo(const QWidget *field, const QString &sheet)
{
    return sheet.contains(QLatin1Char('{')) ? greyRuleOfClass(field) : greyDeclarations();
}
bool endsGrey(const QWidget *field, const QString &sheet)
{
    return sheet.endsWith(greyDeclarations()) || sheet.endsWith(greyRuleOfClass(field));
}
} // namespace

KORUHVValueLook KORUHVShownValueLook(const KORUHVNode *node)
{
    if (!node)
        return KORUHVValueLook::Live;
    if (KORUHVSystemLooksLost(node->getSysHandle()))
        return KORUHVValueLook::Lost;
    if (node->isCommand())
        return KORUHVValueLook::Command;
    return node->valueIsUnread() ? KORUHVValueLook::Unread : KORUHVValueLook::Live;
}

bool KORUHVSystemLooksLost(int sysHandle)
{
    return KORUHVWriteGate::isShownLost(sysHandle);
}

bool KORUHVSystemsLookLost(const KORUHVNode *systemNode)
{
    if (!systemNode || !KORUHVSystemLooksLost(systemNode->getSysHandle()))
        return false;
    /* A group's boards are systems of their own, each with its handle. */
    for (const KORUHVNode *board : systemNode->getChildren())
        if (board && board->getNodeType() == NODE_BOARD && !KORUHVSystemLooksLost(board->getSysHandle()))
            return false;
    return true;
}

bool KORUHVDisabledAsNotLive(const QWidget *widget)
{
    if (!widget || widget->isEnabled())
        return false;
    /* Only a widget disabled of its own says why; the rest follow it. */
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(KORUHVShownLostProperty).toBool())
            return true;
        if (w->testAttribute(Qt::WA_ForceDisabled) && !w->property(KORUHVHeldForWaitProperty).toBool())
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

QString KORUHVLostValueTip()
{
    return QStringLiteral("Its system is shown lost: this is its last known value, not a live one.");
}

KORUHVLookNotices *KORUHVLookNotices::instance()
{
    /* Lives as long as the process: the gate tells it, it tells views. */
    static KORUHVLookNotices *notices = [] {
        auto *n = new KORUHVLookNotices;
        KORUHVWriteGate::setShownLostChanged([n](int handle) { Q_EMIT n->systemLookChanged(handle); });
        return n;
    }();
    return notices;
}

void KORUHVGreyValueLook(QWidget *field, bool grey)
{
    if (!field)
        return;
    QFont f = field->font();
    if (grey) {
        const QString sheet = field->styleSheet();
        if (!endsGrey(field, sheet)) {
            /* First grey, or a live colour set while grey: that is the live look. */
            field->setProperty(kLiveSheet, sheet);
            if (!field->property(kLiveWeight).isValid())
                field->setProperty(kLiveWeight, static_cast<int>(f.weight()));
            /* The grey sheet sets the weight of the parts inside too (a
             * number field's text is drawn by its line): those that take
             * the field's font take it back with the live look. */
            for (QWidget *part : field->findChildren<QWidget *>())
                if (!part->property(kInheritsFont).isValid())
                    part->setProperty(kInheritsFont, !part->testAttribute(Qt::WA_SetFont));
            field->setStyleSheet(sheet + greyAddedTo(field, sheet));
        }
        f.setWeight(QFont::Normal);
        field->setFont(f);
    } else if (field->property(kLiveSheet).isValid()) {
        f.setWeight(static_cast<QFont::Weight>(field->property(kLiveWeight).toInt()));
        field->setFont(f);
        field->setStyleSheet(field->property(kLiveSheet).toString());
        field->setProperty(kLiveSheet, QVariant());
        field->setProperty(kLiveWeight, QVariant());
        for (QWidget *part : field->findChildren<QWidget *>()) {
            if (part->property(kInheritsFont).toBool())
                part->setFont(QFont());
            part->setProperty(kInheritsFont, QVariant());
        }
    }
}

void KORUHVKeepValueLook(QWidget *field)
{
    if (field && field->property(kLiveSheet).isValid())
        KORUHVGreyValueLook(field, true);
}

void KORUHVUnreadLook(QWidget *field, bool unread)
{
    if (!field)
        return;
    /* A value that came into a dialog shown lost keeps the lost look. */
    if (!unread)
        for (const QWidget *w = field; w; w = w->parentWidget())
            if (w->property(KORUHVShownLostProperty).toBool())
                return;
    const QString tip = unread ? KORUHVNode::unreadValueTip() : QString();
    field->setToolTip(tip);
    field->setAccessibleDescription(tip);
    KORUHVGreyValueLook(field, unread);
    auto *label = qobject_cast<QLabel *>(field);
    if (label && !label->pixmap().isNull())
        label->setEnabled(!unread);
}

void KORUHVShowSystemLook(QWidget *values, int sysHandle)
{
    if (!values)
        return;
    /* Once shown lost, the values stay so while the dialog is open: some of
     * them may have changed on the device meanwhile, and a live value that
     * comes later is no proof for the others. */
    if (values->property(KORUHVShownLostProperty).toBool())
        return;
    const bool lost = KORUHVSystemLooksLost(sysHandle);
    /* Tabs stay usable: the operator may still read every last value. */
    if (auto *tabs = qobject_cast<QTabWidget *>(values)) {
        for (int i = 0; i < tabs->count(); ++i)
            KORUHVShowSystemLook(tabs->widget(i), sysHandle);
        values->setProperty(KORUHVShownLostProperty, lost);
        return;
    }
    if (!lost)
        return;
    values->setEnabled(false);
    values->setProperty(KORUHVShownLostProperty, true);
    /* A check box shows a bit of the device as a label does its text; a
     * button that acts on it is disabled with it, and its own sheet's text
     * colour (which a disabled button keeps) must not draw it live. */
    for (QLabel *l : values->findChildren<QLabel *>())
        KORUHVGreyValueLook(l, true);
    for (QAbstractButton *b : values->findChildren<QAbstractButton *>())
        KORUHVGreyValueLook(b, true);
    values->setToolTip(QStringLiteral("The system is shown lost, or was while this was open: these are its "
                                      "last known values, not live ones (open this again once it is back)"));
}
