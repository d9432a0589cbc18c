#include "KORUHVDataFolder.h"

#include "KORUHVOperatorFile.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

namespace korudata {

namespace {

const char Variable[] = "XDG_DATA_HOME";

QMutex mutex;
bool moved = false;                    // under mutex
bool operatorHad = false;              // under mutex: the operator's value, while moved
QByteArray operatorValue;              // under mutex
QString refused;                       // under mutex
std::unique_ptr<QTemporaryDir> folder; // under mutex; removed when the program ends

} // namespace

QString usePrivateFolder()
{
    QMutexLocker lock(&mutex);
    if (moved)
        return QString();
    // A new folder of this run (mode 0700): nothing of anyone's is in it,
    // and no one else can put anything there.
    folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/LUMO2020-data-XXXXXX"));
    QString why;
    if (!folder->isValid()) {
        why = QStringLiteral("no private folder could be made: %1").arg(folder->errorString());
    } else {
        const int fd = korufile::openFolder(folder->path(), true, false, &why);
        if (fd >= 0)
            ::close(fd);
        else
            why = QStringLiteral("its private folder %1 %2").arg(folder->path(), why);
    }
    if (!why.isEmpty()) {
        folder.reset();
        refused = why;
        return why;
    }
    operatorHad = qEnvironmentVariableIsSet(Variable);
    operatorValue = qgetenv(Variable);
    qputenv(Variable, QFile::encodeName(folder->path()));
    moved = true;
    refused.clear();
    return QString();
}

QString problem()
{
    QMutexLocker lock(&mutex);
    return refused;
}

QProcessEnvironment operatorEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QMutexLocker lock(&mutex);
    if (moved) {
        if (operatorHad)
            env.insert(QString::fromLatin1(Variable), QFile::decodeName(operatorValue));
        else
            env.remove(QString::fromLatin1(Variable));
    }
    return env;
}

bool openUrl(const QUrl &url)
{
    bool own = false;
    {
        QMutexLocker lock(&mutex);
        own = moved;
    }
    const bool mail = url.scheme() == QLatin1String("mailto");
    const QString opener =
        own ? QStandardPaths::findExecutable(mail ? QStringLiteral("xdg-email") : QStringLiteral("xdg-open"))
            : QString();
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);
    QProcess process;
    process.setProgram(opener);
    process.setArguments({QString::fromUtf8(url.toEncoded())});
    process.setProcessEnvironment(operatorEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

} // namespace korudata
