/* Where a window of the program opens: whole on the screen it opens on,
 * never larger than that screen's free area (a 1024 x 768 screen too). */
#ifndef KORUHVSCREENFIT_H
#define KORUHVSCREENFIT_H

class QObject;
class QWidget;

/* Shrinks the window to the free area of its screen (the screen of `over`'s
 * window when given, else its own) and moves it whole onto that area;
 * centred over `over` when given (unless placed whole on the screen already). The frame counts: the window's
 * own once shown, else that of `over`'s window. */
void KORUHVFitOnScreen(QWidget *window, const QWidget *over = nullptr);

/* Fits every window the program opens (dialogs, boxes, floated tables) as
 * it is shown, and again as its frame and size settle (its own placement,
 * if any, is kept where it is whole on the screen); a box too long for
 * the screen scrolls its text. Once, at start. */
void KORUHVFitDialogsOnScreen();

#endif
