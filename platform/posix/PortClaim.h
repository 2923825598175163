#pragma once

#include <sys/types.h>

namespace platform::posix {

// Claims an open serial device for this process alone, and for no longer
// than it lives: an flock that every later claim (root's too) fails on; the
// exclusive flag (TIOCEXCL), which makes the kernel refuse every further
// open by a process without CAP_SYS_ADMIN, on every device but a
// pseudo-terminal slave; and DTR and RTS, which Linux raises on the first
// open, dropped again. `device` is the device number of the node. 0, or the
// errno of the step that failed; nothing stays claimed then.
int ClaimPort(int fd, dev_t device);

// Undoes ClaimPort before the device is closed. The exclusive flag is
// cleared on every kind of device: on a real one a process that still has
// it open would otherwise keep others out after this close, and on a
// pseudo-terminal it takes away a flag that another program left behind.
void ReleaseClaim(int fd);

}  // namespace platform::posix
