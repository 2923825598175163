#pragma once

namespace platform {

// Runs `handler` when the process ends, whichever way it ends: EndProcess
// or a return from main. For the process's last words (the console drain);
// register each handler once.
void AtProcessEnd(void (*handler)());

// Ends the process from any thread with exit code 0 after running the
// handlers; static destructors do not run under the live threads. A second
// caller waits for the first instead of cutting its handlers short.
[[noreturn]] void EndProcess();

// From now on the user's interrupt ends the process as a stop does, through
// EndProcess (the console written out, exit code 0): Ctrl+C, Ctrl+Break and
// a closed console window on Windows; SIGINT, SIGTERM and SIGHUP on Linux.
// Called once, before any other thread starts (on Linux the signals are
// blocked in every thread and taken by one of their own).
void EndProcessOnInterrupt();

}  // namespace platform
