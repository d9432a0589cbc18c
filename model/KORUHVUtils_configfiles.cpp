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
#include <QSet>

#include <algorithm>
#include <climits>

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

/* A board entry lists each of its channels at its position ("vectorIndex",
 * missing: 0) among the board's channels, and a channel entry each of its
 * parameters likewise: a saved file numbers them 0 to N - 1. A position
 * outside that range cannot be the place of any entry, nor can one that
 * another entry of the same list holds already, and applying either would
 * hide the channel it stands for: why the file is refused, or empty. */
QString positionOutsideItsList(const QMultiHash<QString, QVariant> &hash)
{
    const QString position = QStringLiteral("vectorIndex");
    const auto outside = [&position](const KvcStream::Hash &entry, qsizetype count, int *at) {
        bool number = false;
        const qlonglong i = entry.value(position, QVariant(0)).toLongLong(&number);
        *at = int(std::clamp<qlonglong>(i, INT_MIN, INT_MAX));
        return !number || i < 0 || i >= count;
    };
    for (const QVariant &boardValue : hash.values(QStringLiteral("boards"))) {
        const KvcStream::Hash board = KvcStream::hashFromVariant(boardValue);
        const QList<QVariant> channels = board.values(QStringLiteral("channels"));
        const QString serial = board.value(QStringLiteral("serialNumber"), QVariant(0u)).toString();
        QSet<int> channelsPlaced;
        for (const QVariant &channelValue : channels) {
            const KvcStream::Hash channel = KvcStream::hashFromVariant(channelValue);
            int at = 0;
            const bool wasOutside = outside(channel, channels.size(), &at);
            if (!wasOutside && channelsPlaced.contains(at))
                return QStringLiteral("is damaged: it places two channels of the board with serial number %1 "
                                      "at position %2")
                    .arg(serial)
                    .arg(at);
            channelsPlaced.insert(at);
            if (wasOutside)
                return QStringLiteral("is damaged: it places a channel of the board with serial number %1 at "
                                      "position %2, outside the %3 channels it lists for that board")
                    .arg(serial)
                    .arg(at)
                    .arg(channels.size());
            const QList<QVariant> parameters = channel.values(QStringLiteral("parameters"));
            QSet<int> parametersPlaced;
            for (const QVariant &parameterValue : parameters) {
                const bool parameterOutside =
                    outside(KvcStream::hashFromVariant(parameterValue), parameters.size(), &at);
                if (!parameterOutside && parametersPlaced.contains(at))
                    return QStringLiteral("is damaged: it places two parameters of a channel of the board "
                                          "with serial number %1 at position %2")
                        .arg(serial)
                        .arg(at);
                parametersPlaced.insert(at);
                if (parameterOutside)
                    return QStringLiteral("is damaged: it places a parameter of a channel of the board with "
                                          "serial number %1 at position %2, outside the %3 parameters it "
                                          "lists for that channel")
                        .arg(serial)
                        .arg(at)
                        .arg(parameters.size());
            }
        }
    }
    return QString();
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
    else
        reason = positionOutsideItsList(hash);
    return ok && reason.isEmpty() ? hash : QMultiHash<QString, QVariant>();
}

bool KORUHVUtils::KORUHVDeleteConfigurationFile(QString path)
{
    QFile::remove(path);
    return !QFileInfo::exists(path);
}
