#pragma once

#include <sys/types.h>

namespace platform::posix {

// Whether a device number is that of a Unix 98 pseudo-terminal slave
// (/dev/pts/<n>). These are numbered afresh in every devpts instance.
bool IsUnix98PtySlave(dev_t device);

// Whether a device number is that of a pseudo-terminal slave of either kind:
// Unix 98 or the legacy BSD /dev/ttyp<n>.
bool IsPseudoTerminalSlave(dev_t device);

}  // namespace platform::posix
