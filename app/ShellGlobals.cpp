/*
 * Holds the program-wide statics and the test hooks for timings and the event server's address.
 * The stop flag and the log file name are guarded by their own mutexes. The address is kept under
 * a separate lock. Each timing is an atomic, so a setter can change it without a lock and the next
 * read sees the new value.
 */
#include "ShellGlobals.h"

#include "KORUHVDeviceCall.h"
#include "KORUHVEventServer.h"

#include <atomic>

QMutex logfileMutex;
QString logFilename;
QMutex stopFlagMutex;
bool stopFlag = false;

namespace {
QMutex hookMutex;
QString serverAddress;
// Defaults in milliseconds; the setters store whatever they are given, unchecked.
std::atomic<int> identTimeout{KORUHV_IDENT_TIMEOUT_MS};
std::atomic<int> retryPause{50};
std::atomic<int> rackSilence{15000};
std::atomic<int> splashWait{3000};
std::atomic<int> ownStreamWait{20000};
std::atomic<int> valueSilence{20000};
} // namespace

// A stop asked through the device call layer counts as much as stopFlag, and it is tested first,
// without taking stopFlagMutex.
bool isStopRequested()
{
    /* Exit or a wait's Cancel asked the work under way to stop. */
    if (KORUHVDeviceCall::stopRequested())
        return true;
    QMutexLocker lock(&stopFlagMutex);
    return stopFlag;
}

void setEventServerAddressForTest(const QString &address)
{
    QMutexLocker lock(&hookMutex);
    // Copied under hookMutex, so a reader on another thread never sees a half-assigned string.
    serverAddress = address;
}

QString eventServerAddress()
{
    QMutexLocker lock(&hookMutex);
    return serverAddress;
}

void setIdentificationTimeoutForTest(int ms)
{
    identTimeout = ms;
}

int identificationTimeoutMs()
{
    return identTimeout;
}

void setEventRetryPauseForTest(int ms)
{
    retryPause = ms;
}

int eventRetryPauseMs()
{
    return retryPause;
}

void setRackSilenceForTest(int ms)
{
    rackSilence = ms;
}

int rackSilenceMs()
{
    return rackSilence;
}

void setOwnStreamWaitForTest(int ms)
{
    ownStreamWait = ms;
}

int ownStreamWaitMs()
{
    return ownStreamWait;
}

void setValueSilenceForTest(int ms)
{
    valueSilence = ms;
}

int valueSilenceMs()
{
    return valueSilence;
}

void setSplashWaitForTest(int ms)
{
    splashWait = ms;
}

int splashWaitMs()
{
    return splashWait;
}
