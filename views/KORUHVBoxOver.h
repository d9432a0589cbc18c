/* The one way a window of the program asks something of the operator in a
 * box (a message box, a file dialog) that runs its own event loop over it.
 * Modality blocks the mouse and keys, not every way in: the accessibility
 * interface presses the window's buttons, and the program closes windows
 * whose system went away. A window closed while its box is open is not
 * freed until the box has returned; the box goes with it, and the caller
 * learns that its window is gone and touches nothing of it. The main window
 * (any outer window that is not a dialog) asked to close meanwhile closes
 * the box first and closes itself once the box's caller has returned. */
#ifndef KORUHVBOXOVER_H
#define KORUHVBOXOVER_H

#include <QMessageBox>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

struct KORUHVBoxAnswer {
    int result = QMessageBox::NoButton; // the box's own result (button or QDialog code)
    bool ownerGone = false;             // the asking window was closed or freed meanwhile
    // True only when the operator chose `button` and the window still stands.
    bool is(int button) const { return !ownerGone && result == button; }
};

/* Runs `box` (made with new, taken over and freed here) modally over
 * `owner`, which may be a window or a widget inside one. `box` may be
 * parentless: it is shown over `owner`'s window. Read what the box holds
 * through `before` (called while it still exists, after its loop). */
KORUHVBoxAnswer KORUHVExecOver(QWidget *owner, QDialog *box,
                               const std::function<void(QDialog *)> &before = {});

/* The same for a box its caller keeps to show again (a chooser that holds
 * the operator's marks): not freed here, and freed with its parent as any
 * child. */
KORUHVBoxAnswer KORUHVExecKeptOver(QWidget *owner, QDialog *box);

/* A message box of plain text over `owner`. */
KORUHVBoxAnswer KORUHVMessageOver(QWidget *owner, QMessageBox::Icon icon, const QString &text,
                                  QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                  const QString &objectName = QString());

#endif
