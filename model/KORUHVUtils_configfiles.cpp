// Saved configurations: the main file ("ksc", holding its own base name) and
// the folder beside it with one "kvc" file per stored system.
#include "KORUHVUtils.h"

#include "KORUHVNode.h"
#include "KORUHVOperatorFile.h"
#include "KvcStream.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString kscSuffix()
{
    return QStringLiteral(".%1").arg(QStringLiteral("ksc"));
}

bool endsInKsc(const QString &path)
{
    return path.endsWith(kscSuffix(), Qt::CaseInsensitive);
}

// One component of a per-system file name. Ordinary names pass unchanged, so
// files saved before still have the names they had; a separator or control
// character could make the name reach outside the folder and becomes '_'.
QString safeNameComponent(QString text)
{
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F)
            c = QChar(u'_');
    }
    return text;
}

bool writeWhole(const QString &path, const QByteArray &bytes, QString *why)
{
    return korufile::replace(path, bytes, why);
}

} // namespace

QString KORUHVUtils::KORUHVMainConfigurationFilePath(QString chosenPath)
{
    if (endsInKsc(chosenPath))
        return chosenPath;
    return chosenPath + kscSuffix();
}

QString KORUHVUtils::KORUHVConfigurationBaseName(QString chosenPath)
{
    const QFileInfo info(chosenPath);
    return endsInKsc(chosenPath) ? info.completeBaseName() : info.fileName();
}

QString KORUHVUtils::KORUHVConfigurationFolderPath(QString chosenPath)
{
    const QFileInfo mainFile(KORUHVMainConfigurationFilePath(chosenPath));
    return mainFile.path() + QLatin1Char('/') + KORUHVConfigurationBaseName(chosenPath);
}

QString KORUHVUtils::KORUHVSingleConfigurationFilePath(QString folder, QString systemName, QString initParam)
{
    const QString address = QString(initParam).replace(QLatin1Char('.'), QLatin1Char('_'), Qt::CaseSensitive);
    return QStringLiteral("%1/%2-%3.%4")
        .arg(folder, safeNameComponent(systemName), safeNameComponent(address), QStringLiteral("kvc"));
}

bool KORUHVUtils::KORUHVSaveMainConfigurationFile(QString chosenPath, QString *why)
{
    const QString baseName = KORUHVConfigurationBaseName(chosenPath);
    // A path that names a folder ("/data/") has no base name and would put
    // the per-system files into that folder itself.
    if (baseName.isEmpty()) {
        if (why)
            *why = QStringLiteral("names a folder, not a file");
        return false;
    }
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream stream(&buffer);
        stream.setVersion(QDataStream::Qt_4_6);
        stream << baseName;
    }
    return writeWhole(KORUHVMainConfigurationFilePath(chosenPath), bytes, why);
}

bool KORUHVUtils::KORUHVSaveSingleConfigurationFile(QString folder, KORUHVNode *systemNode, bool withView,
                                                    bool withCustomView, QString *why)
{
    if (!systemNode)
        return false;
    QString ignored;
    QString &reason = why ? *why : ignored;
    const int dir = korufile::openFolder(folder, true, true, &reason);
    if (dir < 0) {
        reason = QStringLiteral("its folder %1").arg(reason);
        return false;
    }
    const QString name = QFileInfo(KORUHVSingleConfigurationFilePath(folder, systemNode->getNodeName(),
                                                                     systemNode->getInitParam()))
                             .fileName();
    bool encoded = false;
    const QByteArray bytes =
        KvcStream::encode(KORUHVCreateHashFromNodeVector(systemNode, withView, withCustomView), &encoded);
    bool ok = false;
    if (!encoded)
        reason = QStringLiteral("the configuration cannot be encoded");
    else
        ok = korufile::replaceAt(dir, name, bytes, &reason);
    ::close(dir);
    return ok;
}

QMultiHash<QString, QVariant> KORUHVUtils::KORUHVLoadConfigurationFile(QString path)
{
    QString why;
    return KORUHVReadConfigurationFile(path, &why);
}

QMultiHash<QString, QVariant> KORUHVUtils::KORUHVReadConfigurationFile(QString path, QString *why)
{
    return KORUHVReadConfigurationFileAt(AT_FDCWD, path, why);
}

QMultiHash<QString, QVariant> KORUHVUtils::KORUHVReadConfigurationFileAt(int folder, QString name,
                                                                         QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    reason.clear();
    const int fd = korufile::openForReadingAt(folder, name, &reason);
    if (fd < 0)
        return {};
    struct stat st {};
    ::fstat(fd, &st);
    if (st.st_size > KvcStream::MaxFileSize) {
        ::close(fd);
        reason = QStringLiteral("is too large to be a configuration file");
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = QStringLiteral("cannot be read");
        return {};
    }
    bool ok = false;
    QMultiHash<QString, QVariant> hash = KvcStream::read(&file, &ok);
    if (!ok)
        reason = QStringLiteral("is not a readable configuration file (truncated or damaged)");
    else if (hash.isEmpty())
        reason = QStringLiteral("holds no configuration");
    return ok ? hash : QMultiHash<QString, QVariant>();
}

bool KORUHVUtils::KORUHVDeleteConfigurationFile(QString path)
{
    QFile::remove(path);
    return !QFileInfo::exists(path);
}
