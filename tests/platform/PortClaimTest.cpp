#include "platform/posix/PortClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/posix/RawPseudoTerminal.h"
#include "platform/posix/UniqueFd.h"

namespace {

using platform::posix::ClaimPort;
using platform::posix::MasterMode;
using platform::posix::OpenRawPseudoTerminal;
using platform::posix::RawPseudoTerminal;
using platform::posix::ReleaseClaim;
using platform::posix::UniqueFd;

dev_t DeviceOf(int fd) {
  struct stat node {};
  return ::fstat(fd, &node) == 0 ? node.st_rdev : 0;
}

bool ExclusiveFlag(int fd) {
  int exclusive = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  return exclusive != 0;
}

// The exclusive flag goes on every terminal but a pseudo-terminal slave,
// where it would outlive a process that ended without closing the port. A
// master is a terminal that is no slave, so it stands for a real device
// here. The release takes the flag off again.
TEST(PortClaim, SetsTheExclusiveFlagOnEveryTerminalButAPseudoTerminalSlave) {
  struct Row {
    const char* name;
    bool master;
    bool exclusive;
  };
  const Row rows[] = {
      {"pseudo-terminal slave", false, false},
      {"a terminal that is no slave (the master)", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RawPseudoTerminal pty = OpenRawPseudoTerminal(MasterMode::kNonBlocking);
    const int fd = row.master ? pty.master.get() : pty.slave.get();
    ASSERT_EQ(ClaimPort(fd, DeviceOf(fd)), 0);
    EXPECT_EQ(ExclusiveFlag(fd), row.exclusive);
    ReleaseClaim(fd);
    EXPECT_FALSE(ExclusiveFlag(fd));
  }
}

// The flock is what keeps a second opener out where the exclusive flag is
// not set (or root passes it): a second claim of the same device fails
// with the lock's error while the first holds, and succeeds once it is
// released.
TEST(PortClaim, ASecondClaimFailsUntilTheFirstIsReleased) {
  const RawPseudoTerminal pty = OpenRawPseudoTerminal(MasterMode::kNonBlocking);
  const UniqueFd other(::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  const dev_t device = DeviceOf(pty.slave.get());

  ASSERT_EQ(ClaimPort(pty.slave.get(), device), 0);
  EXPECT_EQ(ClaimPort(other.get(), device), EWOULDBLOCK);
  ReleaseClaim(pty.slave.get());
  EXPECT_EQ(ClaimPort(other.get(), device), 0);
  ReleaseClaim(other.get());
}

}  // namespace
