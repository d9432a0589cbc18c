// The calling thread's cause of its last failed write.
#include "write_failure.h"

#include "KORUHVWrapper.h"

namespace koruhv {

namespace {
// Per thread: two threads writing at once each read their own.
thread_local int writeFailure = KORUHV_WRITE_NO_CAUSE;
} // namespace

void Write_ClearFailure()
{
    writeFailure = KORUHV_WRITE_NO_CAUSE;
}

void Write_NoteOutcome(bool sent, bool answered)
{
    writeFailure = !sent ? KORUHV_WRITE_NOT_SENT : answered ? KORUHV_WRITE_REFUSED : KORUHV_WRITE_NO_ANSWER;
}

int Write_NotSent(int code)
{
    Write_NoteOutcome(false, false);
    return code;
}

int Write_Finish(int rc, bool tellsRequests)
{
    if (rc == 0)
        writeFailure = KORUHV_WRITE_NO_CAUSE;
    else if (writeFailure == KORUHV_WRITE_NO_CAUSE && tellsRequests)
        writeFailure = KORUHV_WRITE_NOT_SENT;
    return rc;
}

int Write_Failure()
{
    return writeFailure;
}

} // namespace koruhv

extern "C" int KORUHV_GetWriteFailure(void)
{
    return koruhv::Write_Failure();
}
