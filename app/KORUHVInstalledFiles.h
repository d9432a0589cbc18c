/* Where the program finds the files installed beside it: the user manual
 * and the plug-in folders. An install into any prefix (and a prefix moved
 * afterwards) keeps its files below the program's folder, as the runpath
 * does for the libraries; the Debian package's fixed places under /usr
 * are kept as well. Never the working folder. */
#ifndef KORUHVINSTALLEDFILES_H
#define KORUHVINSTALLEDFILES_H

#include <QString>
#include <QStringList>

/* The manual's place below the data folder, and that fixed place. */
extern const char *const KORUHVManualBelowData;
extern const char *const KORUHVFixedManualPath;

/* The data folder of an install whose program sits in programDir. */
QString KORUHVDataDirBeside(const QString &programDir);

/* The plug-in folders, the installed ones first. */
QStringList KORUHVPluginDirs(const QString &programDir);

/* The user manual looked for first, below the data folder beside the
 * program. */
QString KORUHVManualBesidePath(const QString &programDir);
/* The user manual: the one installed beside the program when it is there
 * (a regular file, by the rule of KORUHVOperatorFile.h), else the fixed
 * place (which may be missing too). */
QString KORUHVManualPath(const QString &programDir);

/* What Help > User Manual says when it opened path, the fixed place, while
 * something refused by the rule stands beside the program (a pipe, a link):
 * which file was passed over and why. Empty when nothing was. */
QString KORUHVManualPassedOverText(const QString &programDir, const QString &path);

/* What Help > User Manual says when the manual did not open: the files it
 * looked for (lookedFirst, beside the program, then path) and what is
 * wrong with each, or that nothing could open path (why, when known) and
 * what was refused at lookedFirst, and why, when path was taken instead. */
QString KORUHVManualFailureText(const QString &path, bool fileExists, const QString &why = QString(),
                                const QString &lookedFirst = QString());

/* Why no PDF viewer would open the manual, as far as the desktop tells
 * (xdg-mime names no program for PDF files); empty when one may. */
QString KORUHVPdfViewerMissing();

#endif
