/* Tool tips stay readable over every panel and view. A style sheet without
 * a selector (a panel's "background: transparent", a label's "color:
 * white") reaches the tips of the widgets under it too: a tip window drawn
 * transparent shows as a black box where no compositor fills it in, and a
 * white text on the tip's light ground cannot be read. */
#ifndef KORUHVTIPLOOK_H
#define KORUHVTIPLOOK_H

/* Every tool tip of the application from now on takes the tip colours
 * (QToolTip::palette()) whatever sheets the widget under it lies in.
 * Once, at start; GUI thread. */
void KORUHVReadableToolTips();

#endif
