/* Texts from devices, files and the operator are shown as they are, never
 * as markup. Qt takes a label's or a tool tip's text for rich text when it
 * merely looks like it (a rack's "SwRelease" holding "<b>...</b>", an
 * address or a system name with tags), so the program shows every label as
 * plain text unless it set Qt::RichText itself for a text of its own (the
 * About dialog), and shows a tool tip that looks like markup as the plain
 * text it is. Message boxes and progress dialogs are labels too.
 *
 * KORUHVPlainTexts::install() puts one filter on the application (the main
 * window does it; it is idempotent). GUI thread only. */
#ifndef KORUHVPLAINTEXTS_H
#define KORUHVPLAINTEXTS_H

#include <QObject>

class KORUHVPlainTexts : public QObject {
public:
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

#endif
