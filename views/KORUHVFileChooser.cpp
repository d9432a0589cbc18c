#include "KORUHVFileChooser.h"
#include "KORUHVBoxOver.h"

#include "KORUHVDataFolder.h"
#include "KORUHVRunFolders.h"
#include "KORUHVSettingsStore.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QUrl>

namespace {

/* The kind and icon of each listed name, from what the folder says of it
 * and its suffix alone. Qt's own look-up reads the start of any file whose
 * name its file kinds do not know (every .ksc, .kvc, .kas): a name swapped
 * for a named pipe between its look and its open holds the window for
 * good, and a link is followed. It also reads the file kinds' own files,
 * which nothing here needs. So no listed file, and no file kinds' file, is
 * ever opened. */
class ListedFileKinds : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override { return icon(info.isDir() ? Folder : File); }
    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("File") : QStringLiteral("%1 File").arg(suffix);
    }
};

} // namespace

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
    /* Qt lists the folder a dialog starts in as it is made, before any
     * other kinds can be given, and keeps it first in the dialog's Back
     * history: it is made on the root folder, where only root puts files
     * (else, where others may, on its own private folder), and is then
     * taken to the folder it would have started in. The operator starts in
     * a folder of their own, never in one of the run's, and Back leads to
     * no folder of the run's. */
    static QUrl lastFolder; // the folder the last dialog ended in (Qt keeps none across dialogs here)
    const QString own =
        QFileInfo(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName()).path();
    const auto operatorsFolder = [](const QUrl &url) {
        return !url.isEmpty() && url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir() &&
               !korurun::isRunFolder(url.toLocalFile());
    };
    QUrl startIn = lastFolder;
    if (!operatorsFolder(startIn))
        startIn = QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
                      .value(QStringLiteral("FileDialog/lastVisited"))
                      .toUrl();
    if (!operatorsFolder(startIn))
        startIn = QUrl::fromLocalFile(QDir::currentPath());
    if (!operatorsFolder(startIn))
        startIn = QUrl::fromLocalFile(QDir::rootPath());
    const QString madeOn = korurun::placeProblem(QDir::rootPath(), false).isEmpty() ? QDir::rootPath() : own;
    auto *dialog = new QFileDialog(parent, QString(), madeOn);
    // Shared by every dialog (the list's own thread asks it too), kept for
    // the run: a dialog freed later may still ask.
    static ListedFileKinds *const kinds = new ListedFileKinds;
    dialog->setIconProvider(kinds);
    dialog->setDirectoryUrl(startIn);
    dialog->setHistory({});
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setNameFilter(nameFilter);
    QStringList chosen;
    const KORUHVBoxAnswer answer = KORUHVExecOver(parent, dialog, [&chosen](QDialog *d) {
        chosen = static_cast<QFileDialog *>(d)->selectedFiles();
        lastFolder = static_cast<QFileDialog *>(d)->directoryUrl();
    });
    // A window closed while its file dialog was open takes no name.
    if (!answer.is(QDialog::Accepted))
        return QString();
    return chosen.isEmpty() ? QString() : chosen.first();
}
