#include "KORUHVInstalledFiles.h"

#include <QDir>
#include <QFileInfo>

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

QString KORUHVManualPath(const QString &programDir)
{
    const QString beside =
        KORUHVDataDirBeside(programDir) + QLatin1Char('/') + QLatin1String(KORUHVManualBelowData);
    if (QFileInfo(beside).isFile())
        return beside;
    return QString::fromLatin1(KORUHVFixedManualPath);
}

QString KORUHVManualFailureText(const QString &path, bool fileExists)
{
    const QString head = QStringLiteral(
        "Unable to find KORU\nLUMO2020 User Manual,\nplease open it from\nthe LUMO2020 folder.");
    if (!fileExists)
        return head + QStringLiteral("\n\nThe file %1 does not exist.").arg(path);
    return head + QStringLiteral("\n\nThe manual is %1, but no program opened it: opening a PDF needs "
                                 "xdg-open (package xdg-utils) and a PDF viewer.")
                      .arg(path);
}
