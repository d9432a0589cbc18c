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

// The answer to a write this library does not perform (a parameter it has no
// way to write): noted as not sent, and the family's code for it returned,
// never 0, so no caller takes it for done.
int Write_NotPerformed(int code);

} // namespace koruhv
