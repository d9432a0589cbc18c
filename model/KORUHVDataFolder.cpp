#include "KORUHVDataFolder.h"

#include "KORUHVRunFolders.h"

#include <QDesktopServices>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace korudata {

namespace {

const char Variable[] = "XDG_DATA_HOME";

QMutex mutex;
bool moved = false;                      // under mutex
bool operatorHad = false;                // under mutex: the operator's value, while moved
QByteArray operatorValue;                // under mutex
QString refused;                         // under mutex
std::unique_ptr<korurun::Folder> folder; // under mutex; removed when the program ends

} // namespace

QString usePrivateFolder()
{
    QMutexLocker lock(&mutex);
    if (moved)
        return QString();
    // A new folder of this run (mode 0700): nothing of anyone's is in it,
    // and no one else can put anything there. Qt reaches it through its
    // descriptor: a link put at its name after the start leads nowhere.
    folder = std::make_unique<korurun::Folder>(QStringLiteral("LUMO2020-data"));
    QString why;
    if (!folder->isValid())
        why = QStringLiteral("no private folder could be made: %1").arg(folder->why());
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
    // The session bus address and the cache folder the run set for itself.
    for (const korurun::OperatorValue &v : korurun::operatorValues()) {
        if (v.had)
            env.insert(QString::fromLatin1(v.name), QFile::decodeName(v.value));
        else
            env.remove(QString::fromLatin1(v.name));
    }
    QByteArray runtime;
    if (korurun::operatorHadRuntimeFolder(&runtime))
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFile::decodeName(runtime));
    else
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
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
