// The web view in this process, on a free port, over a real account: what
// the HTTP answers say, which requests the checks refuse, and what the
// monitor and terminal sockets carry. The bridge of a terminal is a plain
// listener of the test.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "account/ProcessAccount.h"
#include "platform/ListenAddress.h"
#include "platform/Socket.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/web/WebClient.h"
#include "web/WebView.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using webtest::Http;
using webtest::TWsClient;
using webtest::Upgrade;

constexpr const char* kToken = "s3cret-Token_42";

class WebViewTest : public testing::Test {
 protected:
  // `token`: none for a view without a token.
  void StartView(std::optional<std::string> token = std::nullopt) {
    fPort = testsupport::FindFreePortBlock(1);
    fAccount = std::make_shared<TProcessAccount>();
    TProcessAccount::TSources sources;
    sources.controlPort = 3099;
    sources.configured = {{7, "/dev/ttyUSB7"}};
    sources.watchdogSecondsLeft = [] { return std::int64_t{88}; };
    fAccount->Describe(std::move(sources));
    TWebSettings settings;
    settings.listen = {"127.0.0.1:" + std::to_string(fPort)};
    settings.hosts = {"lab-pc.example"};
    if (token) {
      settings.tokenFile = fDir.path() + "/token";
      std::ofstream(settings.tokenFile) << *token << "\n";
    }
    TWebActions actions;
    actions.open = [this](int com) {
      fOpened.push_back(com);
      if (!fOpenSucceeds) return false;
      // As the control server does: a new bridge, which opens its device.
      Bridge(com)->DeviceOpen();
      return true;
    };
    actions.close = [this](int com) { fClosed.push_back(com); };
    std::string error;
    fView = TWebView::Start(settings, fAccount, std::move(actions), error);
    ASSERT_TRUE(fView) << error;
  }

  std::shared_ptr<TBridgeAccount> Bridge(int com, std::uint16_t tcpPort = 4000, std::string protocol = "raw") {
    auto bridge = std::make_shared<TBridgeAccount>(com, tcpPort, std::move(protocol), "/dev/pts/9");
    fAccount->BridgeOpened(bridge);
    return bridge;
  }

  json Status() {
    const auto reply = Http(fPort, "GET", "/api/status");
    EXPECT_EQ(reply.status, 200) << reply.error << reply.body;
    return json::parse(reply.body);
  }

  testsupport::TempDir fDir;
  std::uint16_t fPort = 0;
  std::shared_ptr<TProcessAccount> fAccount;
  // Written by the view's worker threads while a request runs, read after
  // its answer came.
  std::vector<int> fOpened;
  std::vector<int> fClosed;
  std::atomic<bool> fOpenSucceeds{true};
  std::unique_ptr<TWebView> fView;
};

TEST_F(WebViewTest, StatusShowsEachPortWithItsBridge) {
  StartView();
  auto bridge = Bridge(5, 3104);
  bridge->DeviceOpen();
  bridge->LineSet({9600, 8, "even", "1", "rtscts"});
  bridge->ClientIn("127.0.0.1:40312");
  bridge->AddToDevice(10);
  bridge->AddToClient(7);
  fAccount->CountControlMessage(TControlCount::kOpen);

  json status = Status();
  EXPECT_EQ(status["control_port"], 3099);
  EXPECT_EQ(status["watchdog_s_left"], 88);
  EXPECT_EQ(status["control_messages"]["open"], 1);
  EXPECT_EQ(status["control_messages"]["stop"], 0);
  ASSERT_EQ(status["ports"].size(), 2u) << status.dump();
  const json& com5 = status["ports"][0];
  EXPECT_EQ(com5["com"], 5);
  EXPECT_EQ(com5["configured"], false);
  EXPECT_EQ(com5["can_open"], false);
  EXPECT_EQ(com5["bridge"]["state"], "serving");
  EXPECT_EQ(com5["bridge"]["end_reason"], nullptr);
  EXPECT_EQ(com5["bridge"]["tcp_port"], 3104);
  EXPECT_EQ(com5["bridge"]["line"]["parity"], "even");
  EXPECT_EQ(com5["bridge"]["line"]["flow"], "rtscts");
  EXPECT_EQ(com5["bridge"]["client"]["address"], "127.0.0.1:40312");
  EXPECT_EQ(com5["bridge"]["client"]["since"].get<std::string>().size(), 24u) << com5.dump();
  EXPECT_EQ(com5["bridge"]["bytes_to_device"], 10);
  EXPECT_EQ(com5["bridge"]["bytes_to_client"], 7);
  EXPECT_EQ(com5["bridge"]["last_serial_s"], nullptr);
  const json& com7 = status["ports"][1];
  EXPECT_EQ(com7["com"], 7);
  EXPECT_EQ(com7["device"], "/dev/ttyUSB7");
  EXPECT_EQ(com7["configured"], true);
  EXPECT_EQ(com7["can_open"], true);
  EXPECT_EQ(com7["bridge"], nullptr);

  // Closed by the table: the slot is free although the bridge is not gone.
  bridge->LeftTable();
  bridge->Ended("closed");
  status = Status();
  EXPECT_EQ(status["ports"][0]["can_open"], true);
  EXPECT_EQ(status["ports"][0]["bridge"]["state"], "ended");
  EXPECT_EQ(status["ports"][0]["bridge"]["end_reason"], "closed");
  EXPECT_EQ(status["ports"][0]["bridge"]["client"], nullptr);
}

TEST_F(WebViewTest, MetricsGiveEveryFamilyItsHelpAndType) {
  StartView();
  auto bridge = Bridge(5);
  bridge->DeviceOpen();
  bridge->AddToDevice(3);
  const auto reply = Http(fPort, "GET", "/metrics");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.at("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* line :
       {"combridge_bridge_up{com=\"5\"} 1\n", "combridge_bridge_bytes_total{com=\"5\",direction=\"to_device\"} 3\n",
        "combridge_bridge_bytes_total{com=\"5\",direction=\"to_client\"} 0\n",
        "combridge_control_messages_total{command=\"other\"} 0\n", "combridge_watchdog_seconds_left 88\n"}) {
    EXPECT_NE(reply.body.find(line), std::string::npos) << line << "\nin:\n" << reply.body;
  }
  // Every sample's family was introduced by its HELP and TYPE before it.
  std::istringstream lines(reply.body);
  std::set<std::string> typed;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# TYPE ", 0) == 0) typed.insert(line.substr(7, line.find(' ', 7) - 7));
    if (line.empty() || line[0] == '#') continue;
    const std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_TRUE(typed.count(name)) << "no TYPE before " << line;
    EXPECT_NE(reply.body.find("# HELP " + name + " "), std::string::npos) << name;
  }
}

TEST_F(WebViewTest, OpenAndCloseGoThroughTheActions) {
  StartView();
  auto reply = Http(fPort, "POST", "/api/ports/5/open");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body), json({{"ok", true}}));
  fOpenSucceeds = false;
  reply = Http(fPort, "POST", "/api/ports/6/open");
  EXPECT_EQ(reply.status, 409);
  EXPECT_TRUE(json::parse(reply.body).contains("error")) << reply.body;
  reply = Http(fPort, "POST", "/api/ports/5/close");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(fOpened, (std::vector<int>{5, 6}));
  EXPECT_EQ(fClosed, (std::vector<int>{5}));
}

TEST_F(WebViewTest, PageIsServedWithItsTypeAndPolicy) {
  StartView();
  const auto page = Http(fPort, "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.at("Content-Type").rfind("text/html", 0), 0u);
  EXPECT_EQ(page.headers.at("Cache-Control"), "no-cache");
  const std::string policy = page.headers.at("Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1:" + std::to_string(fPort)), std::string::npos) << policy;
  EXPECT_EQ(Http(fPort, "GET", "/assets/none.js").status, 404);
}

// Which requests the view answers, and with which status, as a table:
// the Host, the Origin of what a browser could be made to send for another
// page, the token, and the paths and methods.
struct GateRow {
  const char* name;
  bool withToken;  // the view asks for a token
  const char* method;
  const char* path;
  std::string headers;
  std::optional<std::string> host;  // none: 127.0.0.1:<port>; "": no Host header
  int status;
};

std::string Bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

class WebGateTest : public WebViewTest, public testing::WithParamInterface<GateRow> {};

TEST_P(WebGateTest, AnswersWithTheStatus) {
  const GateRow& row = GetParam();
  StartView(row.withToken ? std::optional<std::string>(kToken) : std::nullopt);
  std::optional<std::string> host = row.host;
  if (host && host->find("PORT") != std::string::npos) host->replace(host->find("PORT"), 4, std::to_string(fPort));
  std::string headers = row.headers;
  for (auto at = headers.find("PORT"); at != std::string::npos; at = headers.find("PORT")) {
    headers.replace(at, 4, std::to_string(fPort));
  }
  const auto reply = Http(fPort, row.method, row.path, headers, {}, host);
  EXPECT_EQ(reply.status, row.status) << reply.error << reply.body;
  if (reply.status >= 400) {
    EXPECT_TRUE(json::parse(reply.body).contains("error")) << reply.body;
    EXPECT_EQ(reply.body.find(kToken), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WebGateTest,
    testing::Values(
        GateRow{"OwnAddress", false, "GET", "/api/status", "", std::nullopt, 200},
        GateRow{"Localhost", false, "GET", "/api/status", "", "localhost:PORT", 200},
        GateRow{"ConfiguredName", false, "GET", "/api/status", "", "LAB-PC.example:PORT", 200},
        GateRow{"ForeignHost", false, "GET", "/api/status", "", "evil.example:PORT", 403},
        GateRow{"OwnAddressOtherPort", false, "GET", "/api/status", "", "127.0.0.1:1", 403},
        GateRow{"OwnAddressWithoutPort", false, "GET", "/api/status", "", "127.0.0.1", 200},
        GateRow{"NoHost", false, "GET", "/api/status", "", "", 403},
        GateRow{"ForeignHostForThePage", false, "GET", "/", "", "rebound.example", 403},
        GateRow{"ForeignOriginPost", false, "POST", "/api/ports/5/close", "Origin: http://evil.example\r\n",
                std::nullopt, 403},
        GateRow{"OwnOriginPost", false, "POST", "/api/ports/5/close", "Origin: http://127.0.0.1:PORT\r\n",
                std::nullopt, 200},
        GateRow{"NullOriginPost", false, "POST", "/api/ports/5/close", "Origin: null\r\n", std::nullopt, 403},
        GateRow{"PostWithoutOrigin", false, "POST", "/api/ports/5/close", "", std::nullopt, 200},
        GateRow{"ForeignOriginGet", false, "GET", "/api/status", "Origin: http://evil.example\r\n", std::nullopt,
                200},
        GateRow{"UnknownPath", false, "GET", "/api/nothing", "", std::nullopt, 404},
        GateRow{"ComZero", false, "POST", "/api/ports/0/open", "", std::nullopt, 404},
        GateRow{"ComTooHigh", false, "POST", "/api/ports/256/open", "", std::nullopt, 404},
        GateRow{"ComLeadingZero", false, "POST", "/api/ports/05/open", "", std::nullopt, 404},
        GateRow{"UnknownAction", false, "POST", "/api/ports/5/reset", "", std::nullopt, 404},
        GateRow{"GetOpen", false, "GET", "/api/ports/5/open", "", std::nullopt, 405},
        GateRow{"PostStatus", false, "POST", "/api/status", "", std::nullopt, 405},
        GateRow{"MonitorWithoutUpgrade", false, "GET", "/api/ports/5/monitor", "", std::nullopt, 400},
        GateRow{"NoToken", true, "GET", "/api/status", "", std::nullopt, 401},
        GateRow{"WrongToken", true, "GET", "/api/status", Bearer("s3cret-Token_43"), std::nullopt, 401},
        GateRow{"TokenPrefix", true, "GET", "/metrics", Bearer("s3cret"), std::nullopt, 401},
        GateRow{"TokenLonger", true, "GET", "/metrics", Bearer(std::string(kToken) + "x"), std::nullopt, 401},
        GateRow{"RightToken", true, "GET", "/api/status", Bearer(kToken), std::nullopt, 200},
        GateRow{"RightTokenLowerScheme", true, "GET", "/metrics",
                "Authorization: bearer " + std::string(kToken) + "\r\n", std::nullopt, 200},
        GateRow{"RightCookie", true, "GET", "/api/status",
                "Cookie: theme=dark; combridge_token=" + std::string(kToken) + "\r\n", std::nullopt, 200},
        GateRow{"WrongCookie", true, "GET", "/api/status", "Cookie: combridge_token=guess\r\n", std::nullopt, 401},
        GateRow{"PostWithoutToken", true, "POST", "/api/ports/5/open", "", std::nullopt, 401},
        GateRow{"PageWithoutToken", true, "GET", "/", "", std::nullopt, 200},
        GateRow{"AssetWithoutToken", true, "GET", "/assets/none.css", "", std::nullopt, 404},
        GateRow{"HostBeforeToken", true, "GET", "/api/status", Bearer(kToken), "evil.example", 403}),
    [](const testing::TestParamInfo<GateRow>& row) { return std::string(row.param.name); });

// The same checks before a WebSocket's handshake: a page of another origin
// gets no socket, nor does a client without the token.
TEST_F(WebViewTest, WebSocketHandshakeIsCheckedFirst) {
  StartView(std::string(kToken));
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(fPort) + "\r\n";
  EXPECT_EQ(Upgrade(fPort, "/api/ports/5/monitor", own + Bearer(kToken)).status, 101);
  EXPECT_EQ(Upgrade(fPort, "/api/ports/5/monitor", Bearer(kToken)).status, 101);
  EXPECT_EQ(Upgrade(fPort, "/api/ports/5/monitor", "Origin: http://evil.example\r\n" + Bearer(kToken)).status, 403);
  EXPECT_EQ(Upgrade(fPort, "/api/ports/5/terminal", "Origin: http://evil.example\r\n" + Bearer(kToken)).status,
            403);
  EXPECT_EQ(Upgrade(fPort, "/api/ports/5/monitor", own).status, 401);
  EXPECT_EQ(Upgrade(fPort, "/api/ports/5/monitor", Bearer(kToken), "evil.example").status, 403);
  EXPECT_EQ(Upgrade(fPort, "/api/ports/300/monitor", Bearer(kToken)).status, 404);
  EXPECT_EQ(Upgrade(fPort, "/api/status", Bearer(kToken)).status, 400);
}

TEST_F(WebViewTest, LoginSetsTheTokenCookie) {
  StartView(std::string(kToken));
  const auto wrong = Http(fPort, "POST", "/api/login", {}, "guess");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.headers.count("Set-Cookie"), 0u);
  const auto right = Http(fPort, "POST", "/api/login", {}, std::string(kToken) + "\n");
  ASSERT_EQ(right.status, 200) << right.body;
  const std::string cookie = right.headers.at("Set-Cookie");
  EXPECT_EQ(cookie.rfind("combridge_token=" + std::string(kToken) + ";", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  const auto withCookie =
      Http(fPort, "GET", "/api/status", "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n");
  EXPECT_EQ(withCookie.status, 200);
}

// A monitor's message, parsed.
json Message(const std::optional<webtest::TFrame>& frame) {
  EXPECT_TRUE(frame) << "no message came";
  if (!frame) return json();
  EXPECT_EQ(frame->opcode, MG_WEBSOCKET_OPCODE_TEXT);
  return json::parse(frame->data);
}

TEST_F(WebViewTest, MonitorShowsBothDirections) {
  StartView();
  auto bridge = Bridge(5);
  TWsClient monitor(fPort, "/api/ports/5/monitor");
  ASSERT_TRUE(monitor.Connected()) << monitor.Error();
  const std::uint8_t in[] = {'H', 'i', 0xFF};
  const std::uint8_t out[] = {0x00, 0x0A};
  bridge->Traffic().Publish(TTrafficDirection::kToDevice, in, sizeof in);
  bridge->Traffic().Publish(TTrafficDirection::kToClient, out, sizeof out);
  const json first = Message(monitor.Next());
  EXPECT_EQ(first["type"], "chunk");
  EXPECT_EQ(first["dir"], "to_device");
  EXPECT_EQ(first["hex"], "4869ff");
  EXPECT_GT(first["t"].get<std::int64_t>(), 1'700'000'000'000);
  const json second = Message(monitor.Next());
  EXPECT_EQ(second["dir"], "to_client");
  EXPECT_EQ(second["hex"], "000a");
}

// A COM number without a bridge is watched all the same, and a monitor
// follows the bridge that replaces the one it watched.
TEST_F(WebViewTest, MonitorFollowsTheLatestBridge) {
  StartView();
  TWsClient monitor(fPort, "/api/ports/6/monitor");
  ASSERT_TRUE(monitor.Connected()) << monitor.Error();
  for (const std::uint8_t value : {std::uint8_t{1}, std::uint8_t{2}}) {
    auto bridge = Bridge(6);
    // Published until the monitor has attached: it looks for a new bridge
    // every few tens of milliseconds.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return bridge->Traffic().Watched(); }));
    bridge->Traffic().Publish(TTrafficDirection::kToClient, &value, 1);
    const json chunk = Message(monitor.Next());
    EXPECT_EQ(chunk["hex"], value == 1 ? "01" : "02");
  }
}

// A viewer that stops reading loses chunks and is told how many; the
// bridge's side never waits for it.
TEST_F(WebViewTest, MonitorThatStopsReadingMissesChunksAndIsToldSo) {
  StartView();
  auto bridge = Bridge(5);
  TWsClient monitor(fPort, "/api/ports/5/monitor");
  ASSERT_TRUE(monitor.Connected()) << monitor.Error();
  monitor.Stall();
  const std::vector<std::uint8_t> piece(1024, 0x55);
  // Far more than the viewer's queue and the sockets' buffers hold.
  const int kChunks = 20000;
  const auto published = std::async(std::launch::async, [&] {
    for (int i = 0; i < kChunks; ++i)
      bridge->Traffic().Publish(TTrafficDirection::kToClient, piece.data(), piece.size());
  });
  ASSERT_EQ(published.wait_for(30s), std::future_status::ready) << "the bridge's side waited for the viewer";
  monitor.Release();
  std::uint64_t missed = 0;
  std::size_t chunks = 0;
  // Every chunk is told, as sent or as missed; a loaded machine (a
  // sanitizer beside builds) may take seconds between frames.
  while (missed + chunks < static_cast<std::uint64_t>(kChunks)) {
    const auto frame = monitor.Next(10s);
    if (!frame) break;
    const json message = json::parse(frame->data);
    if (message["type"] == "missed") missed += message["count"].get<std::uint64_t>();
    if (message["type"] == "chunk") ++chunks;
  }
  EXPECT_GT(missed, 0u);
  EXPECT_EQ(missed, bridge->Traffic().Missed());
  EXPECT_EQ(missed + chunks, static_cast<std::uint64_t>(kChunks));
}

// Stopping the view ends a monitor whose viewer reads nothing.
TEST_F(WebViewTest, StopEndsAStalledMonitor) {
  StartView();
  auto bridge = Bridge(5);
  TWsClient monitor(fPort, "/api/ports/5/monitor");
  ASSERT_TRUE(monitor.Connected()) << monitor.Error();
  monitor.Stall();
  const std::vector<std::uint8_t> piece(1024, 0x55);
  for (int i = 0; i < 5000; ++i)
    bridge->Traffic().Publish(TTrafficDirection::kToClient, piece.data(), piece.size());
  auto stopped = std::async(std::launch::async, [this] { fView.reset(); });
  EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
  monitor.Release();
}

// A bridge played by the test: a listener on a port of its own.
class FakeBridge {
 public:
  FakeBridge() : fPort(testsupport::FindFreePortBlock(1)) {
    const auto result = fListener.Listen(fPort, 4, {*platform::ParseListenAddress("127.0.0.1")});
    EXPECT_EQ(result.status, platform::Listener::ListenStatus::kListening);
  }
  std::uint16_t Port() const { return fPort; }
  platform::Socket Accept() {
    for (;;) {
      auto accepted = fListener.Accept();
      if (accepted.status == platform::Listener::AcceptStatus::kClient) return std::move(accepted.client);
      if (accepted.status == platform::Listener::AcceptStatus::kWoken) return {};
    }
  }

 private:
  std::uint16_t fPort;
  platform::Listener fListener;
};

std::string Received(const platform::Socket& s, std::size_t count) {
  std::string bytes;
  std::uint8_t piece[256];
  while (bytes.size() < count) {
    const auto io = s.Receive(piece, std::min(sizeof piece, count - bytes.size()));
    if (io.status != platform::SocketIo::kDone) break;
    bytes.append(reinterpret_cast<char*>(piece), io.count);
  }
  return bytes;
}

void Send(const platform::Socket& s, const std::string& bytes) {
  s.Send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST_F(WebViewTest, TerminalCarriesBytesBothWays) {
  StartView();
  FakeBridge fake;
  Bridge(5, fake.Port())->DeviceOpen();
  TWsClient terminal(fPort, "/api/ports/5/terminal");
  ASSERT_TRUE(terminal.Connected()) << terminal.Error();
  const platform::Socket served = fake.Accept();
  ASSERT_TRUE(served.Valid());
  ASSERT_TRUE(terminal.SendBinary(std::string("AT\r\xFF", 4)));
  EXPECT_EQ(Received(served, 4), std::string("AT\r\xFF", 4));
  Send(served, std::string("OK\xFF\x00", 4));
  const auto frame = terminal.Next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, MG_WEBSOCKET_OPCODE_BINARY);
  EXPECT_EQ(frame->data, std::string("OK\xFF\x00", 4));
}

// Towards a bridge that speaks telnet: 255 doubled on the way there, data
// only on the way back, and the bridge's offers answered.
TEST_F(WebViewTest, TerminalSpeaksTelnetToAnRfc2217Bridge) {
  StartView();
  FakeBridge fake;
  Bridge(5, fake.Port(), "rfc2217")->DeviceOpen();
  TWsClient terminal(fPort, "/api/ports/5/terminal");
  ASSERT_TRUE(terminal.Connected()) << terminal.Error();
  const platform::Socket served = fake.Accept();
  ASSERT_TRUE(served.Valid());
  // WILL BINARY, DO COM-PORT-OPTION, then data with a doubled 255 and a
  // modem state notice in the middle.
  Send(served, std::string("\xFF\xFB\x00\xFF\xFD\x2C"
                           "ab\xFF\xFF"
                           "c\xFF\xFA\x2C\x6B\x30\xFF\xF0"
                           "d",
                           19));
  std::string data;
  while (data.size() < 5) {
    const auto frame = terminal.Next();
    ASSERT_TRUE(frame) << "so far: " << data;
    data += frame->data;
  }
  EXPECT_EQ(data,
            "ab\xFF"
            "cd");
  // DO BINARY agrees, WONT COM-PORT-OPTION refuses.
  EXPECT_EQ(Received(served, 6), std::string("\xFF\xFD\x00\xFF\xFC\x2C", 6));
  ASSERT_TRUE(terminal.SendBinary(std::string("\xFFz", 2)));
  EXPECT_EQ(Received(served, 3), "\xFF\xFFz");
}

// The refusals, each one text frame before the close.
TEST_F(WebViewTest, TerminalIsRefusedWithoutAFreeRunningBridge) {
  StartView();
  const auto refusal = [this](int com) {
    TWsClient terminal(fPort, "/api/ports/" + std::to_string(com) + "/terminal");
    EXPECT_TRUE(terminal.Connected()) << terminal.Error();
    const json message = Message(terminal.Next());
    EXPECT_TRUE(terminal.WaitClosed());
    EXPECT_EQ(message["type"], "refused");
    return message["message"].get<std::string>();
  };
  EXPECT_NE(refusal(9).find("no running bridge"), std::string::npos);
  auto opening = Bridge(10);
  EXPECT_NE(refusal(10).find("not opened its device"), std::string::npos);
  auto held = Bridge(11);
  held->DeviceOpen();
  held->ClientIn("127.0.0.1:5555");
  EXPECT_NE(refusal(11).find("127.0.0.1:5555"), std::string::npos);
  auto ended = Bridge(12);
  ended->DeviceOpen();
  ended->Ended("closed");
  EXPECT_NE(refusal(12).find("no running bridge"), std::string::npos);

  // The account shows no client, but the bridge turns the connection away
  // at once, as a bridge whose slot is taken does.
  FakeBridge fake;
  Bridge(13, fake.Port())->DeviceOpen();
  std::thread turnAway([&fake] {
    platform::Socket s = fake.Accept();
    s.Shutdown();
  });
  EXPECT_NE(refusal(13).find("slot is taken"), std::string::npos);
  turnAway.join();
}

// A view that cannot listen says so and does not start.
TEST(WebViewStartTest, APortTakenOrATokenFileMissingIsAnError) {
  const std::uint16_t port = testsupport::FindFreePortBlock(1);
  platform::Listener taken;
  ASSERT_EQ(taken.Listen(port, 1, {*platform::ParseListenAddress("127.0.0.1")}).status,
            platform::Listener::ListenStatus::kListening);
  auto account = std::make_shared<TProcessAccount>();
  TWebSettings settings;
  settings.listen = {"127.0.0.1:" + std::to_string(port)};
  std::string error;
  EXPECT_FALSE(TWebView::Start(settings, account, {}, error));
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << error;

  testsupport::TempDir dir;
  settings.listen = {"127.0.0.1:" + std::to_string(testsupport::FindFreePortBlock(1))};
  for (const auto& [content, expected] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "cannot be read"}, {"\n\n", "is empty"}, {"two words\n", "may not have"}}) {
    settings.tokenFile = dir.path() + "/token";
    std::remove(settings.tokenFile.c_str());
    if (content) std::ofstream(settings.tokenFile) << *content;
    error.clear();
    EXPECT_FALSE(TWebView::Start(settings, account, {}, error));
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_EQ(error.find("words"), std::string::npos) << "the error shows the file's text: " << error;
  }
}

}  // namespace
