#include "KORUHVFileChooser.h"
#include "KORUHVBoxOver.h"

#include "KORUHVDataFolder.h"
#include "KORUHVSettingsStore.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

QString KORUHVChooseFile(QWidget *parent, bool forSaving, const QString &nameFilter)
{
    /* The dialog's own state goes to a private folder from before it is
     * made until it is freed: the user's QtProject.conf is never opened.
     * Its file kinds come from the run's private data folder alone; without
     * one the user's MIME folder would be read, so it is not made. */
    const korusettings::ChooserSettings chooserSettings;
    QString why;
    if (!chooserSettings.why().isEmpty())
        why = QStringLiteral("its settings file %1").arg(chooserSettings.why());
    else if (!korudata::problem().isEmpty())
        why =
            QStringLiteral("the file kinds it looks up have no private folder (%1)").arg(korudata::problem());
    if (!why.isEmpty()) {
        KORUHVMessageOver(parent, QMessageBox::Warning,
                          QStringLiteral("The file chooser cannot be opened: %1.").arg(why), QMessageBox::Ok,
                          QMessageBox::NoButton, QStringLiteral("fileChooserRefused"));
        return QString();
    }
    auto *dialog = new QFileDialog(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setNameFilter(nameFilter);
    QStringList chosen;
    const KORUHVBoxAnswer answer = KORUHVExecOver(
        parent, dialog, [&chosen](QDialog *d) { chosen = static_cast<QFileDialog *>(d)->selectedFiles(); });
    // A window closed while its file dialog was open takes no name.
    if (!answer.is(QDialog::Accepted))
        return QString();
    return chosen.isEmpty() ? QString() : chosen.first();
}
