#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/E2eFixture.h"
#include "tests/support/ProcessStats.h"

namespace e2e {

using testsupport::ConnectWithSmallReceiveBuffer;

// The real program under load and faults: bridges known to be bridging,
// clients known to be served, and the console drained while other threads
// of the test keep the program busy.
class ReliabilityTest : public ProgramTest {
 protected:
  static constexpr const char* kCheckLineEnd = " false ***\r\n";

  // Opens the bridge of `com` and waits until its first pass has opened the
  // device: a check line that ends after the device was seen open belongs to
  // a later pass.
  void OpenBridging(int controller, int com) {
    OpenBridge(controller, com);
    ASSERT_TRUE(fProgram->WaitForOutput(kCheckLineEnd, 5s, Output().size()));
  }

  // A client that the bridge of `com` serves: its probe byte has reached the
  // device, so the bridge's server holds it as its connection. One
  // connection, tried once: the previous client may have closed a moment
  // ago. The console is drained meanwhile.
  testsupport::UniqueFd ServedClient(int com, std::uint8_t probe = 0xEE) {
    testsupport::UniqueFd client = testsupport::ConnectLoopback(BridgePort(com), 10s);
    EXPECT_TRUE(client.valid()) << "the bridge port of COM " << com << " does not accept";
    EXPECT_TRUE(testsupport::SendAll(client.get(), Bytes{probe}));
    const bool served = DrainUntil([&] { return Device(com).ReadExactly(1, 20ms) == Bytes{probe}; }, 30s);
    EXPECT_TRUE(served) << "the client's probe did not reach COM " << com;
    return client;
  }

  // Both directions of the bridge of `com` through a served client.
  void ExpectBridging(int com, std::uint8_t mark) {
    const auto client = ServedClient(com, mark);
    ASSERT_TRUE(Device(com).Write(Bytes{mark, 0x0A}));
    EXPECT_EQ(testsupport::ReadExactly(client.get(), 2, 10s), (Bytes{mark, 0x0A}));
  }

  // Sends the close command and waits until the bridge has released its
  // device.
  void CloseBridge(int controller, int com) {
    const std::size_t released = CountOf(Output(), "Rilascio COM\r\n");
    ASSERT_TRUE(testsupport::SendAll(controller, Message(4, static_cast<std::uint16_t>(com))));
    ASSERT_TRUE(DrainUntil([&] { return Device(com).WaitUntilClosed(10ms); }, 10s));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (CountOf(Output(), "Rilascio COM\r\n") == released) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no Rilascio COM after the close command";
      fProgram->WaitForOutput("Rilascio COM\r\n", 100ms, Output().size());
    }
  }

  // Drains the console until `done` holds or the deadline passes; answers
  // whether `done` held. Other threads of the test may keep the program
  // printing meanwhile: a console nobody reads would stall it.
  bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      fProgram->WaitForOutput("\n", 20ms, Output().size());
    }
    return true;
  }

  // The port list reply to one list command on a connection of its own.
  std::optional<Bytes> ListReply(std::size_t length) {
    auto controller = Controller();
    if (!testsupport::SendAll(controller.get(), Message(2, 0))) return std::nullopt;
    return testsupport::ReadExactly(controller.get(), length, 10s);
  }

  bool Running() { return !fProgram->WaitForExit(std::chrono::milliseconds(0)).has_value(); }

  testsupport::ProcessStats Stats() {
    auto stats = testsupport::ReadProcessStats(fProgram->Pid());
    EXPECT_TRUE(stats.has_value()) << "the program is gone";
    return stats.value_or(testsupport::ProcessStats{});
  }

  // Descriptors and threads at rest.
  testsupport::ProcessStats Settled() {
    auto stats = testsupport::SettledStats(fProgram->Pid(), 1s, 30s);
    EXPECT_TRUE(stats.has_value()) << "descriptors and threads do not settle";
    return stats.value_or(testsupport::ProcessStats{});
  }

  // Waits until descriptors and threads are back to `base`, then expects
  // them equal.
  void ExpectCountsBackTo(const testsupport::ProcessStats& base, std::chrono::milliseconds timeout = 30s) {
    const auto after = testsupport::WaitForCountsBackTo(fProgram->Pid(), base, timeout);
    ASSERT_TRUE(after.has_value()) << "the program is gone";
    EXPECT_EQ(after->descriptors, base.descriptors)
        << "before: " << base.Describe() << "; after: " << after->Describe();
    EXPECT_EQ(after->threads, base.threads) << "before: " << base.Describe() << "; after: " << after->Describe();
  }
};

}  // namespace e2e
