/* The folders the program makes for itself (Qt's private data folder, the
 * file chooser's settings folder, the runtime folder, the settings of a run
 * whose remembered settings were refused), and the places they are made in.
 *
 * The place (TMPDIR, else /tmp) is taken only by the file rule: an absolute
 * name of a real folder, never a link at its name, of the user or root, and
 * when others may write it, with the sticky bit (so no one else can rename
 * or remove what is made there). A place refused is said with its reason,
 * and the next safe one (/tmp, /var/tmp) is used instead; TMPDIR is set to
 * it for the run, so Qt and the libraries make their own files there too.
 *
 * Each folder is made with mkdirat (mode 0700) in the place held open, then
 * held by a descriptor from making to removing; Qt is given its path through
 * that descriptor (/proc/PID/fd/N), so a name swapped for a link after the
 * start leads nowhere: nothing put there is opened or written. At the end
 * the folder is emptied by descriptor (openat/unlinkat, O_NOFOLLOW,
 * O_DIRECTORY, never following a link), and its name removed only while it
 * is still that folder; the same is done when SIGTERM, SIGINT or SIGHUP
 * ends the program. */
#ifndef KORUHVRUNFOLDERS_H
#define KORUHVRUNFOLDERS_H

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace korurun {

/* Why the folder at path may not hold the run's folders (or be the home
 * folder): not absolute, missing, a link, not a folder, another user's
 * (root's aside), written by others without the sticky bit, or (written)
 * not writable by the user; empty when it may. Looks without opening. */
QString placeProblem(const QString &path, bool written = true);
/* placeProblem (not written) for a folder a library reads from by its
 * name: refused also where others may write it at all, sticky bit or not,
 * as they could put something new there (a named pipe) after any look. */
QString readPlaceProblem(const QString &path);
/* Why a folder above path (as named, and as it really is) lets another
 * user rename what is below it: written by others without the sticky bit,
 * or another user's (root's aside). Empty when none does. */
QString aboveProblem(const QString &path);
/* path without the slashes at its end ("link/" names what the link leads
 * to, not the link). */
QString withoutTrailingSlashes(const QString &path);

/* Why an entry of a list of shared folders (XDG_CONFIG_DIRS, XDG_DATA_DIRS)
 * may not be read from, by the rule of placeProblem (not written): not
 * absolute, a link, another user's, written by others without the sticky
 * bit; a missing one by the nearest folder there is on its way. Empty when
 * it may. */
QString sharedFolderProblem(const QString &entry);

/* Before anything reads TMPDIR: checks it and sets it to the place the
 * run's folders go to. Once a run; the notice (empty when TMPDIR was fine),
 * also in notice() afterwards. */
QString prepareTempPlace();
QString notice();
/* The checked place (empty when there is none, then why says why). */
QString tempPlace(QString *why = nullptr);

/* The same check for the home folder (HOME), which need not be writable:
 * "HOME-path reason", empty when it is fine. */
QString homeProblem();

/* Before the folders below are looked at: XDG_CONFIG_HOME, XDG_DATA_HOME,
 * XDG_CACHE_HOME and XDG_RUNTIME_DIR set to a relative name (taken in the
 * working folder by the libraries that do not pass it over) are unset for
 * the run; a relative HOME is replaced by an empty private folder of the
 * run (then homeProblem() gives the operator's and why). The operator's
 * values go back to the programs started. The notices, one per refusal. */
QStringList refuseRelativeFolders();

/* Before anything reads them: XDG_CONFIG_DIRS and XDG_DATA_DIRS (else
 * their defaults) keep only their entries sharedFolderProblem takes, in
 * their order; where none is left, the defaults it takes (else a place
 * where nothing is). Set so for the run only; the operator's values go
 * back to the programs started. A notice for each list with a refusal,
 * naming each entry refused and why. */
QStringList useSharedFolders();

/* Whether path is, or lies in, a folder of the run (followed through
 * links, as the file chooser would show it). */
bool isRunFolder(const QString &path);

/* Gives the run a private runtime folder (XDG_RUNTIME_DIR) where it has none
 * or its own is refused (Qt takes it only as a real folder of the user's,
 * mode 0700, under no folder that lets another user rename it); the
 * operator's own value goes back to the programs LUMO2020 starts. The
 * notice: the operator's refused and why, or why the run has none; empty
 * where the operator's is used or the run simply has its own. */
QString useRuntimeFolder();
/* The operator's XDG_RUNTIME_DIR: had (set or not) and its value. */
bool operatorHadRuntimeFolder(QByteArray *value);

/* Why the user's folder a variable names (the XDG variable where it is set
 * and absolute, else fallback under HOME) may not be used, by the rule of
 * readPlaceProblem: "path reason", empty when it is fine or missing where
 * HOME is fine. Where the folder the variable names is missing, the folder
 * it would be made in goes by the rule; where HOME is refused, the folder
 * under it is named with the home folder's reason. Where the run has its
 * own folder instead (below), the user's and why. */
QString userFolderProblem(const char *variable, const QString &fallback);

/* Gives the run a private cache folder (XDG_CACHE_HOME) where the user's is
 * refused by userFolderProblem, so Qt's and Mesa's caches go there: the
 * notice (empty when the user's is used). The operator's value goes back
 * to the programs LUMO2020 starts. */
QString useCacheFolder();

/* The same for the settings folder (XDG_CONFIG_HOME, else ~/.config): where
 * it is refused, Qt's own settings (its logging rules, read as its
 * libraries load, and any other it looks for there) are looked for in an
 * empty private folder of the run instead, never in the refused one. */
QString useConfigFolder();

/* Where the session bus address (DBUS_SESSION_BUS_ADDRESS) is not set, sets
 * it to the bus of the run's runtime folder ($XDG_RUNTIME_DIR/bus, the
 * operator's session bus where the runtime folder is the operator's; else
 * a name in the run's private folder, where nothing is): a connection then
 * fails at once, and D-Bus never starts a bus of its own, which would write
 * under HOME. The operator's value goes back to the programs started. */
void keepSessionBusFromStarting();

/* The variables the run changed for itself, with the operator's values
 * (empty name list when none): had is false where the operator had none. */
struct OperatorValue {
    QByteArray name;
    bool had;
    QByteArray value;
};
QList<OperatorValue> operatorValues();

/* Removes every folder of the run still made, then ends the process with
 * rc at once, running no destructor: the end of a run in which a call still
 * waits in an outside library (it may use what they would free). */
[[noreturn]] void endWithoutDestructors(int rc);

/* One private folder of the run. */
class Folder {
public:
    /* Makes prefix-XXXXXX in the checked place. */
    explicit Folder(const QString &prefix);
    /* Empties it by descriptor and removes its name where that is still it. */
    ~Folder();
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    bool isValid() const { return fd_ >= 0; }
    QString why() const { return why_; }
    /* The name it was made under (for messages). */
    QString madePath() const { return made_; }
    /* The path that reaches it through its descriptor, whatever is at its
     * name now: the one to give Qt. */
    QString path() const { return held_; }
    int descriptor() const { return fd_; }

private:
    friend void endWithoutDestructors(int rc);
    friend bool isRunFolder(const QString &path);
    /* Empties it and removes its name (once), under the list's lock. */
    void removeNow();

    int fd_ = -1;
    int place_ = -1;
    int slot_ = -1; // where a signal that ends the program finds it
    QString name_;
    QString made_;
    QString held_;
    QString why_;
    struct stat st_ {};
};

} // namespace korurun

#endif
