#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/posix/UniqueFd.h"
#include "tests/support/DeviceLine.h"
#include "tests/support/EnvVar.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

// How many bytes wait in the port once `count` do, once the count cannot be
// read, or after 5 s.
std::uint32_t WaitForInQueue(platform::SerialHandle handle, std::uint32_t count) {
  std::uint32_t waiting = 0;
  testsupport::WaitUntil([&] { return !platform::SerialInQueue(handle, waiting) || waiting >= count; });
  return waiting;
}

using namespace std::chrono_literals;
using platform::DeviceControlBlock;
using platform::kInvalidSerialHandle;
using platform::SerialHandle;
using testsupport::Line;

TEST(ComDevicePath, MapsComNumbersToDevices) {
  struct Row {
    const char* dir;
    int com;
    const char* path;
  };
  const Row rows[] = {
      {"/srv/ports", 1, "/srv/ports/COM1"},
      {"/srv/ports/", 42, "/srv/ports/COM42"},
      {"/srv/ports", 97, "/srv/ports/COM97"},
      {"/srv/ports", 255, "/srv/ports/COM255"},
      {"/srv/ports", 0, ""},
      {"/srv/ports", -1, ""},
      {"/srv/ports", 256, ""},
      {nullptr, 1, "/dev/ttyS0"},
      {nullptr, 32, "/dev/ttyS31"},
      {nullptr, 33, "/dev/ttyUSB0"},
      {nullptr, 64, "/dev/ttyUSB31"},
      {nullptr, 65, "/dev/ttyACM0"},
      {nullptr, 96, "/dev/ttyACM31"},
      {nullptr, 97, ""},
      {nullptr, 255, ""},
      {nullptr, 256, ""},
      {nullptr, 0, ""},
      {nullptr, -1, ""},
      {"", 5, "/dev/ttyS4"},  // an empty setting names no directory
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.dir != nullptr ? row.dir : "(unset)") + " COM" + std::to_string(row.com));
    EXPECT_EQ(platform::ComDevicePath(row.com, row.dir), row.path);
  }
}

TEST(ComDevicePath, TakesTheDirectoryFromTheEnvironment) {
  {
    testsupport::ScopedEnvVar devices("COMBRIDGE_DEVICES", "/srv/ports");
    EXPECT_EQ(platform::ComDevicePath(7), "/srv/ports/COM7");
  }
  testsupport::ScopedEnvVar devices("COMBRIDGE_DEVICES", std::nullopt);
  EXPECT_EQ(platform::ComDevicePath(7), "/dev/ttyS6");
}

// Closes what the test opened, whatever the test's outcome.
struct OpenPort {
  explicit OpenPort(int com) : handle(platform::SerialOpen(com)), error(platform::GetLastError()) {}
  ~OpenPort() {
    if (handle != kInvalidSerialHandle) platform::SerialClose(handle);
  }
  int fd() const { return static_cast<int>(handle); }
  SerialHandle handle;
  std::uint32_t error;
};

class SerialDeviceTest : public testing::Test {
 protected:
  static constexpr int kCom = 3;

  testsupport::TempDir fDir;
  testsupport::ScopedEnvVar fDevices{"COMBRIDGE_DEVICES", fDir.path()};
  testsupport::PtyDevice fPty{fDir.path(), kCom};
};

TEST_F(SerialDeviceTest, OpenFailuresSetTheLastError) {
  ASSERT_EQ(::symlink((fDir.path() + "/nowhere").c_str(), (fDir.path() + "/COM5").c_str()), 0);
  platform::posix::UniqueFd file(::open((fDir.path() + "/COM6").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  ASSERT_EQ(::mkdir((fDir.path() + "/COM8").c_str(), 0755), 0);
  struct Row {
    const char* name;
    int com;
    std::uint32_t error;
  };
  const Row rows[] = {
      {"no such file", 4, platform::kErrorFileNotFound},
      {"link that points nowhere", 5, platform::kErrorFileNotFound},
      {"regular file", 6, platform::kErrorInvalidFunction},
      {"directory", 8, platform::kErrorInvalidFunction},
      {"number 0", 0, platform::kErrorFileNotFound},
      {"negative number", -1, platform::kErrorFileNotFound},
      {"number above 255", 256, platform::kErrorFileNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::SetLastError(0);
    OpenPort port(row.com);
    EXPECT_EQ(port.handle, kInvalidSerialHandle);
    EXPECT_EQ(port.error, row.error);
  }
}

TEST_F(SerialDeviceTest, PortInUseIsRefusedBeforeItIsTouched) {
  {
    OpenPort first(kCom);
    ASSERT_NE(first.handle, kInvalidSerialHandle);
    OpenPort second(kCom);
    EXPECT_EQ(second.handle, kInvalidSerialHandle);
    EXPECT_EQ(second.error, platform::kErrorAccessDenied);
  }
  // A plain descriptor of this process, without flock or exclusive flag.
  platform::posix::UniqueFd mine(::open(fPty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(mine.valid());
  OpenPort refused(kCom);
  EXPECT_EQ(refused.handle, kInvalidSerialHandle);
  EXPECT_EQ(refused.error, platform::kErrorAccessDenied);
  mine.reset();
  OpenPort again(kCom);
  EXPECT_NE(again.handle, kInvalidSerialHandle);
}

// On a pseudo-terminal the claim is the flock alone: the exclusive flag
// would stay on the tty after a process that ended without closing the port,
// for as long as the master is open.
TEST_F(SerialDeviceTest, OpenClaimsThePseudoTerminalWithoutTheExclusiveFlag) {
  OpenPort port(kCom);
  ASSERT_NE(port.handle, kInvalidSerialHandle);
  EXPECT_NE(::fcntl(port.fd(), F_GETFD) & FD_CLOEXEC, 0);

  platform::posix::UniqueFd look(::open(fPty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(look.valid());
  int exclusive = -1;
  ASSERT_EQ(::ioctl(look.get(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_NE(::flock(look.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);

  ASSERT_TRUE(platform::SerialClose(port.handle));
  port.handle = kInvalidSerialHandle;
  EXPECT_EQ(::flock(look.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(SerialDeviceTest, SettingsApplyRawAndReadBack) {
  OpenPort port(kCom);
  ASSERT_NE(port.handle, kInvalidSerialHandle);
  ASSERT_TRUE(platform::SerialSetState(port.handle, Line(256000, 8, 0, 2)));

  DeviceControlBlock back;
  ASSERT_TRUE(platform::SerialGetState(port.handle, back));
  EXPECT_EQ(back.BaudRate, 256000u);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, 0);
  EXPECT_EQ(back.StopBits, 2);

  termios seen{};
  ASSERT_EQ(::tcgetattr(fPty.master(), &seen), 0);
  EXPECT_EQ(seen.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(seen.c_oflag & OPOST, 0u);
  EXPECT_EQ(seen.c_iflag & (ICRNL | IXON | IXOFF), 0u);
  EXPECT_EQ(seen.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
}

// A pseudo-terminal forces eight data bits and no parity: a request for 7E1
// is taken in part (its rate is in force), and only the read back shows
// what the device holds; judging that is the serial unit's work. What Linux
// cannot produce at all is refused and changes nothing. The rows run in
// order on one port, each on the line the row before left.
TEST_F(SerialDeviceTest, DeviceHoldsWhatItCanAndLinuxRefusesWhatItCannotProduce) {
  OpenPort port(kCom);
  ASSERT_NE(port.handle, kInvalidSerialHandle);
  ASSERT_TRUE(platform::SerialSetState(port.handle, Line(115200, 8, 0, 0)));
  struct Row {
    const char* name;
    DeviceControlBlock asked;
    bool taken;
    DeviceControlBlock held;
  };
  const Row rows[] = {
      {"7E1, held as 8N1", Line(9600, 7, 2, 0), true, Line(9600, 8, 0, 0)},
      {"8N2, held", Line(19200, 8, 0, 2), true, Line(19200, 8, 0, 2)},
      {"5 data bits with 1.5 stop bits, held as 8N2", Line(1200, 5, 0, 1), true, Line(1200, 8, 0, 2)},
      {"4 data bits, which Linux cannot produce", Line(9600, 4, 0, 0), false, Line(1200, 8, 0, 2)},
      {"1.5 stop bits with 8 data bits, likewise", Line(9600, 8, 0, 1), false, Line(1200, 8, 0, 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::SetLastError(0);
    EXPECT_EQ(platform::SerialSetState(port.handle, row.asked), row.taken);
    if (!row.taken) {
      EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    }
    DeviceControlBlock back;
    ASSERT_TRUE(platform::SerialGetState(port.handle, back));
    EXPECT_EQ(back.BaudRate, row.held.BaudRate);
    EXPECT_EQ(back.ByteSize, row.held.ByteSize);
    EXPECT_EQ(back.Parity, row.held.Parity);
    EXPECT_EQ(back.StopBits, row.held.StopBits);
  }
}

// A pseudo-terminal has no modem lines: the status fails as for a device
// without them, and DTR and RTS read back off whatever was asked (the
// serial unit answers for them). Break does nothing there but succeeds.
// An input purge drops what waits, and what comes after it passes.
TEST_F(SerialDeviceTest, ModemStatusBreakAndPurgeOnAPseudoTerminal) {
  OpenPort port(kCom);
  ASSERT_NE(port.handle, kInvalidSerialHandle);
  std::uint32_t status = 99;
  platform::SetLastError(0);
  EXPECT_FALSE(platform::SerialModemStatus(port.handle, status));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidFunction);
  EXPECT_EQ(status, 0u);

  DeviceControlBlock lines = Line(9600, 8, 0, 0);
  lines.Flags |= (platform::kDcbControlOn << platform::kDcbDtrControlShift) |
                 (platform::kDcbControlOn << platform::kDcbRtsControlShift);
  ASSERT_TRUE(platform::SerialSetState(port.handle, lines));
  DeviceControlBlock back;
  ASSERT_TRUE(platform::SerialGetState(port.handle, back));
  EXPECT_EQ(back.Flags & 0x3030u, 0u);

  EXPECT_TRUE(platform::SerialSetBreak(port.handle, true));
  EXPECT_TRUE(platform::SerialSetBreak(port.handle, false));

  ASSERT_TRUE(fPty.Write({0x10, 0x20, 0x30, 0x40}));
  std::uint32_t waiting = WaitForInQueue(port.handle, 4);
  ASSERT_EQ(waiting, 4u);
  EXPECT_TRUE(platform::SerialPurge(port.handle, false, false)) << "nothing to purge";
  ASSERT_TRUE(platform::SerialInQueue(port.handle, waiting));
  EXPECT_EQ(waiting, 4u);
  ASSERT_TRUE(platform::SerialPurge(port.handle, true, false));
  ASSERT_TRUE(platform::SerialInQueue(port.handle, waiting));
  EXPECT_EQ(waiting, 0u);
  std::uint8_t buffer[8] = {};
  std::uint32_t read = 99;
  ASSERT_TRUE(platform::SerialRead(port.handle, buffer, sizeof buffer, read));
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(platform::SerialPurge(port.handle, true, true));

  ASSERT_TRUE(fPty.Write({0x50}));
  testsupport::WaitUntil(
      [&] { return !platform::SerialRead(port.handle, buffer, sizeof buffer, read) || read != 0; });
  ASSERT_EQ(read, 1u);
  EXPECT_EQ(buffer[0], 0x50);
}

TEST_F(SerialDeviceTest, ReadTakesOnlyWhatIsWaiting) {
  OpenPort port(kCom);
  ASSERT_NE(port.handle, kInvalidSerialHandle);
  ASSERT_TRUE(platform::SerialSetState(port.handle, Line(115200, 8, 0, 0)));
  std::uint8_t buffer[16] = {};
  std::uint32_t read = 99;
  ASSERT_TRUE(platform::SerialRead(port.handle, buffer, sizeof buffer, read));
  EXPECT_EQ(read, 0u) << "nothing waits, and the read does not wait either";

  ASSERT_TRUE(fPty.Write({0x00, 0x0D, 0x0A, 0xFF}));
  std::uint32_t waiting = WaitForInQueue(port.handle, 4);
  ASSERT_EQ(waiting, 4u);
  ASSERT_TRUE(platform::SerialRead(port.handle, buffer, sizeof buffer, read));
  ASSERT_EQ(read, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), (std::vector<std::uint8_t>{0x00, 0x0D, 0x0A, 0xFF}));

  std::uint32_t written = 0;
  const std::uint8_t out[] = {0x0A, 0x00, 0x7F};
  ASSERT_TRUE(platform::SerialWrite(port.handle, out, sizeof out, written));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(fPty.ReadExactly(3, 5s), (std::vector<std::uint8_t>{0x0A, 0x00, 0x7F}));
}

TEST_F(SerialDeviceTest, UnpluggedDeviceFailsEveryTransfer) {
  OpenPort port(kCom);
  ASSERT_NE(port.handle, kInvalidSerialHandle);
  fPty.Unplug();

  std::uint8_t buffer[4] = {1, 2, 3, 4};
  std::uint32_t moved = 99;
  EXPECT_FALSE(platform::SerialRead(port.handle, buffer, sizeof buffer, moved));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDeviceNotConnected);
  EXPECT_EQ(moved, 0u);
  EXPECT_FALSE(platform::SerialWrite(port.handle, buffer, sizeof buffer, moved));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorGenFailure);
  EXPECT_EQ(moved, 0u);
  std::uint32_t waiting = 99;
  EXPECT_FALSE(platform::SerialInQueue(port.handle, waiting));
  EXPECT_EQ(waiting, 0u);
  EXPECT_TRUE(platform::SerialClose(port.handle));
  port.handle = kInvalidSerialHandle;
}

// A released handle lets the device go (another opener gets it) while its
// own writes fail at once; reopened, the same handle reaches the device
// again, also a new one plugged in at the same link, and fails with "not
// found" while the link leads nowhere.
TEST_F(SerialDeviceTest, ReleasedHandleLetsTheDeviceGoAndReopensBehindTheSameHandle) {
  OpenPort port(kCom);
  ASSERT_NE(port.handle, kInvalidSerialHandle);
  ASSERT_TRUE(platform::SerialRelease(port.handle));
  const std::uint8_t byte[] = {0x5A};
  std::uint32_t moved = 99;
  EXPECT_FALSE(platform::SerialWrite(port.handle, byte, 1, moved));
  EXPECT_EQ(moved, 0u);
  {
    OpenPort other(kCom);
    EXPECT_NE(other.handle, kInvalidSerialHandle) << "the released device is still held, error " << other.error;
  }
  ASSERT_TRUE(platform::SerialReopen(port.handle, kCom)) << platform::GetLastError();
  ASSERT_TRUE(platform::SerialWrite(port.handle, byte, 1, moved));
  EXPECT_EQ(fPty.ReadExactly(1, 5s), (std::vector<std::uint8_t>{0x5A}));

  fPty.Unplug();
  ASSERT_TRUE(platform::SerialRelease(port.handle));
  EXPECT_FALSE(platform::SerialReopen(port.handle, kCom));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  fPty.PlugBackIn();
  ASSERT_TRUE(platform::SerialReopen(port.handle, kCom)) << platform::GetLastError();
  ASSERT_TRUE(platform::SerialWrite(port.handle, byte, 1, moved));
  EXPECT_EQ(fPty.ReadExactly(1, 5s), (std::vector<std::uint8_t>{0x5A}));
}

// Reads what waits on the master until none is left, so that the device
// takes data again.
void Drain(int master) {
  std::uint8_t sink[4096];
  while (::read(master, sink, sizeof sink) > 0) {
  }
}

// A device that takes nothing more (a master that does not read: the
// pseudo-terminal's buffers fill up, as a line held by flow control does)
// holds a write for ever. A stop from another thread ends it and tells what
// the device took; every later write fails at once while reads go on, until
// the port is closed: the next open writes again.
TEST_F(SerialDeviceTest, StopEndsAWriteThatTheDeviceDoesNotTake) {
  OpenPort port(kCom);
  ASSERT_NE(port.handle, kInvalidSerialHandle);
  ASSERT_TRUE(platform::SerialSetState(port.handle, Line(115200, 8, 0, 0)));
  const std::vector<std::uint8_t> bulk(1 << 20, 0x55);  // far more than the buffers hold
  std::uint32_t written = 0;
  std::uint32_t error = 0;
  auto writer = std::async(std::launch::async, [&] {
    const bool done =
        platform::SerialWrite(port.handle, bulk.data(), static_cast<std::uint32_t>(bulk.size()), written);
    error = platform::GetLastError();
    return done;
  });
  pollfd started{fPty.master(), POLLIN, 0};
  ASSERT_EQ(::poll(&started, 1, 5000), 1) << "the write never began";
  ASSERT_EQ(writer.wait_for(100ms), std::future_status::timeout) << "the device took the whole write";

  ASSERT_TRUE(platform::SerialStopWrites(port.handle));
  if (writer.wait_for(10s) != std::future_status::ready) {
    // Let the write finish, so that the test fails instead of hanging.
    while (writer.wait_for(10ms) != std::future_status::ready) Drain(fPty.master());
    FAIL() << "the stop did not end the write";
  }
  EXPECT_FALSE(writer.get());
  EXPECT_EQ(error, platform::kErrorOperationAborted);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, bulk.size());

  Drain(fPty.master());
  const std::uint8_t one = 0x42;
  std::uint32_t moved = 99;
  EXPECT_FALSE(platform::SerialWrite(port.handle, &one, 1, moved));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorOperationAborted);
  EXPECT_EQ(moved, 0u);
  ASSERT_TRUE(fPty.Write({0x17}));
  WaitForInQueue(port.handle, 1);
  std::uint8_t got = 0;
  ASSERT_TRUE(platform::SerialRead(port.handle, &got, 1, moved));
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(got, 0x17);

  ASSERT_TRUE(platform::SerialClose(port.handle));
  port.handle = kInvalidSerialHandle;
  Drain(fPty.master());
  OpenPort again(kCom);
  ASSERT_NE(again.handle, kInvalidSerialHandle);
  EXPECT_TRUE(platform::SerialWrite(again.handle, &one, 1, moved));
  EXPECT_EQ(moved, 1u);
}

TEST(SerialDevice, HandleThatIsNotOpenFailsWithInvalidHandle) {
  // Far above any descriptor this process has open.
  const SerialHandle notOpen = 900000;
  for (const SerialHandle handle : {kInvalidSerialHandle, notOpen}) {
    SCOPED_TRACE(handle);
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    DeviceControlBlock dcb;
    platform::SetLastError(0);
    EXPECT_FALSE(platform::SerialWrite(handle, &byte, 1, count));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    platform::SetLastError(0);
    EXPECT_FALSE(platform::SerialRead(handle, &byte, 1, count));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    platform::SetLastError(0);
    EXPECT_FALSE(platform::SerialGetState(handle, dcb));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    platform::SetLastError(0);
    std::uint32_t status = 0;
    EXPECT_FALSE(platform::SerialModemStatus(handle, status));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    platform::SetLastError(0);
    EXPECT_FALSE(platform::SerialSetBreak(handle, true));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    platform::SetLastError(0);
    EXPECT_FALSE(platform::SerialPurge(handle, true, true));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    platform::SetLastError(0);
    EXPECT_FALSE(platform::SerialStopWrites(handle));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    platform::SetLastError(0);
    EXPECT_FALSE(platform::SerialClose(handle));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
  }
}

}  // namespace
