// The end of the user's session on a POSIX system: it reaches the program as
// SIGTERM or SIGHUP. For the window backend's own use.
//
// Until the event loop runs nothing can have changed, and start-up may be
// stuck (on a display or a session bus that does not answer), so the signal
// ends the program at once, with 0. Once the loop runs, the signal only
// writes a byte to a pipe, and the loop, woken by it, ends the program as
// closing the window does. So a signal never cuts a save short; one that
// comes during a save is taken after it. Where the loop cannot get back to
// the pipe in a short time (its thread waits on a display that no longer
// answers), a thread of its own ends the program with 0, once a save in
// progress has finished (SaveLock).
#pragma once

namespace platform::posix {

// Takes the two signals and starts the watching thread. Call before the
// window system starts; it takes no file descriptor (under a tight limit the
// window system needs every one).
void TakeTheSessionsEnd();

// The pipe's end the loop watches, made on the first call; -1 when it cannot
// be made, and the signals keep ending the program at once.
int SessionEndPipe();

// The loop has seen the pipe become readable: empties it and notes the end.
void TakeSessionEndBytes();

// The loop runs: from now on a signal goes through the pipe. Call from the
// loop's first turn.
void LoopRunning();

// Whether the session has ended.
bool SessionEnded();

}  // namespace platform::posix
