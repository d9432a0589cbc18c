#include "QCustomSpinBox.h"

#include "KORUHVEditStyles.h"
#include "KORUHVLostLook.h"

QCustomSpinBox::QCustomSpinBox(bool flag, QWidget *parent) : QSpinBox(parent), constructorFlag(flag)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    restStyleSheet = styleSheet();
}

void QCustomSpinBox::setAlignmentRight()
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void QCustomSpinBox::restyle()
{
    QString sheet;
    if (koruviews::workingStyleSheet(isTableWidgetChild, isDialogChild, &sheet)) {
        setStyleSheet(sheet);
        KORUHVKeepValueLook(this);
    }
}

QString QCustomSpinBox::textFromValue(int value) const
{
    QString text = QSpinBox::textFromValue(value);
    if (!isGroupSeparatorShown())
        text.remove(locale().groupSeparator());
    return text;
}

void QCustomSpinBox::mousePressEvent(QMouseEvent *event)
{
    if (isReadOnly())
        return;
    restyle();
    QSpinBox::mousePressEvent(event);
}

void QCustomSpinBox::keyPressEvent(QKeyEvent *event)
{
    restyle();
    if (koruviews::fieldRefusesKey(event->key(), isTableWidgetChild)) {
        event->ignore();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

void QCustomSpinBox::focusInEvent(QFocusEvent *event)
{
    if (isReadOnly())
        return;
    restyle();
    QSpinBox::focusInEvent(event);
}

void QCustomSpinBox::focusOutEvent(QFocusEvent *event)
{
    /* The focus that goes to another window (a box that shows by itself)
     * comes back with this one: what the field holds, typed and not yet
     * confirmed, keeps its working look, never that of a written value. */
    if (!koruviews::focusLeftForAnotherWindow(event))
        setStyleSheet(restStyleSheet);
    KORUHVKeepValueLook(this);
    koruviews::keepTypedTextOverFocusOut(lineEdit(), event, [&] { QSpinBox::focusOutEvent(event); });
}
