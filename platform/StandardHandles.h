#pragma once

namespace platform {

// Makes sure that standard input, output and error are taken, so that no
// file, socket or pipe that the process opens later gets one of their places
// and with it the console's output. One that is missing is taken by the null
// device, opened for reading only: console writes then fail as they fail on
// a missing standard output. Call it first thing in main, before anything
// opens a file and while the process has one thread.
void ReserveStandardHandles();

}  // namespace platform
