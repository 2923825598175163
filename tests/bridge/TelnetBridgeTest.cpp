// A bridge whose clients speak telnet with the COM port option, against a
// pseudo-terminal device: the line changes at the device as asked, data
// passes with 0xFF doubled on the wire, held device data waits without loss,
// and every client starts from the configured line.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "bridge/VelmarTCPBridge.h"
#include "platform/posix/Termios2.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/EnvVar.h"
#include "tests/support/Loopback.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

constexpr int kCom = 9;
constexpr std::uint8_t IAC = 0xFF, SB = 0xFA, SE = 0xF0, WILL = 0xFB, DO = 0xFD, COM_PORT = 44;

Bytes Request(std::uint8_t command, const Bytes& value) {
  Bytes bytes{IAC, SB, COM_PORT, command};
  // One at a time: GCC 12 warns falsely on a range insert here.
  for (const std::uint8_t byte : value) bytes.push_back(byte);
  bytes.push_back(IAC);
  bytes.push_back(SE);
  return bytes;
}

Bytes Rate(std::uint32_t rate) {
  return {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
          static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
}

// A client that keeps everything the bridge sent it and looks for byte
// sequences in it.
class TelnetClient {
 public:
  explicit TelnetClient(std::uint16_t port) : fSocket(testsupport::ConnectLoopback(port, 5s)) {}
  bool valid() const { return fSocket.valid(); }
  bool Send(const Bytes& bytes) { return testsupport::SendAll(fSocket.get(), bytes); }

  // Waits until `wanted` has arrived after what earlier calls consumed, and
  // consumes up to its end.
  bool Expect(const Bytes& wanted, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto at = std::search(fReceived.begin() + static_cast<std::ptrdiff_t>(fConsumed), fReceived.end(),
                                  wanted.begin(), wanted.end());
      if (at != fReceived.end()) {
        fConsumed = static_cast<std::size_t>(at - fReceived.begin()) + wanted.size();
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !ReceiveSome(left)) return false;
    }
  }

  // Waits for a modem-state notice whose bits under `mask` are `value`,
  // consuming it and the notices before it.
  bool ExpectModemState(std::uint8_t mask, std::uint8_t value, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const Bytes notice{IAC, SB, COM_PORT, 107};
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !Expect(notice, left)) return false;
      while (fReceived.size() <= fConsumed) {
        if (!ReceiveSome(100ms)) return false;
      }
      if ((fReceived[fConsumed++] & mask) == value) return true;
    }
  }

  // Everything that arrives within `window` after what was consumed.
  Bytes Collect(std::chrono::milliseconds window) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !ReceiveSome(left)) break;
    }
    return Bytes(fReceived.begin() + static_cast<std::ptrdiff_t>(fConsumed), fReceived.end());
  }

 private:
  bool ReceiveSome(std::chrono::milliseconds timeout) {
    pollfd ready{fSocket.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return false;
    std::uint8_t buffer[4096];
    const ssize_t got = ::recv(fSocket.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    fReceived.insert(fReceived.end(), buffer, buffer + got);
    return true;
  }

  testsupport::UniqueFd fSocket;
  Bytes fReceived;
  std::size_t fConsumed = 0;
};

class TelnetBridgeTest : public testing::Test {
 protected:
  TelnetBridgeTest()
      : fDevicesVar("COMBRIDGE_DEVICES", fDevices.path()),
        fBridgePort(testsupport::FindFreePortBlock(0)),
        fDevice(fDevices.path(), kCom) {
    TVelmarTCPBridgeParameters parameters{fBridgePort, kCom};
    parameters.Settings.BaudRate = 19200;
    parameters.Settings.Protocol = bpRfc2217;
    fBridge = TVelmarTCPBridge::Create(false, parameters);
  }
  ~TelnetBridgeTest() override {
    fBridge->Terminate();
    fBridge->WaitFor();
  }

  std::uint32_t DeviceRate() {
    platform::DeviceControlBlock line;
    EXPECT_EQ(platform::posix::ReadLineSettings(fDevice.master(), line), 0);
    return line.BaudRate;
  }

  // A client that has had the server's offer of the option.
  std::unique_ptr<TelnetClient> Greeted() {
    auto client = std::make_unique<TelnetClient>(fBridgePort);
    EXPECT_TRUE(client->valid());
    EXPECT_TRUE(client->Expect({IAC, WILL, COM_PORT}));
    return client;
  }

  testsupport::ConsoleCapture fConsole;
  testsupport::TempDir fDevices;
  testsupport::ScopedEnvVar fDevicesVar;
  std::uint16_t fBridgePort;
  testsupport::PtyDevice fDevice;
  std::shared_ptr<TVelmarTCPBridge> fBridge;
};

TEST_F(TelnetBridgeTest, RateRequestReachesTheDeviceAndIsAnsweredWithTheRateInForce) {
  auto client = Greeted();
  ASSERT_TRUE(client->Send(Request(1, Rate(115200))));
  EXPECT_TRUE(client->Expect(Request(101, Rate(115200))));
  EXPECT_EQ(DeviceRate(), 115200u);
  // A data size the pseudo-terminal cannot take: the answer is what stays.
  ASSERT_TRUE(client->Send(Request(2, {7})));
  EXPECT_TRUE(client->Expect(Request(102, {8})));
}

TEST_F(TelnetBridgeTest, FfIsDoubledOnTheWireAndSingleAtTheDevice) {
  auto client = Greeted();
  ASSERT_TRUE(client->Send({'A', 0xFF, 0xFF, 'B'}));
  EXPECT_EQ(fDevice.ReadExactly(3, 5s), (Bytes{'A', 0xFF, 'B'}));
  ASSERT_TRUE(fDevice.Write({0xFF, 'C', 0xFF}));
  EXPECT_TRUE(client->Expect({0xFF, 0xFF, 'C', 0xFF, 0xFF}));
  EXPECT_EQ(fConsole.Text().find("0xFF 0xFF"), std::string::npos) << "the dump shows serial bytes only";
}

// The next client is served only after the last one's changes are undone:
// it asks the moment it is connected, before any greeting, and finds the
// configured rate.
TEST_F(TelnetBridgeTest, EveryClientStartsFromTheConfiguredLine) {
  {
    auto first = Greeted();
    ASSERT_TRUE(first->Send(Request(1, Rate(9600))));
    ASSERT_TRUE(first->Expect(Request(101, Rate(9600))));
  }
  TelnetClient second(fBridgePort);
  ASSERT_TRUE(second.valid());
  ASSERT_TRUE(second.Send(Request(1, Rate(0))));
  EXPECT_TRUE(second.Expect({IAC, WILL, COM_PORT}));
  EXPECT_TRUE(second.Expect(Request(101, Rate(19200))));
  EXPECT_EQ(DeviceRate(), 19200u);
}

TEST_F(TelnetBridgeTest, SuspendedClientGetsHeldDeviceDataOnResumeWithNothingLost) {
  auto client = Greeted();
  ASSERT_TRUE(client->Send(Request(8, {})));
  // Requests are carried out in order: once the rate is answered, the
  // suspend is in force.
  ASSERT_TRUE(client->Send(Request(1, Rate(0))));
  ASSERT_TRUE(client->Expect(Request(101, Rate(19200))));
  const Bytes held{'h', 'e', 'l', 'd', 0xFF};
  ASSERT_TRUE(fDevice.Write(held));
  const Bytes early = client->Collect(300ms);
  EXPECT_EQ(std::search(early.begin(), early.end(), held.begin(), held.begin() + 4), early.end())
      << "device data reached a suspended client";
  ASSERT_TRUE(client->Send(Request(9, {})));
  EXPECT_TRUE(client->Expect({'h', 'e', 'l', 'd', 0xFF, 0xFF}));
}

// A client across an unplug: the modem state shows DSR and CD down while
// the device is away, and up again, each with its change bit, when it is
// back; the device comes back with the rate the client had set, not the
// configured one, and data flows again on the same connection.
TEST_F(TelnetBridgeTest, ClientSeesTheDeviceGoAndComeBackInTheModemState) {
  auto client = Greeted();
  ASSERT_TRUE(client->Send({IAC, DO, COM_PORT}));
  ASSERT_TRUE(client->Send(Request(1, Rate(115200))));
  ASSERT_TRUE(client->Expect(Request(101, Rate(115200))));

  // DSR and CD (0x20, 0x80) down, then up again with their change bits
  // (0x02, 0x08).
  fDevice.Unplug();
  EXPECT_TRUE(client->ExpectModemState(0xA0, 0x00));
  fDevice.PlugBackIn();
  EXPECT_TRUE(client->ExpectModemState(0xAA, 0xAA));
  EXPECT_EQ(DeviceRate(), 115200u);
  ASSERT_TRUE(fDevice.Write({'b', 'a', 'c', 'k'}));
  EXPECT_TRUE(client->Expect({'b', 'a', 'c', 'k'}));
  ASSERT_TRUE(client->Send({'o', 'k'}));
  EXPECT_EQ(fDevice.ReadExactly(2, 5s), (Bytes{'o', 'k'}));
}

}  // namespace
