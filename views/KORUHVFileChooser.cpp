#include "KORUHVFileChooser.h"

#include "KORUHVSettingsStore.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

QString KORUHVChooseFile(QWidget *parent, bool forSaving, const QString &nameFilter)
{
    /* Asked before the dialog is made: it reads the file as it is made. */
    const QString why = korusettings::fileDialogSettingsProblem();
    if (!why.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("LUMO2020"),
                        QStringLiteral("The file chooser cannot be opened: its settings file %1.\nMove that "
                                       "file away and try again.")
                            .arg(why),
                        QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("fileChooserRefused"));
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return QString();
    }
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setNameFilter(nameFilter);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}
