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
#include <vector>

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

namespace {

/* The main file's bytes (its base name); false with the reason when the
 * chosen path names no file. */
bool mainFileBytes(const QString &chosenPath, QByteArray *bytes, QString *why)
{
    const QString baseName = KORUHVUtils::KORUHVConfigurationBaseName(chosenPath);
    // A path that names a folder ("/data/") has no base name and would put
    // the per-system files into that folder itself.
    if (baseName.isEmpty()) {
        *why = QStringLiteral("names a folder, not a file");
        return false;
    }
    bytes->clear();
    QBuffer buffer(bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    stream.setVersion(QDataStream::Qt_4_6);
    stream << baseName;
    return true;
}

bool systemFileBytes(KORUHVNode *systemNode, bool withView, bool withCustomView, QByteArray *bytes,
                     QString *why)
{
    bool encoded = false;
    *bytes = KvcStream::encode(
        KORUHVUtils::KORUHVCreateHashFromNodeVector(systemNode, withView, withCustomView), &encoded);
    if (!encoded)
        *why = QStringLiteral("the configuration cannot be encoded");
    return encoded;
}

QString systemFileName(const QString &folder, KORUHVNode *systemNode)
{
    return QFileInfo(KORUHVUtils::KORUHVSingleConfigurationFilePath(folder, systemNode->getNodeName(),
                                                                    systemNode->getInitParam()))
        .fileName();
}

} // namespace

bool KORUHVUtils::KORUHVSaveMainConfigurationFile(QString chosenPath, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    QByteArray bytes;
    return mainFileBytes(chosenPath, &bytes, &reason) &&
           writeWhole(KORUHVMainConfigurationFilePath(chosenPath), bytes, &reason);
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
    QByteArray bytes;
    const bool ok = systemFileBytes(systemNode, withView, withCustomView, &bytes, &reason) &&
                    korufile::replaceAt(dir, systemFileName(folder, systemNode), bytes, &reason);
    ::close(dir);
    return ok;
}

bool KORUHVUtils::KORUHVSaveConfiguration(QString chosenPath, const QVector<SystemToSave> &systems,
                                          QString *failed, QString *why)
{
    QString ignoredFailed, ignoredWhy;
    QString &at = failed ? *failed : ignoredFailed;
    QString &reason = why ? *why : ignoredWhy;
    const QString mainPath = KORUHVMainConfigurationFilePath(chosenPath);
    const QString folder = KORUHVConfigurationFolderPath(chosenPath);
    korufile::Aside mainFile;
    std::vector<korufile::Aside> systemFiles; /* in the order of systems */
    int dir = -1;
    bool madeFolder = false;
    /* Whatever this save made goes again; what was there stays. */
    const auto undo = [&](std::size_t placed) {
        korufile::dropAside(&mainFile);
        for (std::size_t i = 0; i < systemFiles.size(); ++i) {
            korufile::dropAside(&systemFiles[i]);
            if (i < placed && !systemFiles[i].existed)
                ::unlinkat(dir, systemFiles[i].name.constData(), 0);
        }
        if (dir >= 0)
            ::close(dir);
        if (madeFolder)
            ::rmdir(QFile::encodeName(folder).constData()); /* only while empty */
        return false;
    };

    QByteArray bytes;
    at = mainPath;
    if (!mainFileBytes(chosenPath, &bytes, &reason) ||
        !korufile::writeAsideAt(AT_FDCWD, mainPath, bytes, &mainFile, &reason))
        return undo(0);
    /* The folder is made even for a save of no system, as it always was. */
    dir = korufile::openFolder(folder, true, true, &reason, &madeFolder);
    if (dir < 0) {
        if (!systems.isEmpty() && systems.first().root)
            at = KORUHVSingleConfigurationFilePath(folder, systems.first().root->getNodeName(),
                                                   systems.first().root->getInitParam());
        else
            at = folder;
        reason = QStringLiteral("its folder %1").arg(reason);
        return undo(0);
    }
    for (const SystemToSave &s : systems) {
        if (!s.root) {
            at = folder;
            reason = QStringLiteral("a system to save is gone");
            return undo(0);
        }
        at = KORUHVSingleConfigurationFilePath(folder, s.root->getNodeName(), s.root->getInitParam());
        systemFiles.emplace_back();
        if (!systemFileBytes(s.root, s.withView, s.withCustomView, &bytes, &reason) ||
            !korufile::writeAsideAt(dir, systemFileName(folder, s.root), bytes, &systemFiles.back(), &reason))
            return undo(0);
    }
    /* Every file is written: each is looked at once more before any goes in
     * place, so that a rename refused halfway is as unlikely as can be. */
    for (std::size_t i = 0; i <= systemFiles.size(); ++i) {
        const korufile::Aside &a = i < systemFiles.size() ? systemFiles[i] : mainFile;
        reason = korufile::placeProblem(a);
        if (!reason.isEmpty()) {
            at = i < systemFiles.size() ? folder + QLatin1Char('/') + QFile::decodeName(a.name) : mainPath;
            return undo(0);
        }
    }
    /* The main file last: it never names files that are not there. */
    for (std::size_t i = 0; i < systemFiles.size(); ++i)
        if (!korufile::putInPlace(&systemFiles[i], &reason)) {
            at = folder + QLatin1Char('/') + QFile::decodeName(systemFiles[i].name);
            return undo(i);
        }
    if (!korufile::putInPlace(&mainFile, &reason)) {
        at = mainPath;
        return undo(systemFiles.size());
    }
    ::close(dir);
    at.clear();
    reason.clear();
    return true;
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
