#include "WriteOutcomeBox.h"

#include "KORUHVWriteGate.h"

#include <QMessageBox>

QMessageBox *syspanel::showWriteOutcome(QWidget *owner, const char *objectName, const QString &parameter,
                                        const QString &systemName, const KORUHVWriteResult &r)
{
    if (r.written())
        return nullptr;
    const QString text = systemName.isEmpty()
                             ? QStringLiteral("%1: %2").arg(parameter, r.text)
                             : QStringLiteral("%1 of system %2: %3").arg(parameter, systemName, r.text);
    auto *box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"), text, QMessageBox::Ok, owner);
    box->setObjectName(QString::fromLatin1(objectName));
    box->setTextFormat(Qt::PlainText); /* names and device texts are plain text */
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}
