#include "bridge/VelmarTCPBridge.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "activity/Activity.h"
#include "net/IdTCPServer.h"
#include "platform/posix/Termios2.h"
#include "serial/PortSettings.h"
#include "serial/SComm.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/ConsoleText.h"
#include "tests/support/EnvVar.h"
#include "tests/support/Loopback.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

constexpr int kCom = 7;

Bytes AllByteValues() {
  Bytes bytes(256);
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

using testsupport::WithoutCheckLines;

// Answers where `lines` appear in this order in `text`, or why not.
testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t from = 0;
  for (const std::string& line : lines) {
    const std::size_t at = text.find(line + "\r\n", from);
    if (at == std::string::npos) return testing::AssertionFailure() << "missing in order: " << line;
    from = at + line.size() + 2;
  }
  return testing::AssertionSuccess();
}

// Whether another record can open the COM port: the bridge has let go of it.
testing::AssertionResult ComPortFree() {
  TComm probe;
  probe.CommPort = kCom;
  probe.BaudRate = br115200;
  if (!CommOpen(&probe)) return testing::AssertionFailure() << "the port is held after the bridge ended";
  CommClose(&probe);
  return testing::AssertionSuccess();
}

// Whether another server can listen on `port`.
testing::AssertionResult ListenerFree(std::uint16_t port) {
  TIdTCPServer again;
  again.DefaultPort = port;
  try {
    again.SetActive(true);
  } catch (const std::exception& error) {
    return testing::AssertionFailure() << "the bridge port is still bound: " << error.what();
  }
  again.SetActive(false);
  return testing::AssertionSuccess();
}

// Whether a descriptor of this process leads to `path`.
bool HeldByThisProcess(const std::string& path) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable).string() == path) return true;
  }
  return false;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Connects to `port` again and again on a thread of its own until Stop,
// counting the connects that something accepted.
class Knocker {
 public:
  explicit Knocker(std::uint16_t port)
      : fThread([this, port] {
          while (!fStop) {
            if (testsupport::ConnectOnce(port).valid()) ++fAccepted;
          }
        }) {}
  ~Knocker() { Stop(); }
  Knocker(const Knocker&) = delete;
  Knocker& operator=(const Knocker&) = delete;

  // How many connects were accepted.
  int Stop() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
    return fAccepted;
  }

 private:
  std::atomic<bool> fStop{false};
  std::atomic<int> fAccepted{0};
  std::thread fThread;  // last: it uses the two above
};

class BridgeTest : public testing::Test {
 protected:
  BridgeTest()
      : fDevicesVar("COMBRIDGE_DEVICES", fDevices.path()), fBridgePort(testsupport::FindFreePortBlock(0)) {}

  ~BridgeTest() override {
    if (fBridge) {
      fBridge->Terminate();
      fBridge->WaitFor();
    }
  }

  void StartBridge(bool withDevice = true) {
    if (withDevice) fDevice.emplace(fDevices.path(), kCom);
    fBridge = TVelmarTCPBridge::Create(false, {fBridgePort, kCom});
  }

  // Waits until the bridge has opened its device and finished its first
  // pass: the second check line comes after the open.
  void WaitUntilBridging() {
    ASSERT_TRUE(fDevice->WaitUntilOpened(5s));
    const std::string check = "***CHECK SUSPENDED: false ***\r\n";
    ASSERT_TRUE(fConsole.WaitFor(check, 5s));
    ASSERT_TRUE(fConsole.WaitFor(check, 5s, fConsole.Text().find(check) + check.size()));
  }

  testsupport::UniqueFd Connect() {
    auto client = testsupport::ConnectLoopback(fBridgePort, 5s);
    EXPECT_TRUE(client.valid());
    return client;
  }

  // A client that the bridge serves: its probe byte has reached the device,
  // so the server has taken it into its list of connections.
  testsupport::UniqueFd ConnectServed() {
    auto client = Connect();
    EXPECT_TRUE(testsupport::SendAll(client.get(), Bytes{0xEE}));
    EXPECT_EQ(fDevice->ReadExactly(1, 5s), Bytes{0xEE});
    return client;
  }

  void EndBridge() {
    fBridge->Terminate();
    fBridge->WaitFor();
  }

  // The bridge ended on a Terminate and let go of its device, its COM port
  // and its bridge port.
  void ExpectTerminatedAndFree() {
    EXPECT_TRUE(InOrder(fConsole.Text(), {"TERMINATE", "Chiusura COM", "Rilascio COM"}));
    EXPECT_TRUE(fDevice->WaitUntilClosed(5s));
    EXPECT_TRUE(ComPortFree());
    EXPECT_TRUE(ListenerFree(fBridgePort));
  }

  testsupport::ConsoleCapture fConsole;
  testsupport::TempDir fDevices;
  testsupport::ScopedEnvVar fDevicesVar;
  std::uint16_t fBridgePort;
  std::optional<testsupport::PtyDevice> fDevice;
  std::shared_ptr<TVelmarTCPBridge> fBridge;
};

TEST_F(BridgeTest, OpensTheLineAt256000Baud8N1) {
  StartBridge();
  WaitUntilBridging();
  platform::DeviceControlBlock line;
  ASSERT_EQ(platform::posix::ReadLineSettings(fDevice->master(), line), 0);
  EXPECT_EQ(line.BaudRate, 256000u);
  EXPECT_EQ(line.ByteSize, 8);
  EXPECT_EQ(line.Parity, 0);
  EXPECT_EQ(line.StopBits, 0);
}

TEST_F(BridgeTest, DeviceToClientCarriesEveryByteInOrder) {
  StartBridge();
  WaitUntilBridging();
  auto client = ConnectServed();
  for (const Bytes& payload : {AllByteValues(), Pattern(1 << 20)}) {
    SCOPED_TRACE(payload.size());
    std::thread device([&] { EXPECT_TRUE(fDevice->Write(payload, 60s)); });
    const auto received = testsupport::ReadExactly(client.get(), payload.size(), 60s);
    device.join();
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(*received == payload);
  }
  // Nothing more than was sent.
  EXPECT_FALSE(testsupport::ReadExactly(client.get(), 1, 200ms).has_value());
}

TEST_F(BridgeTest, ClientToDeviceCarriesEveryByteInOrder) {
  StartBridge();
  WaitUntilBridging();
  auto client = Connect();
  for (const Bytes& payload : {AllByteValues(), Pattern(1 << 20)}) {
    SCOPED_TRACE(payload.size());
    std::thread sender([&] { EXPECT_TRUE(testsupport::SendAll(client.get(), payload)); });
    const Bytes received = fDevice->ReadExactly(payload.size(), 60s);
    sender.join();
    EXPECT_TRUE(received == payload) << "received " << received.size() << " bytes";
  }
  EXPECT_TRUE(fDevice->ReadExactly(1, 200ms).empty());
}

TEST_F(BridgeTest, DumpsEachDirectionExactly) {
  StartBridge();
  WaitUntilBridging();
  auto client = Connect();
  ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{0x1A, 0xFF, 0x00}));
  ASSERT_EQ(fDevice->ReadExactly(3, 5s), (Bytes{0x1A, 0xFF, 0x00}));
  ASSERT_TRUE(fDevice->Write(Bytes{0x0A, 0x41}));
  ASSERT_EQ(testsupport::ReadExactly(client.get(), 2, 5s), (Bytes{0x0A, 0x41}));
  EndBridge();

  const std::string console = fConsole.Text();
  EXPECT_NE(console.find("READING FROM COM\r\n0x0A 0x41 \r\n"), std::string::npos) << console.substr(0, 2000);
  EXPECT_NE(WithoutCheckLines(console).find("SERIAL WRITE\r\n0x1A 0xFF 0x00 \r\n"), std::string::npos);
  EXPECT_TRUE(InOrder(console, {"***CHECK SUSPENDED: false ***", "TERMINATE", "Chiusura COM", "Rilascio COM"}));
}

TEST_F(BridgeTest, SerialDataWithoutClientIsDumpedAndDropped) {
  StartBridge();
  WaitUntilBridging();
  ASSERT_TRUE(fDevice->Write(Bytes{0x11, 0x22}));
  ASSERT_TRUE(fConsole.WaitFor("0x11 0x22 \r\n", 5s));
  auto client = ConnectServed();
  // The server has taken the client once a second one is turned away.
  auto second = Connect();
  ASSERT_TRUE(testsupport::ClosedByPeer(second.get(), 5s));
  ASSERT_TRUE(fDevice->Write(Bytes{0x33}));
  EXPECT_EQ(testsupport::ReadExactly(client.get(), 1, 5s), (Bytes{0x33}));
}

TEST_F(BridgeTest, SecondClientIsClosedAtOnceAndALaterOneIsServed) {
  StartBridge();
  WaitUntilBridging();
  {
    auto first = ConnectServed();
    auto second = Connect();
    EXPECT_TRUE(testsupport::ClosedByPeer(second.get(), 5s));
    ASSERT_TRUE(fDevice->Write(Bytes{0x01}));
    EXPECT_EQ(testsupport::ReadExactly(first.get(), 1, 5s), (Bytes{0x01}));
  }
  // The first client has gone: the next one is served at once, whether or
  // not the first one's connection thread has noticed yet.
  auto later = ConnectServed();
  ASSERT_TRUE(fDevice->Write(Bytes{0x02}));
  EXPECT_EQ(testsupport::ReadExactly(later.get(), 1, 5s), (Bytes{0x02}));
}

// A controller opens a bridge and its client connects the moment the port
// accepts and talks at once: the port accepts only once the device is open,
// so nothing the client says is lost.
TEST_F(BridgeTest, ClientThatConnectsTheMomentThePortAcceptsLosesNothing) {
  fDevice.emplace(fDevices.path(), kCom);
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    fBridge = TVelmarTCPBridge::Create(false, {fBridgePort, kCom});
    auto client = testsupport::ConnectLoopback(fBridgePort, 5s, testsupport::IpFamily::kV4, 1ms);
    ASSERT_TRUE(client.valid());
    const Bytes hello = Pattern(8);
    ASSERT_TRUE(testsupport::SendAll(client.get(), hello));
    EXPECT_EQ(fDevice->ReadExactly(hello.size(), 5s), hello);
    EndBridge();
    client.reset();
    ASSERT_TRUE(fDevice->WaitUntilClosed(5s));
  }
}

TEST_F(BridgeTest, TerminateClosesClientAndFreesPortAndBridgePort) {
  StartBridge();
  WaitUntilBridging();
  auto client = ConnectServed();
  ASSERT_TRUE(fDevice->Write(Bytes{0x05}));
  ASSERT_EQ(testsupport::ReadExactly(client.get(), 1, 5s), (Bytes{0x05}));

  std::thread other([this] { fBridge->Terminate(); });
  other.join();
  fBridge->WaitFor();

  EXPECT_TRUE(testsupport::ReadUntilEof(client.get(), 5s).has_value());
  ExpectTerminatedAndFree();
  // Terminate on an ended bridge does nothing.
  fBridge->Terminate();
  EXPECT_TRUE(fBridge->Finished());
}

// A device that takes nothing more (its master does not read, so the
// pseudo-terminal's buffers fill, as a line held by flow control) keeps the
// connection thread inside its write. Terminate still ends the bridge, and
// the port and the bridge port are free again.
TEST_F(BridgeTest, TerminateEndsABridgeWhoseDeviceTakesNothingMore) {
  StartBridge();
  WaitUntilBridging();
  auto client = ConnectServed();
  std::thread sender([&client] { static_cast<void>(testsupport::SendAll(client.get(), Pattern(1 << 20))); });
  pollfd arrived{fDevice->master(), POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
  // Room for a moment's traffic, then none: the write is held.
  std::this_thread::sleep_for(200ms);

  fBridge->Terminate();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fBridge->Finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  const bool ended = fBridge->Finished();
  // Whatever the outcome, nothing may stay blocked behind the test.
  std::uint8_t sink[4096];
  while (!fBridge->Finished()) {
    while (::read(fDevice->master(), sink, sizeof sink) > 0) {
    }
    std::this_thread::sleep_for(5ms);
  }
  ::shutdown(client.get(), SHUT_RDWR);
  sender.join();
  ASSERT_TRUE(ended) << "the bridge did not end while its device held a write";
  ExpectTerminatedAndFree();
}

// A bridge started on the same port the moment the one before it was told
// to end (a close, then an open at once) waits for it to let go of the
// bridge port and the device, then serves.
TEST_F(BridgeTest, BridgeStartedRightAfterItsPredecessorEndsServes) {
  StartBridge();
  WaitUntilBridging();
  auto old = ConnectServed();
  const std::shared_ptr<TVelmarTCPBridge> predecessor = fBridge;
  predecessor->Terminate();
  TVelmarTCPBridgeParameters parameters{fBridgePort, kCom};
  parameters.Predecessor = predecessor;
  fBridge = TVelmarTCPBridge::Create(false, parameters);
  EXPECT_TRUE(testsupport::ReadUntilEof(old.get(), 5s).has_value());
  // A client that came before this would have met the old bridge on its way
  // out.
  ASSERT_TRUE(predecessor->WaitFor(5s));
  ASSERT_TRUE(fDevice->WaitUntilOpened(5s));
  auto client = ConnectServed();
  ASSERT_TRUE(fDevice->Write(Bytes{0x31}));
  EXPECT_EQ(testsupport::ReadExactly(client.get(), 1, 5s), (Bytes{0x31}));
  EXPECT_EQ(fConsole.Text().find("Errore"), std::string::npos);
}

TEST_F(BridgeTest, MissingDeviceGivesClosingSequenceWithoutTerminate) {
  // A bridge that cannot open its device never takes a client.
  Knocker knocker(fBridgePort);
  StartBridge(/*withDevice=*/false);
  fBridge->WaitFor();
  EXPECT_EQ(knocker.Stop(), 0);
  const std::string console = fConsole.Text();
  EXPECT_TRUE(InOrder(console, {"***CHECK SUSPENDED: false ***", "Chiusura COM", "Rilascio COM"}));
  EXPECT_EQ(console.find("TERMINATE"), std::string::npos);
  EXPECT_TRUE(ListenerFree(fBridgePort));
}

// The configured line reaches the device; a pseudo-terminal takes any rate
// exactly, so nothing reads as rounded.
TEST_F(BridgeTest, OpensTheLineWithItsSettings) {
  fDevice.emplace(fDevices.path(), kCom);
  TPortSettings settings;
  settings.BaudRate = 115200;
  settings.StopBits = sbTwo;
  settings.FlowControl = fcXONXOFF;
  fBridge = TVelmarTCPBridge::Create(false, {fBridgePort, kCom, {}, settings});
  WaitUntilBridging();
  platform::DeviceControlBlock line;
  ASSERT_EQ(platform::posix::ReadLineSettings(fDevice->master(), line), 0);
  EXPECT_EQ(line.BaudRate, 115200u);
  EXPECT_EQ(line.ByteSize, 8);
  EXPECT_EQ(line.StopBits, 2);
  EXPECT_EQ(line.Flags & (platform::kDcbOutX | platform::kDcbInX), platform::kDcbOutX | platform::kDcbInX);
  auto client = ConnectServed();
  ASSERT_TRUE(fDevice->Write(Bytes{0x13, 0x11, 0x7E}));
  EXPECT_EQ(testsupport::ReadExactly(client.get(), 1, 5s), (Bytes{0x7E}))
      << "XON/XOFF from the device are flow control, not data";
  EndBridge();
  EXPECT_EQ(fConsole.Text().find("Baud rate"), std::string::npos);
  EXPECT_EQ(fConsole.Text().find("Setting refused"), std::string::npos);
}

// A setting the device does not take ends the bridge as a device that
// cannot be opened does, with one line more that names it; no client is
// ever let in.
TEST_F(BridgeTest, RefusedSettingEndsTheBridgeAndNamesTheSetting) {
  struct Row {
    const char* name;
    TDataBits dataBits;
    TParityBits parity;
    TStopBits stopBits;
    const char* line;
  };
  const Row rows[] = {
      {"7 data bits", dbSeven, pbNone, sbOne, "Setting refused: data_bits 7 (in force: 8)"},
      {"even parity", dbEight, pbEven, sbOne, "Setting refused: parity even (in force: none)"},
      {"1.5 stop bits", dbEight, pbNone, sbOnePointFive, "Setting refused: stop_bits 1.5 (in force: 1)"},
  };
  fDevice.emplace(fDevices.path(), kCom);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t from = fConsole.Text().size();
    TPortSettings settings;
    settings.DataBits = row.dataBits;
    settings.ParityBits = row.parity;
    settings.StopBits = row.stopBits;
    Knocker knocker(fBridgePort);
    fBridge = TVelmarTCPBridge::Create(false, {fBridgePort, kCom, {}, settings});
    fBridge->WaitFor();
    EXPECT_EQ(knocker.Stop(), 0);
    const std::string console = fConsole.Text().substr(from);
    EXPECT_TRUE(InOrder(console, {"***CHECK SUSPENDED: false ***", row.line, "Chiusura COM", "Rilascio COM"}))
        << console;
    EXPECT_EQ(console.find("TERMINATE"), std::string::npos);
    ASSERT_TRUE(fDevice->WaitUntilClosed(5s)) << "the port is held after the bridge ended";
    platform::DeviceControlBlock line;
    ASSERT_EQ(platform::posix::ReadLineSettings(fDevice->master(), line), 0);
    EXPECT_NE(line.BaudRate, 256000u) << "the refused line stayed on the device";
  }
}

TEST_F(BridgeTest, TakenBridgePortGivesErrorExit) {
  TIdTCPServer squatter;
  squatter.DefaultPort = fBridgePort;
  squatter.SetActive(true);
  StartBridge();
  fBridge->WaitFor();
  const std::string console = fConsole.Text();
  EXPECT_EQ(console, "Errore\r\nTrying server close\r\n");
  // The port was never opened, so it is free.
  EXPECT_TRUE(ComPortFree());
}

TEST_F(BridgeTest, TerminatedBeforeItsThreadStartsDoesNothing) {
  fDevice.emplace(fDevices.path(), kCom);
  fBridge = TVelmarTCPBridge::Create(true, {fBridgePort, kCom});
  fBridge->Terminate();
  fBridge->Start();
  fBridge->WaitFor();
  EXPECT_EQ(fConsole.Text(), "");
  EXPECT_TRUE(ListenerFree(fBridgePort));
}

TEST_F(BridgeTest, OnlySerialDataCountsAsActivity) {
  SetLastActivity(0);
  StartBridge();
  WaitUntilBridging();
  auto client = Connect();
  ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{0x42}));
  ASSERT_EQ(fDevice->ReadExactly(1, 5s), (Bytes{0x42}));
  EXPECT_EQ(GetLastActivity(), 0) << "client traffic refreshed the activity time stamp";

  const TDateTime before = Now();
  ASSERT_TRUE(fDevice->Write(Bytes{0x43}));
  ASSERT_EQ(testsupport::ReadExactly(client.get(), 1, 5s), (Bytes{0x43}));
  EXPECT_GE(GetLastActivity(), before);
}

TEST_F(BridgeTest, UnpluggedDeviceDoesNotBringTheBridgeDown) {
  StartBridge();
  WaitUntilBridging();
  auto client = Connect();
  fDevice->Unplug();
  ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{0x01, 0x02}));
  ASSERT_TRUE(fConsole.WaitFor("SERIAL WRITE\r\n", 5s));
  EXPECT_FALSE(fBridge->Finished());
  EndBridge();
  EXPECT_TRUE(InOrder(fConsole.Text(), {"TERMINATE", "Chiusura COM", "Rilascio COM"}));
}

// A device pulled out (the pty's master closed, its link removed) and
// plugged back in (a new pty at the same link), three times over one client
// connection: the bridge lets the gone device go at once and says so once,
// drops and counts what the client sends meanwhile, opens the device again
// with its line when the link is back, and carries data both ways again.
TEST_F(BridgeTest, DeviceThatComesBackCarriesBothWaysOverTheSameClient) {
  fDevice.emplace(fDevices.path(), kCom);
  TPortSettings settings;
  settings.BaudRate = 115200;
  settings.StopBits = sbTwo;
  fBridge = TVelmarTCPBridge::Create(false, {fBridgePort, kCom, {}, settings});
  WaitUntilBridging();
  auto client = ConnectServed();
  const std::string name = "COM7 (" + fDevice->linkPath() + ")\r\n";
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    const std::size_t from = fConsole.Text().size();
    const std::string slave = fDevice->slavePath();
    fDevice->Unplug();
    ASSERT_TRUE(fConsole.WaitFor("Device gone: " + name, 5s, from));
    EXPECT_FALSE(HeldByThisProcess(slave)) << "the gone device is still open";
    ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{0x01, 0x02, 0x03, 0x04, 0x05}));
    ASSERT_TRUE(fConsole.WaitFor("Device gone: 5 bytes from the client dropped\r\n", 5s, from));

    fDevice->PlugBackIn();
    ASSERT_TRUE(fConsole.WaitFor("Device back: " + name, 5s, from));
    platform::DeviceControlBlock line;
    ASSERT_EQ(platform::posix::ReadLineSettings(fDevice->master(), line), 0);
    EXPECT_EQ(line.BaudRate, 115200u);
    EXPECT_EQ(line.StopBits, 2);
    // The dropped bytes never reach the device: these come first.
    ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{0x41, 0x42}));
    EXPECT_EQ(fDevice->ReadExactly(2, 5s), (Bytes{0x41, 0x42}));
    ASSERT_TRUE(fDevice->Write(Bytes{0x43, 0x44}));
    EXPECT_EQ(testsupport::ReadExactly(client.get(), 2, 5s), (Bytes{0x43, 0x44}));
    const std::string console = fConsole.Text().substr(from);
    EXPECT_EQ(Occurrences(console, "Device gone: COM7"), 1u) << console;
    EXPECT_EQ(Occurrences(console, "Device back: COM7"), 1u);
  }
  EXPECT_FALSE(fBridge->Finished());
  EndBridge();
  ExpectTerminatedAndFree();
}

// A device that took nothing more (its master does not read, so the
// connection thread sits in its write) is pulled out: the write ends at once
// and its bytes count as dropped, and the device is taken back in.
TEST_F(BridgeTest, UnplugEndsAHeldWriteAndTheDeviceIsTakenBackIn) {
  StartBridge();
  WaitUntilBridging();
  auto client = ConnectServed();
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    static_cast<void>(testsupport::SendAll(client.get(), Pattern(1 << 20)));
    sent = true;
  });
  pollfd arrived{fDevice->master(), POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
  std::this_thread::sleep_for(200ms);  // the buffers fill: the write is held

  fDevice->Unplug();
  const bool dropped = fConsole.WaitFor(" bytes from the client dropped\r\n", 5s);
  // The rest of the client's stream is dropped as it comes, so the sender
  // ends; should the bridge hang, the shutdown lets the test go on.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!sent && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  const bool allSent = sent;
  if (!allSent) ::shutdown(client.get(), SHUT_RDWR);
  sender.join();
  ASSERT_TRUE(dropped) << "the held write did not end at the unplug";
  EXPECT_TRUE(allSent) << "the bridge stopped taking the client's bytes";

  fDevice->PlugBackIn();
  ASSERT_TRUE(fConsole.WaitFor("Device back: COM7", 5s));
  EXPECT_FALSE(fBridge->Finished());
  EndBridge();
  ExpectTerminatedAndFree();
}

// A pass pauses 10 ms unless serial input or an end request cuts it short:
// an idle bridge and one whose device has hung up (which the system reports
// as ready for ever) both keep to about one pass every 10 ms.
TEST_F(BridgeTest, IdleAndHungUpDevicesKeepTheRhythmOfOnePassPer10Ms) {
  StartBridge();
  WaitUntilBridging();
  const std::string check = "***CHECK SUSPENDED: false ***\r\n";
  const auto countChecks = [&] {
    const std::string text = fConsole.Text();
    std::size_t count = 0;
    for (std::size_t at = text.find(check); at != std::string::npos; at = text.find(check, at + 1)) ++count;
    return count;
  };
  for (const bool hungUp : {false, true}) {
    SCOPED_TRACE(hungUp ? "hung-up device" : "idle device");
    if (hungUp) fDevice->Unplug();
    const std::size_t before = countChecks();
    const auto start = std::chrono::steady_clock::now();
    // The bridge goes on passing: a fair number of passes show up.
    const auto deadline = start + 10s;
    std::size_t passes = 0;
    while ((passes = countChecks() - before) < 30 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_GE(passes, 30u) << "the bridge stopped passing";
    // Passes of at least 10 ms each (one more may have been under way).
    EXPECT_LE(passes, static_cast<std::size_t>(elapsed / 10ms) + 2) << "passes ran without their pause";
  }
  EndBridge();
  EXPECT_TRUE(InOrder(fConsole.Text(), {"TERMINATE", "Chiusura COM", "Rilascio COM"}));
}

// Whether `condition` holds within `limit`, looked at every millisecond.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// What the bridge keeps of itself follows it through a life: open, a
// client, bytes both ways (and a viewer of the traffic that sees them), the
// device going and coming back, the client leaving, the end.
TEST_F(BridgeTest, AccountFollowsTheBridgeThroughItsLife) {
  fDevice.emplace(fDevices.path(), kCom);
  auto account = std::make_shared<TBridgeAccount>(kCom, fBridgePort, "raw", fDevice->linkPath());
  const auto viewer = account->Traffic().Attach();
  TVelmarTCPBridgeParameters parameters{fBridgePort, kCom};
  parameters.Account = account;
  fBridge = TVelmarTCPBridge::Create(false, parameters);
  WaitUntilBridging();
  const auto state = [&account] { return account->Snapshot().state; };
  EXPECT_TRUE(Eventually([&] { return state() == TBridgeState::kWaiting; }));
  const TBridgeSnapshot opened = account->Snapshot();
  ASSERT_TRUE(opened.line.has_value());
  EXPECT_EQ(opened.line->baud, 256000u);
  EXPECT_FALSE(opened.lastSerialMs.has_value());

  auto client = ConnectServed();
  EXPECT_TRUE(Eventually([&] { return state() == TBridgeState::kServing; }));
  EXPECT_EQ(account->Snapshot().clientAddress.rfind("127.0.0.1:", 0), 0u) << account->Snapshot().clientAddress;
  ASSERT_TRUE(testsupport::SendAll(client.get(), Pattern(3000)));
  ASSERT_EQ(fDevice->ReadExactly(3000, 5s).size(), 3000u);
  ASSERT_TRUE(fDevice->Write(Pattern(700)));
  ASSERT_TRUE(testsupport::ReadExactly(client.get(), 700, 5s).has_value());
  EXPECT_TRUE(Eventually([&] { return account->Snapshot().bytesToClient == 700; }));
  const TBridgeSnapshot busy = account->Snapshot();
  EXPECT_EQ(busy.bytesToDevice, 3001u);  // the probe byte and the pattern
  EXPECT_TRUE(busy.lastSerialMs.has_value());
  std::size_t seen[2] = {0, 0};
  std::uint64_t missed = 0;
  while (const auto chunk = viewer->Next(0ms, missed))
    seen[static_cast<int>(chunk->direction)] += chunk->bytes.size();
  EXPECT_EQ(seen[static_cast<int>(TTrafficDirection::kToDevice)], 3001u);
  EXPECT_EQ(seen[static_cast<int>(TTrafficDirection::kToClient)], 700u);

  fDevice->Unplug();
  EXPECT_TRUE(Eventually([&] { return state() == TBridgeState::kDeviceGone; }));
  fDevice->PlugBackIn();
  EXPECT_TRUE(Eventually([&] { return state() == TBridgeState::kServing; }));
  EXPECT_EQ(account->Snapshot().reopens, 1u);

  client.reset();
  EXPECT_TRUE(Eventually([&] { return state() == TBridgeState::kWaiting; }));
  EndBridge();
  const TBridgeSnapshot ended = account->Snapshot();
  EXPECT_EQ(ended.state, TBridgeState::kEnded);
  EXPECT_EQ(ended.endReason, "closed");
  EXPECT_EQ(ended.clientsServed, 1u);
}

}  // namespace
