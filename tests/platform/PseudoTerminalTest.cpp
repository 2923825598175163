#include "platform/posix/PseudoTerminal.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"

namespace {

using platform::posix::IsPseudoTerminalSlave;
using platform::posix::IsUnix98PtySlave;

// The device numbers that the kernel gives each kind of device; a slave is
// where an exclusive flag would outlive the process that set it.
TEST(PseudoTerminal, TellsSlavesFromMastersAndRealDevices) {
  struct Row {
    const char* name;
    dev_t device;
    bool slave;
    bool unix98;
  };
  const Row rows[] = {
      {"/dev/pts/0", makedev(136, 0), true, true},
      {"/dev/pts/300 (minor above 255)", makedev(136, 300), true, true},
      {"last Unix 98 slave major", makedev(143, 7), true, true},
      {"legacy /dev/ttyp0", makedev(3, 0), true, false},
      {"Unix 98 master", makedev(128, 0), false, false},
      {"/dev/ptmx", makedev(5, 2), false, false},
      {"/dev/ttyS4", makedev(4, 68), false, false},
      {"/dev/tty40 (a console)", makedev(4, 40), false, false},
      {"/dev/ttyUSB0", makedev(188, 0), false, false},
      {"/dev/ttyACM0", makedev(166, 0), false, false},
      {"major above the slaves", makedev(144, 0), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsPseudoTerminalSlave(row.device), row.slave);
    EXPECT_EQ(IsUnix98PtySlave(row.device), row.unix98);
  }
}

TEST(PseudoTerminal, TheTestsDevicesAreSlaves) {
  testsupport::TempDir dir;
  testsupport::PtyDevice pty(dir.path(), 1);
  struct stat node {};
  ASSERT_EQ(::stat(pty.linkPath().c_str(), &node), 0);
  EXPECT_TRUE(IsPseudoTerminalSlave(node.st_rdev));
}

}  // namespace
