// Why the calling thread's last write failed, told by KORUHV_GetWriteFailure:
// each write export clears it on entry, the backend notes the cause where it
// knows it.
#pragma once

namespace koruhv {

// Clears the calling thread's write cause (KORUHV_WRITE_NO_CAUSE).
void Write_ClearFailure();

// Records why the calling thread's write under way fails (KORUHV_WRITE_*).
void Write_NoteFailure(int cause);

// The calling thread's cause as recorded so far.
int Write_Failure();

} // namespace koruhv
