#include "platform/posix/PortClaim.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "platform/posix/PseudoTerminal.h"

namespace platform::posix {

namespace {

// Sets the exclusive flag on every device but a pseudo-terminal slave. The
// flag belongs to the tty, not to a descriptor, and lives as long as the
// kernel's tty object. For a real serial device that object is freed at the
// last close and the next open builds a fresh one with the flag clear; the
// kernel closes every descriptor of a process that ends, kill -9 included,
// so the flag goes with this process unless another process still has the
// device open (and then the device is in use anyway). A pseudo-terminal
// slave's tty object lives on for as long as its master is open: a flag
// left there by a process that ended without closing the port would refuse
// every later opener but root. There the flock and the scan of other
// processes' descriptors, which both die with the process, are what keeps a
// second opener out.
int ClaimExclusiveUse(int fd, dev_t device) {
  if (IsPseudoTerminalSlave(device)) return 0;
  return ::ioctl(fd, TIOCEXCL) == 0 ? 0 : errno;
}

// Linux raises DTR and RTS on the first open; the pulse cannot be avoided,
// only cut short. A device without modem lines answers ENOTTY, which is no
// failure.
void DropModemLines(int fd) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);
}

}  // namespace

int ClaimPort(int fd, dev_t device) {
  // Root passes TIOCEXCL, so the flock is what keeps two openers apart; one
  // that got past the checks before the open at the same moment loses here.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  if (const int error = ClaimExclusiveUse(fd, device); error != 0) {
    ::flock(fd, LOCK_UN);
    return error;
  }
  DropModemLines(fd);
  return 0;
}

void ReleaseClaim(int fd) {
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
}

}  // namespace platform::posix
