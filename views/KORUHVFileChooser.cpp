#include "KORUHVFileChooser.h"
#include "KORUHVBoxOver.h"

#include "KORUHVSettingsStore.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

QString KORUHVChooseFile(QWidget *parent, bool forSaving, const QString &nameFilter)
{
    /* The dialog's own state goes to a private folder from before it is
     * made until it is freed; the user's file is still looked at, so that
     * one made hostile is told of. */
    const korusettings::ChooserSettings chooserSettings;
    QString why = chooserSettings.why();
    if (why.isEmpty())
        why = korusettings::fileDialogSettingsProblem();
    if (!why.isEmpty()) {
        KORUHVMessageOver(
            parent, QMessageBox::Warning,
            QStringLiteral("The file chooser cannot be opened: its settings file %1.\nMove that "
                           "file away and try again.")
                .arg(why),
            QMessageBox::Ok, QMessageBox::NoButton, QStringLiteral("fileChooserRefused"));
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
