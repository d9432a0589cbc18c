/* The main window's side of the change log: a writer that cannot write is
 * reported to the operator once per failure episode, without blocking. */
#include "KORUHVLogAppender.h"
#include "MainWindow.h"

#include <QMessageBox>
#include <QVariantMap>

namespace {

void sayFailing(QMessageBox *box, const QVariantMap &failing)
{
    box->setProperty("failingLogs", failing);
    QString text;
    for (auto it = failing.constBegin(); it != failing.constEnd(); ++it)
        text += QStringLiteral("The change log of %1 could not be written to\n%2.\n")
                    .arg(it.key(), it.value().toString());
    text += QStringLiteral("New records are kept and written again every second; past %1 records "
                           "they are counted and dropped.")
                .arg(QString::number(KORUHVLogAppender::DefaultMaxHeldRecords));
    box->setText(text);
}

} // namespace

void MainWindow::handleLogWriteFailed(QString sysName, QString path, QString error)
{
    /* One box for every system whose records are refused (a shared log name
     * fails for all of them at once): a further episode while the box is up
     * adds its system, or updates it, and each stays named. */
    auto *box = findChild<QMessageBox *>(QStringLiteral("logWriteFailedBox"), Qt::FindDirectChildrenOnly);
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"), QString(), QMessageBox::Ok,
                              this);
        box->setObjectName(QStringLiteral("logWriteFailedBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
    }
    QVariantMap failing = box->property("failingLogs").toMap();
    failing.insert(sysName, QStringLiteral("%1\n(%2)").arg(path, error));
    sayFailing(box, failing);
    box->show();
}

void MainWindow::handleLogWriteResumed(QString sysName, QString)
{
    /* A system whose file now takes its lines leaves the box; the box closes
     * with the last one. */
    auto *box = findChild<QMessageBox *>(QStringLiteral("logWriteFailedBox"), Qt::FindDirectChildrenOnly);
    if (!box)
        return;
    QVariantMap failing = box->property("failingLogs").toMap();
    failing.remove(sysName);
    if (failing.isEmpty()) {
        box->close();
        return;
    }
    sayFailing(box, failing);
}
