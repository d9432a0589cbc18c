/*
 * Second cell of a channel parameter shown in another table: while its text lags it reads as its
 * node's current text, its tip and accessible text lead with the unread warning, and any new
 * display or edit text ends the lag.
 */
#include "KORUHVMirrorNode.h"

#include "KORUHVNode.h"

KORUHVMirrorNode::KORUHVMirrorNode(KORUHVNode *reference) : QTableWidgetItem(0), referenceNode(reference) {}

/* The table item base takes the cell out of its table. */
KORUHVMirrorNode::~KORUHVMirrorNode() = default;

QVariant KORUHVMirrorNode::data(int role) const
{
    // The node sets the lag when this table defers the cell's text or the cell is in no table.
    if (textLags && referenceNode && (role == Qt::DisplayRole || role == Qt::EditRole))
        return referenceNode->cellText();
    if (referenceNode && referenceNode->valueIsUnread())
        if (const QVariant said = KORUHVNode::unreadCellData(*this, role); said.isValid())
            return said;
    return QTableWidgetItem::data(role);
}

void KORUHVMirrorNode::setData(int role, const QVariant &value)
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        textLags = false;
    QTableWidgetItem::setData(role, value);
}
