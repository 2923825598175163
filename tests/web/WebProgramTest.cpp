// The web view of the real program over real bridges to pseudo-terminal
// devices: the monitor shows both directions of what passed, and the
// terminal is the bridge's client like a TCP client, refused when the
// slot is taken.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/web/WebClient.h"
#include "tests/web/WebProgramFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Bytes;

class WebBridgeTest : public webtest::WebProgramTest {};

// What the monitor reported of each direction, as hex, once both hold at
// least the lengths asked for.
struct Seen {
  std::string toDevice;
  std::string toClient;
};

Seen Watch(webtest::TWsClient& monitor, std::size_t toDeviceHex, std::size_t toClientHex) {
  Seen seen;
  while (seen.toDevice.size() < toDeviceHex || seen.toClient.size() < toClientHex) {
    const auto frame = monitor.Next(5s);
    if (!frame) break;
    const json message = json::parse(frame->data);
    if (message["type"] != "chunk") continue;
    (message["dir"] == "to_device" ? seen.toDevice : seen.toClient) += message["hex"].get<std::string>();
  }
  return seen;
}

TEST_F(WebBridgeTest, MonitorShowsWhatTheDeviceReturned) {
  const auto controller = StartWithBridge(5);
  webtest::TWsClient monitor(fWebPort, "/api/ports/5/monitor");
  ASSERT_TRUE(monitor.Connected()) << monitor.Error();
  auto client = ConnectServed(5);
  ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{'p', 'i', 'n', 'g', 0xFF}));
  const Bytes sent = Device(5).ReadExactly(5, 5s);
  ASSERT_EQ(sent, (Bytes{'p', 'i', 'n', 'g', 0xFF}));
  // The device answers as an echo does.
  ASSERT_TRUE(Device(5).Write(sent));
  ASSERT_EQ(testsupport::ReadExactly(client.get(), 5, 5s), sent);
  // The probe byte of ConnectServed came first.
  const Seen seen = Watch(monitor, 12, 10);
  EXPECT_EQ(seen.toDevice, "ee70696e67ff");
  EXPECT_EQ(seen.toClient, "70696e67ff");
}

TEST_F(WebBridgeTest, TerminalIsTheBridgesClient) {
  const auto controller = StartWithBridge(5);
  webtest::TWsClient terminal(fWebPort, "/api/ports/5/terminal");
  ASSERT_TRUE(terminal.Connected()) << terminal.Error();
  ASSERT_TRUE(terminal.SendBinary("AT\r"));
  EXPECT_EQ(Device(5).ReadExactly(3, 5s), (Bytes{'A', 'T', '\r'}));
  ASSERT_TRUE(Device(5).Write(Bytes{'O', 'K', 0x00, 0xFF}));
  std::string back;
  while (back.size() < 4) {
    const auto frame = terminal.Next(5s);
    ASSERT_TRUE(frame) << "so far: " << back;
    EXPECT_EQ(frame->opcode, MG_WEBSOCKET_OPCODE_BINARY);
    back += frame->data;
  }
  EXPECT_EQ(back, std::string("OK\x00\xFF", 4));

  // The slot is the terminal's: a second terminal and a TCP client are
  // turned away.
  webtest::TWsClient second(fWebPort, "/api/ports/5/terminal");
  ASSERT_TRUE(second.Connected()) << second.Error();
  const auto refusal = second.Next(5s);
  ASSERT_TRUE(refusal);
  const json message = json::parse(refusal->data);
  EXPECT_EQ(message["type"], "refused");
  EXPECT_FALSE(message["message"].get<std::string>().empty());
  EXPECT_TRUE(second.WaitClosed());
  auto tcp = testsupport::ConnectTo("127.0.0.1", BridgePort(5), 5s);
  EXPECT_TRUE(testsupport::ClosedByPeer(tcp.get(), 5s));
}

TEST_F(WebBridgeTest, TerminalIsRefusedWhileATcpClientHoldsTheSlot) {
  const auto controller = StartWithBridge(5);
  auto client = ConnectServed(5);
  webtest::TWsClient terminal(fWebPort, "/api/ports/5/terminal");
  ASSERT_TRUE(terminal.Connected()) << terminal.Error();
  const auto refusal = terminal.Next(5s);
  ASSERT_TRUE(refusal);
  const json message = json::parse(refusal->data);
  EXPECT_EQ(message["type"], "refused");
  EXPECT_NE(message["message"].get<std::string>().find("slot is taken"), std::string::npos) << message.dump();
  // The client still has its bridge.
  ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{'x'}));
  EXPECT_EQ(Device(5).ReadExactly(1, 5s), Bytes{'x'});
}

}  // namespace
