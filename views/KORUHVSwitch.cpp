/*
 * Draws a checkable on/off switch as a rectangular track with a square knob and the state's word
 * beside it. KORUHVSwitchGeometryFor() derives every rectangle from the widget's size and state,
 * and textFont() and paintEvent() both use it, so text and knob never overlap. Colours come from
 * whether the switch is disabled as not live, plus two frame flags set by setRefusedLook().
 * KORUHVShowNodeLook() sets those flags, the enabled state and the tip from the write gate's state
 * of the node.
 */
#include "KORUHVSwitch.h"

#include "KORUHVLostLook.h"

#include "KORUHVNode.h"
#include "KORUHVWriteGate.h"

#include "KORUHVEditStyles.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

KORUHVSwitchGeometry KORUHVSwitchGeometryFor(int W, int H, bool checked)
{
    KORUHVSwitchGeometry g;
    // For example, W = 100 and H = 30 give h = 30, a font size of 15 and a 22 x 22 knob at x = 74
    // when on or x = 4 when off. The text box is 66 wide on the side away from the knob.
    g.h = std::min(W / 2, H);
    const int h = g.h;
    g.fontPixelSize = h / 2;
    g.track = QRect(2, 2, W - 4, h - 4);
    g.knob = checked ? QRect(W - h + 4, 4, h - 8, h - 8) : QRect(4, 4, h - 8, h - 8);
    g.textBox =
        checked ? QRect(QPoint(4, 4), QPoint(W - 1 - h, h - 5)) : QRect(QPoint(h, 4), QPoint(W - 5, h - 5));
    return g;
}

KORUHVSwitch::KORUHVSwitch(QString onText_, QString offText_, int style_, QWidget *parent)
    : QAbstractButton(parent), onText(onText_), offText(offText_), style(style_)
{
    setCheckable(true);
    setMinimumHeight(30);
    setMinimumWidth(60);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QFont KORUHVSwitch::textFont(bool checked) const
{
    const KORUHVSwitchGeometry g = KORUHVSwitchGeometryFor(width(), height(), checked);
    QFont f = font();
    f.setFamily(QStringLiteral("Antonio"));
    f.setStretch(75);
    const QString text = checked ? onText : offText;
    // The max() keeps the pixel size above zero on very small widgets.
    int size = std::max(1, g.fontPixelSize);
    f.setPixelSize(size);
    /* Shrinks the word into its box rather than cutting it; 6 px is the
     * smallest size still read as a word. */
    while (size > 6 && QFontMetrics(f).horizontalAdvance(text) > g.textBox.width()) {
        f.setPixelSize(--size);
    }
    return f;
}

void KORUHVSwitch::setRefusedLook(bool on, bool unanswered)
{
    // The unanswered look only exists inside the refused look, so turning the refused look off
    // clears both. An unchanged state skips the repaint.
    if (refusedLook == on && unansweredLook == (on && unanswered))
        return;
    refusedLook = on;
    unansweredLook = on && unanswered;
    update();
}

/* Every switch of the program uses the rectangular look; another style is
 * drawn the same way. */
void KORUHVSwitch::paintEvent(QPaintEvent *)
{
    const bool on = isChecked();
    const KORUHVSwitchGeometry g = KORUHVSwitchGeometryFor(width(), height(), on);
    // At a height of 8 or less, the knob (h - 8) would have no size.
    if (g.h <= 8)
        return;

    QPainter painter(this);
    const QFont font = textFont(on);

    /* Disabled as not live (its system shown lost, its value unread or
     * silent): the pale look of a stale value in either state, never the
     * live green. Held only while the window waits, it shows the live state. */
    const bool live = !KORUHVDisabledAsNotLive(this);
    const QColor trackFill = !live ? QColor(228, 228, 228)
                             : on  ? QColor(104, 204, 56)
                                   : QColor(205, 205, 205);
    // Unanswered takes precedence over refused, and both take precedence over the stale and live
    // colours, so the frame still tells why even on a pale, disabled switch.
    const QColor trackLine = unansweredLook ? koruviews::unansweredColour()
                             : refusedLook  ? koruviews::refusedColour()
                             : !live        ? QColor(165, 165, 165)
                             : on           ? QColor(13, 90, 0)
                                            : QColor(88, 88, 88);
    const QColor knobFill = !live ? QColor(245, 245, 245) : on ? QColor(Qt::white) : QColor(88, 88, 88);
    const QColor textColour = !live ? QColor(140, 140, 140) : on ? QColor(240, 240, 240) : QColor(88, 88, 88);

    QPainterPath track;
    track.setFillRule(Qt::WindingFill);
    track.addRect(g.track);
    QPainterPath knob;
    knob.addRect(g.knob);

    painter.fillPath(track, trackFill);
    painter.fillPath(knob, knobFill);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.strokePath(track.simplified(), QPen(trackLine, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.strokePath(knob, QPen(QColor(Qt::gray), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));

    const QString text = on ? onText : offText;
    if (!text.isEmpty()) {
        painter.setFont(font);
        painter.setPen(textColour);
        painter.drawText(g.textBox, Qt::AlignCenter, text);
    }
}

void KORUHVShowNodeLook(KORUHVSwitch *sw, const KORUHVNode *node)
{
    if (!sw || !node)
        return;
    const bool lost = KORUHVWriteGate::isShownLost(node->getSysHandle());
    const bool unanswered = KORUHVWriteGate::isUnanswered(node);
    // Disabling the switch itself is what makes KORUHVDisabledAsNotLive() hold for it, which gives
    // it the pale look in paintEvent().
    sw->setEnabled(!lost);
    // While the system is shown lost, the lost look alone is shown. Otherwise, an unanswered node
    // gets the unanswered frame colour.
    sw->setRefusedLook(unanswered && !lost, true);
    if (lost)
        sw->setToolTip(QStringLiteral("The system is shown lost: %1 shows its last known value and is not "
                                      "written")
                           .arg(node->getNodeName()));
    else if (unanswered)
        sw->setToolTip(
            QStringLiteral("%1: %2; the switch shows its last known value until the system answers "
                           "again")
                .arg(node->getNodeName(), KORUHVWriteGate::noAnswerText()));
    else
        sw->setToolTip(QString());
    sw->update();
}
