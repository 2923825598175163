// TSerialLineControl on a pseudo-terminal: what its requests ask of the
// driver, and how a purge is ordered with the bridge's reads.
//
// What the COM port option's control requests ask of the driver. A full
// change of the line settings makes drivers reprogram the port (on some it
// ends a break in progress), so DTR, RTS and the break are set by their own
// calls, and a request that changes nothing calls nothing. The test binary
// defines ioctl itself, which counts the calls on the device under test and
// hands every call on to the kernel.
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <future>
#include <mutex>
#include <vector>

#include "bridge/DeviceWriter.h"
#include "bridge/SerialLineControl.h"
#include "platform/SerialDevice.h"
#include "tests/support/EnvVar.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"

namespace {

std::atomic<int> gWatchedFd{-1};
std::mutex gCallsLock;
std::vector<unsigned long> gCalls;  // guarded by gCallsLock

// TCSETS, TCSETSW, TCSETSF and their termios2 forms (TCSETS2 and on, whose
// numbers carry the 44-byte size of the kernel's termios2).
bool RewritesTheLine(unsigned long request) {
  return request == TCSETS || request == TCSETSW || request == TCSETSF || request == 0x402C542Bul ||
         request == 0x402C542Cul || request == 0x402C542Dul;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (fd == gWatchedFd.load()) {
    std::lock_guard<std::mutex> guard(gCallsLock);
    gCalls.push_back(request);
  }
  return static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
}

namespace {

constexpr int kCom = 6;

struct Calls {
  int lineRewrites = 0;
  int modemLineSets = 0;  // TIOCMBIS, TIOCMBIC
  int breaks = 0;         // TIOCSBRK, TIOCCBRK
};

class LineControlOnPtyTest : public testing::Test {
 protected:
  LineControlOnPtyTest() : fHandle(platform::SerialOpen(kCom)) {}
  ~LineControlOnPtyTest() override {
    gWatchedFd.store(-1);
    if (fHandle != platform::kInvalidSerialHandle) platform::SerialClose(fHandle);
  }

  // The calls that `request` made on the device.
  template <typename Request>
  Calls CallsOf(Request request) {
    {
      std::lock_guard<std::mutex> guard(gCallsLock);
      gCalls.clear();
    }
    gWatchedFd.store(static_cast<int>(fHandle));
    request();
    gWatchedFd.store(-1);
    Calls calls;
    std::lock_guard<std::mutex> guard(gCallsLock);
    for (const unsigned long call : gCalls) {
      if (RewritesTheLine(call)) ++calls.lineRewrites;
      if (call == TIOCMBIS || call == TIOCMBIC) ++calls.modemLineSets;
      if (call == TIOCSBRK || call == TIOCCBRK) ++calls.breaks;
    }
    return calls;
  }

  testsupport::TempDir fDir;
  testsupport::ScopedEnvVar fDevices{"COMBRIDGE_DEVICES", fDir.path()};
  testsupport::PtyDevice fPty{fDir.path(), kCom};
  platform::SerialHandle fHandle;
};

struct Step {
  const char* name;
  telnet::ControlState wanted;
  int lineRewrites, modemLineSets, breaks;
};

TEST_F(LineControlOnPtyTest, EachPartIsSetAloneAndOnlyWhenItChanges) {
  ASSERT_NE(fHandle, platform::kInvalidSerialHandle);
  TDeviceWriter writer(fHandle);
  std::mutex readLock;
  TSerialLineControl control(fHandle, writer, readLock, [](const std::vector<std::uint8_t>&) {});
  // From no flow control, DTR, RTS and break off; each step from the one before.
  const Step steps[] = {
      {"DtrOn", {1, 14, false, true, false}, 0, 1, 0},
      {"DtrOnAgain", {1, 14, false, true, false}, 0, 0, 0},
      {"RtsOn", {1, 14, false, true, true}, 0, 1, 0},
      {"BreakOn", {1, 14, true, true, true}, 0, 0, 1},
      {"DtrOffDuringTheBreak", {1, 14, true, false, true}, 0, 1, 0},
      {"BreakOff", {1, 14, false, false, true}, 0, 0, 1},
      {"NothingChanges", {1, 14, false, false, true}, 0, 0, 0},
      // A flow change is a change of the line settings, which set DTR and RTS as they stand.
      {"XonXoff", {2, 15, false, false, true}, 1, 2, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const Calls calls = CallsOf([&] { control.WriteControl(step.wanted); });
    EXPECT_EQ(calls.lineRewrites, step.lineRewrites);
    EXPECT_EQ(calls.modemLineSets, step.modemLineSets);
    EXPECT_EQ(calls.breaks, step.breaks);
  }
  // A line already in force is not set again either.
  const telnet::LineState line = control.ReadLine();
  EXPECT_EQ(CallsOf([&] { control.WriteLine(line); }).lineRewrites, 0);
  telnet::LineState faster = line;
  faster.baudRate = 115200;
  EXPECT_EQ(CallsOf([&] { control.WriteLine(faster); }).lineRewrites, 1);
  writer.End(0);
}

// The bridge holds the session's read lock from its read of the device to
// the send of what it read; a purge of the receive buffer flushes only
// between two such reads, so its answer (written after the purge returns)
// comes after everything read before it.
TEST_F(LineControlOnPtyTest, AnInputPurgeWaitsForTheReadInProgress) {
  ASSERT_NE(fHandle, platform::kInvalidSerialHandle);
  TDeviceWriter writer(fHandle);
  std::mutex readLock;
  TSerialLineControl control(fHandle, writer, readLock, [](const std::vector<std::uint8_t>&) {});
  std::unique_lock<std::mutex> reading(readLock);
  std::future<void> purge = std::async(std::launch::async, [&] { control.Purge(true, false); });
  EXPECT_EQ(purge.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  reading.unlock();
  EXPECT_EQ(purge.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  writer.End(0);
}

}  // namespace
