#include "KORUHVInstalledFiles.h"

#include "KORUHVDataFolder.h"
#include "KORUHVOperatorFile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifndef KORU_PROGRAM_TO_DATA
#define KORU_PROGRAM_TO_DATA "../share"
#endif

const char *const KORUHVManualBelowData = "KORU/RORERAVA2020/MN5190_LUMO2020_REV9.pdf";
const char *const KORUHVFixedManualPath = "/usr/share/KORU/RORERAVA2020/MN5190_LUMO2020_REV9.pdf";

QString KORUHVDataDirBeside(const QString &programDir)
{
    return QDir::cleanPath(programDir + QLatin1Char('/') + QStringLiteral(KORU_PROGRAM_TO_DATA));
}

QStringList KORUHVPluginDirs(const QString &programDir)
{
    QStringList dirs;
    const QString beside = KORUHVDataDirBeside(programDir) + QStringLiteral("/KORUControlSofware/plugins/");
    const QString fixed = QStringLiteral("/usr/share/KORUControlSofware/plugins/");
    dirs << fixed;
    if (QDir::cleanPath(beside) != QDir::cleanPath(fixed))
        dirs << beside;
    dirs << programDir + QStringLiteral("/plugins/");
    return dirs;
}

QString KORUHVManualBesidePath(const QString &programDir)
{
    return KORUHVDataDirBeside(programDir) + QLatin1Char('/') + QLatin1String(KORUHVManualBelowData);
}

QString KORUHVManualPath(const QString &programDir)
{
    const QString beside = KORUHVManualBesidePath(programDir);
    if (korufile::problem(beside, false).isEmpty())
        return beside;
    return QString::fromLatin1(KORUHVFixedManualPath);
}

namespace {

// "The manual beside the program, ..., was not used: it ...." when the one
// looked for first (beside) stands there but is refused by the rule and
// another (path) was taken; empty otherwise.
QString passedOverSentence(const QString &beside, const QString &path)
{
    const QFileInfo info(beside);
    if (beside.isEmpty() || path == beside || (!info.exists() && !info.isSymLink()))
        return QString(); // used, or no manual there: nothing passed over
    const QString problem = korufile::problem(beside, false);
    if (problem.isEmpty())
        return QString();
    return QStringLiteral("The manual beside the program, %1, was not used: it %2.").arg(beside, problem);
}

} // namespace

QString KORUHVManualPassedOverText(const QString &programDir, const QString &path)
{
    const QString sentence = passedOverSentence(KORUHVManualBesidePath(programDir), path);
    if (sentence.isEmpty())
        return QString();
    return sentence + QStringLiteral("\nThe installed manual %1 was opened instead.").arg(path);
}

QString KORUHVManualFailureText(const QString &path, bool fileExists, const QString &why,
                                const QString &lookedFirst)
{
    if (!fileExists) {
        QString text = QStringLiteral("Unable to find KORU\nLUMO2020 User Manual,\nplease open it from\nthe "
                                      "LUMO2020 folder.\n\n");
        const auto said = [](const QString &file) {
            const QString problem = korufile::problem(file, false);
            return QStringLiteral("The file %1 %2.")
                .arg(file, problem.isEmpty() ? QStringLiteral("does not exist") : problem);
        };
        if (!lookedFirst.isEmpty() && lookedFirst != path)
            text += said(lookedFirst) + QStringLiteral("\n");
        return text + said(path);
    }
    // The installed manual did not open: what was refused beside the
    // program is said as well, or the operator never learns of it.
    const QString passedOver = passedOverSentence(lookedFirst, path);
    return QStringLiteral("Unable to open the KORU LUMO2020 User Manual %1: %2. Opening a PDF needs xdg-open "
                          "(package xdg-utils) and a PDF viewer.")
               .arg(path, why.isEmpty() ? QStringLiteral("no program opened it") : why) +
           (passedOver.isEmpty() ? QString() : QStringLiteral("\n\n") + passedOver);
}

QString KORUHVPdfViewerMissing()
{
    /* xdg-open hands a file to the program the desktop names for its kind
     * and says nothing when there is none: ask first, where it can be
     * asked. Without xdg-mime the desktop's own way is tried. */
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (mime.isEmpty())
        return QString();
    QProcess query;
    query.setProcessEnvironment(korudata::operatorEnvironment());
    query.start(mime,
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return QString();
    }
    if (!QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed().isEmpty())
        return QString();
    return QStringLiteral("no PDF viewer is set up on this desktop");
}
