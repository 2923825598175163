// The process watchdog in real time: more than 90 whole seconds without a
// control message or serial data end the process, silently, with exit code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/e2e/E2eFixture.h"
#include "tests/support/RealTime.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

class WatchdogTest : public ProgramTest {
 protected:
  void SetUp() override { SKIP_WHEN_SANITIZED_REAL_TIME(); }

  // The process must end between 91 and about 93 s after its last activity,
  // which it stamped somewhere between `earliest` and `latest`.
  void ExpectEndsAfterNinetySeconds(Clock::time_point earliest, Clock::time_point latest) {
    const auto ended = fProgram->WaitForExit(120s);
    const auto end = Clock::now();
    ASSERT_TRUE(ended.has_value()) << "still running after " << Millis(end - latest) << " ms";
    EXPECT_EQ(ended->exitCode, 0);
    EXPECT_GE(end - earliest, 91s) << Millis(end - earliest) << " ms";
    EXPECT_LE(end - latest, 95s) << Millis(end - latest) << " ms";
  }
  void ExpectEndsAfterNinetySeconds(Clock::time_point since) { ExpectEndsAfterNinetySeconds(since, since); }

  static long long Millis(Clock::duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  }
};

TEST_F(WatchdogTest, EndsSilentlyWithoutActivity) {
  const auto started = Clock::now();
  Start();
  ExpectEndsAfterNinetySeconds(started);
  EXPECT_EQ(Output(), "");
}

// A controller that connects and then says nothing refreshes the time stamp
// once, on connecting.
TEST_F(WatchdogTest, SilentControllerDoesNotKeepItAlive) {
  Start();
  std::this_thread::sleep_for(20s);
  auto controller = Controller();
  const auto connected = Clock::now();
  ExpectEndsAfterNinetySeconds(connected);
  EXPECT_EQ(Output(), "");
}

// Serial data through a bridge counts as activity; when it stops, the
// process ends 91 to 93 s later.
TEST_F(WatchdogTest, SerialDataKeepsItAlive) {
  AddDevice(2);
  Start();
  auto controller = Controller();
  OpenBridge(controller.get(), 2);
  auto client = testsupport::ConnectLoopback(BridgePort(2), 5s);
  auto beforeData = Clock::now();
  auto afterData = beforeData;
  // Past the 90 s limit, fed by serial data every 20 s (under the bridge's
  // own 60 s limit too).
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(20s);
    ASSERT_FALSE(fProgram->WaitForExit(1ms).has_value()) << "ended after " << i * 20 << " s";
    beforeData = Clock::now();
    ASSERT_TRUE(Device(2).Write(Bytes{0x21}));
    ASSERT_EQ(testsupport::ReadExactly(client.get(), 1, 5s), (Bytes{0x21}));
    afterData = Clock::now();
  }
  ExpectEndsAfterNinetySeconds(beforeData, afterData);
}

}  // namespace
}  // namespace e2e
