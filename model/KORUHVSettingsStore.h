/* The settings store KORU/App (the connection parameters the program
 * remembers). Its files go by the rule of KORUHVOperatorFile.h before the
 * store reads them, and so do the lock files Qt opens beside the written
 * ones and the store's own folder: a special file, a link at the name or
 * another user's file there would hold the program (a named pipe) or be
 * written through, and a file far larger than any settings file would be
 * read whole at the start, so the program then starts with the defaults, keeps what it remembers for
 * this run only, and says so once.
 *
 * Qt never opens the store's files by their names: they are read by that
 * rule into a private folder of the run (korurun::Folder) each time the
 * store is opened, Qt works on the copies, and when the store is freed
 * the keys it changed are put over App.conf as it is then (read again by
 * the rule), written back as a whole file (korufile::replaceAt). A save
 * that fails after the start is said on screen, in one box. */
#ifndef KORUHVSETTINGSSTORE_H
#define KORUHVSETTINGSSTORE_H

#include <QSettings>
#include <QString>
#include <QWidget>

#include <memory>

namespace korusettings {

/* The store, or a store of this run only (starting empty) when a file the
 * store would read or write is refused. The box that says so at the start
 * stands above asker, when given, once that is shown; a refusal after the
 * user's files were used is said as a failed save. Freeing the store saves
 * it. */
std::unique_ptr<QSettings> open(QWidget *asker = nullptr);

/* Why the files were refused ("" when they are used); the first refusal
 * is also said once on the error output and, where there is a screen, in a
 * box. */
QString refusal();
/* Held while Qt's file dialog is made, shown and freed: Qt's user-scope
 * settings (where the dialog reads its state as it is made and writes it,
 * with a lock file, as it is freed) go to a private folder of this run,
 * made by mkdtemp and checked by the rule, so nothing put at the user's
 * QtProject.conf or its lock while the dialog is open is ever opened. The
 * store above keeps the user's own folder. why() says why not (then the
 * dialog is not to be made). */
class ChooserSettings {
public:
    ChooserSettings();
    ~ChooserSettings();
    ChooserSettings(const ChooserSettings &) = delete;
    ChooserSettings &operator=(const ChooserSettings &) = delete;
    QString why() const { return why_; }

private:
    QString why_;
    bool entered_ = false;
};

} // namespace korusettings

#endif
