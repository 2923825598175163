#include "platform/posix/PseudoTerminal.h"

#include <linux/major.h>
#include <sys/sysmacros.h>

namespace platform::posix {

bool IsUnix98PtySlave(dev_t device) {
  const unsigned int number = major(device);
  return number >= UNIX98_PTY_SLAVE_MAJOR && number < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

bool IsPseudoTerminalSlave(dev_t device) { return IsUnix98PtySlave(device) || major(device) == PTY_SLAVE_MAJOR; }

}  // namespace platform::posix
