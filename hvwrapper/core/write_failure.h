// Why the calling thread's last write failed, told by KORUHV_GetWriteFailure.
// Each write export clears it on entry; the family's transport notes what
// the write's request met; the export's end applies the rule for a failure
// nothing was noted for.
#pragma once

#include <cstdint>

namespace koruhv {

// Clears the calling thread's write cause (KORUHV_WRITE_NO_CAUSE).
void Write_ClearFailure();

// A write request that failed: never sent (the library refused it, or the
// link was known dead), sent and answered (the device refused), or sent
// without an answer in the bound (it may still take effect). A request
// that may have gone out in part counts as sent.
void Write_NoteOutcome(bool sent, bool answered);

// Notes a write the library refused before sending; returns code.
int Write_NotSent(int code);

// The end of a write export with its code: success clears the cause; a
// failure nothing was noted for is "not sent" when the family notes every
// request it sends (tellsRequests), else stays unknown. Returns rc.
int Write_Finish(int rc, bool tellsRequests);

// The calling thread's cause as recorded so far.
int Write_Failure();

} // namespace koruhv
