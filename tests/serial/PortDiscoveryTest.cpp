#include "serial/PortDiscovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/Termios2.h"
#include "platform/posix/UniqueFd.h"
#include "serial/ConsoleLog.h"
#include "serial/SComm.h"
#include "tests/support/EnvVar.h"
#include "tests/support/HoldingProcess.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using platform::posix::UniqueFd;

// What the console channel writes to standard output while the object
// lives: descriptor 1 goes to a pipe and comes back in Finish.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    std::fflush(stdout);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    fRead.reset(ends[0]);
    UniqueFd writeEnd(ends[1]);
    fSaved.reset(::fcntl(1, F_DUPFD_CLOEXEC, 3));
    ::dup2(writeEnd.get(), 1);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  ~ConsoleCapture() { Finish(); }

  // Writes out what the channel still buffers, puts standard output back and
  // answers everything that was written meanwhile.
  std::string Finish() {
    if (!fSaved.valid()) return fText;
    StandardConsole().Drain();
    ::dup2(fSaved.get(), 1);
    fSaved.reset();
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(fRead.get(), chunk, sizeof chunk)) > 0) fText.append(chunk, static_cast<std::size_t>(got));
    return fText;
  }

 private:
  UniqueFd fRead;
  UniqueFd fSaved;
  std::string fText;
};

termios Settings(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return t;
}

void ExpectSameSettings(const termios& before, const termios& after) {
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  for (std::size_t i = 0; i < NCCS; ++i) EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
}

class PortDiscoveryTest : public testing::Test {
 protected:
  using PtyDevice = testsupport::PtyDevice;

  PtyDevice& Plug(int com) {
    fDevices.push_back(std::make_unique<PtyDevice>(fDir.path(), com));
    return *fDevices.back();
  }

  testsupport::TempDir fDir;
  testsupport::ScopedEnvVar fEnv{"COMBRIDGE_DEVICES", fDir.path()};
  std::vector<std::unique_ptr<PtyDevice>> fDevices;
};

TEST_F(PortDiscoveryTest, FindsTheOpenablePortsInAscendingOrder) {
  for (int com : {10, 128, 3, 1, 129, 200}) Plug(com);
  ASSERT_EQ(::symlink((fDir.path() + "/gone").c_str(), (fDir.path() + "/COM5").c_str()), 0);
  UniqueFd file(::open((fDir.path() + "/COM6").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));

  ConsoleCapture console;
  const std::vector<std::int32_t> first = ListComPorts();
  const std::vector<std::int32_t> second = ListComPorts();
  EXPECT_EQ(console.Finish(), "") << "missing ports leave no trace";
  EXPECT_EQ(first, (std::vector<std::int32_t>{1, 3, 10, 128}));
  EXPECT_EQ(second, first);
}

TEST_F(PortDiscoveryTest, EmptyDirectoryGivesNoPortsAndNoLines) {
  ConsoleCapture console;
  EXPECT_TRUE(ListComPorts().empty());
  EXPECT_EQ(console.Finish(), "");
}

// Another program's port is reported, left out, and not touched: its line
// settings stay exactly as that program made them.
TEST_F(PortDiscoveryTest, PortOfAnotherProcessIsInUseAndUntouched) {
  for (bool withFlock : {false, true}) {
    SCOPED_TRACE(withFlock ? "holder with flock" : "holder without flock");
    fDevices.clear();
    Plug(1);
    PtyDevice& held = Plug(2);
    Plug(4);

    termios theirs = Settings(held.master());
    theirs.c_lflag |= ECHO | ICANON;
    theirs.c_iflag |= ICRNL;
    theirs.c_oflag |= OPOST | ONLCR;
    cfsetspeed(&theirs, B9600);
    ASSERT_EQ(::tcsetattr(held.master(), TCSANOW, &theirs), 0);
    const termios before = Settings(held.master());

    testsupport::HoldingProcess holder(held.slavePath(), withFlock);
    ConsoleCapture console;
    const std::vector<std::int32_t> ports = ListComPorts();
    EXPECT_EQ(console.Finish(), "Serial port 2 in use\r\n");
    EXPECT_EQ(ports, (std::vector<std::int32_t>{1, 4}));
    ExpectSameSettings(before, Settings(held.master()));
  }
}

// A free port is probed at 115200 baud 8N1; the pty keeps what the probe set.
TEST_F(PortDiscoveryTest, ProbeConfiguresAFreePortAt115200) {
  PtyDevice& device = Plug(5);
  termios slow = Settings(device.master());
  cfsetspeed(&slow, B9600);
  ASSERT_EQ(::tcsetattr(device.master(), TCSANOW, &slow), 0);

  ConsoleCapture console;
  EXPECT_EQ(ListComPorts(), std::vector<std::int32_t>{5});
  EXPECT_EQ(console.Finish(), "");
  platform::DeviceControlBlock line;
  ASSERT_EQ(platform::posix::ReadLineSettings(device.master(), line), 0);
  EXPECT_EQ(line.BaudRate, 115200u);
  EXPECT_EQ(line.ByteSize, 8);
  EXPECT_EQ(line.Parity, 0);
  EXPECT_EQ(line.StopBits, 0);
}

// A bridge of this process holds its port the same way.
TEST_F(PortDiscoveryTest, PortOfOurOwnRecordIsInUse) {
  Plug(3);
  Plug(7);
  TComm bridge;
  bridge.CommPort = 7;
  bridge.BaudRate = br256000;
  ASSERT_TRUE(CommOpen(&bridge));

  ConsoleCapture console;
  const std::vector<std::int32_t> ports = ListComPorts();
  EXPECT_EQ(console.Finish(), "Serial port 7 in use\r\n");
  EXPECT_EQ(ports, std::vector<std::int32_t>{3});
  EXPECT_EQ(bridge.DCB.BaudRate, 256000u);
  CommClose(&bridge);
}

// A probe that does not answer in time leaves its port out without holding
// up the list; while it still runs, later lists pass that port by without a
// second probe, and once it has answered the port is probed again.
TEST(PortDiscoveryLimitTest, ProbeThatDoesNotAnswerIsLeftOutAndNotStartedTwice) {
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;  // guarded by lock
    std::atomic<int> slowCalls{0};
  };
  // Shared with the probe's thread, which outlives the list that gave up on it.
  auto gate = std::make_shared<Gate>();
  const TPortProbe probe = [gate](std::int32_t n) {
    if (n != 123) return n == 124 ? prInUse : prOpenable;
    ++gate->slowCalls;
    std::unique_lock<std::mutex> lock(gate->lock);
    gate->opened.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
    return prOpenable;
  };
  const TProbeLimits limits{std::chrono::milliseconds(200), std::chrono::milliseconds(1000),
                            std::chrono::milliseconds(50)};
  const auto started = std::chrono::steady_clock::now();
  {
    ConsoleCapture console;
    EXPECT_EQ(ListComPorts({121, 122, 123, 124, 125}, probe, limits), (std::vector<std::int32_t>{121, 122, 125}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(ListComPorts({123, 125}, probe, limits), (std::vector<std::int32_t>{125}));
    // The operator is told why the port is missing, each time.
    EXPECT_EQ(console.Finish(),
              "Serial port 123 did not answer\r\nSerial port 124 in use\r\nSerial port 123 did not answer\r\n");
  }
  EXPECT_EQ(gate->slowCalls, 1);

  {
    std::lock_guard<std::mutex> guard(gate->lock);
    gate->open = true;
  }
  gate->opened.notify_all();
  EXPECT_TRUE(
      testsupport::WaitUntil([&] { return ListComPorts({123}, probe, limits) == std::vector<std::int32_t>{123}; }));
  EXPECT_EQ(gate->slowCalls, 2);
}

}  // namespace
