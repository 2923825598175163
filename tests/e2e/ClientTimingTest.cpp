// Clients as real programs drive a bridge: they connect the moment its port
// accepts, talk at once, and reconnect at once after they close. Nothing here
// waits for the program to settle first.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/E2eFixture.h"

namespace e2e {
namespace {

class ClientTimingTest : public ProgramTest {
 protected:
  void SetUp() override {
    AddDevice(kCom);
    Start(testsupport::ProgramOutput::Pipe);
    fController = Controller();
  }

  static constexpr int kCom = 5;
  testsupport::UniqueFd fController;
};

// Open, then connect retrying every 2 ms and send at once: the bridge takes
// clients only once its device is open, so the first bytes arrive.
TEST_F(ClientTimingTest, ClientThatTalksTheMomentTheBridgeAcceptsLosesNothing) {
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(testsupport::SendAll(fController.get(), Message(3, kCom)));
    auto client = testsupport::ConnectLoopback(BridgePort(kCom), 10s, testsupport::IpFamily::kV4, 2ms);
    ASSERT_TRUE(client.valid());
    const Bytes hello{'h', 'e', 'l', 'l', 'o', static_cast<std::uint8_t>(cycle), 0x00, 0xFF};
    ASSERT_TRUE(testsupport::SendAll(client.get(), hello));
    EXPECT_EQ(Device(kCom).ReadExactly(hello.size(), 5s), hello);
    ASSERT_TRUE(testsupport::SendAll(fController.get(), Message(4, kCom)));
    EXPECT_TRUE(testsupport::ClosedByPeer(client.get(), 5s));
    // The next open finds the slot empty only once the old bridge has gone.
    ASSERT_TRUE(Device(kCom).WaitUntilClosed(5s));
    Output();
  }
}

// Connect, send, close, again and again without a pause: every connection is
// served, in order, none turned away by the one before it.
TEST_F(ClientTimingTest, ClientThatReconnectsAtOnceIsNeverTurnedAway) {
  ASSERT_TRUE(testsupport::SendAll(fController.get(), Message(3, kCom)));
  Bytes sent;
  for (int i = 0; i < 60; ++i) {
    auto client = testsupport::ConnectLoopback(BridgePort(kCom), 10s, testsupport::IpFamily::kV4, 2ms);
    ASSERT_TRUE(client.valid());
    const Bytes bytes{static_cast<std::uint8_t>(i), 0x5A};
    ASSERT_TRUE(testsupport::SendAll(client.get(), bytes));
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    Output();
  }
  EXPECT_EQ(Device(kCom).ReadExactly(sent.size(), 10s), sent);
}

}  // namespace
}  // namespace e2e
