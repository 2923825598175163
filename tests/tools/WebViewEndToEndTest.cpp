// combridge-ctl status and monitor against the real server's web view, and
// against listeners of the test's own that answer what no view would.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

using testsupport::UniqueFd;
using Environment = std::map<std::string, std::optional<std::string>>;

std::string TextOf(const std::optional<testsupport::Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<nothing>");
}

std::string LocalAddressOf(int socket) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size);
  return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
}

// The bytes the monitor's lines show for one direction ("to device" or "to
// client"), joined: a chunk may come in several pieces.
std::string MonitoredBytes(const std::string& output, const std::string& direction) {
  std::string bytes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // "HH:MM:SS.mmm to device  68 65 ... |he|"
    const std::string marker = " " + direction + "  ";
    const auto at = line.find(marker);
    const auto bar = line.find(" |", at == std::string::npos ? 0 : at);
    if (at != 12 || bar == std::string::npos) continue;
    std::istringstream hex(line.substr(at + marker.size(), bar - at - marker.size()));
    for (std::string pair; hex >> pair;) bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
  }
  return bytes;
}

// The server with its web view on a port of the test's block, configured in
// a file of the test's own, and combridge-ctl pointed at it through that
// file alone.
class WebViewTest : public ToolsTest {
 protected:
  WebViewTest() : fWebPort(static_cast<std::uint16_t>(fControlPort + kPortSpan)) {}

  // `extra` goes into the [web] table after its listen.
  void StartServerWithView(const std::string& extra = "") {
    std::ofstream(ConfigPath()) << "[web]\nlisten = [\"127.0.0.1:" << fWebPort << "\"]\n" << extra;
    StartServer(ToolEnvironment());
    // The view listens before the control port does.
    ASSERT_TRUE(testsupport::ConnectLoopback(fWebPort, 5s).valid());
  }

  std::string ConfigPath() const { return fConfigDir.path() + "/combridge.toml"; }

  // COMBRIDGE_WEB could come from whoever runs the tests.
  Environment ToolEnvironment() const {
    return {{"COMBRIDGE_CONFIG", ConfigPath()}, {"COMBRIDGE_WEB", std::nullopt}};
  }

  ToolRun WebCtl(const std::vector<std::string>& arguments, const Environment& environment) {
    return RunTool(COMBRIDGE_CTL_BINARY, arguments, 30s, environment);
  }
  ToolRun WebCtl(const std::vector<std::string>& arguments) { return WebCtl(arguments, ToolEnvironment()); }

  std::unique_ptr<testsupport::ProgramUnderTest> StartMonitor(int com, const std::vector<std::string>& more = {}) {
    testsupport::ProgramOptions options;
    options.binary = COMBRIDGE_CTL_BINARY;
    options.arguments = {"monitor", std::to_string(com)};
    options.arguments.insert(options.arguments.end(), more.begin(), more.end());
    options.environment = ToolEnvironment();
    options.output = testsupport::ProgramOutput::Pipe;
    return std::make_unique<testsupport::ProgramUnderTest>(options);
  }

  // A client of COM n's bridge that the echo device has answered once.
  UniqueFd ServedClient(int com, const std::string& probe) {
    UniqueFd client = testsupport::ConnectLoopback(BridgePort(com), 5s);
    EXPECT_TRUE(client.valid());
    EXPECT_TRUE(testsupport::SendAll(client.get(), probe));
    EXPECT_EQ(TextOf(testsupport::ReadExactly(client.get(), probe.size(), 5s)), probe);
    return client;
  }

  testsupport::TempDir fConfigDir;
  std::uint16_t fWebPort;
};

TEST_F(WebViewTest, StatusShowsTheServingBridgeWithItsClientAndByteCounts) {
  StartDevices({"echo:5"});
  StartServerWithView();
  ASSERT_EQ(Ctl({"open", "5", "--wait", "5"}).exitCode, 0);
  UniqueFd client = ServedClient(5, "hello view\n");
  const std::string clientAddress = LocalAddressOf(client.get());

  // The counts are the bridge's, taken as the bytes pass: wait until the
  // echo's way back is counted too.
  nlohmann::json five;
  ToolRun json;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    json = WebCtl({"status", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    const nlohmann::json answer = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << json.output;
    for (const auto& port : answer.at("ports")) {
      if (port.at("com") == 5) five = port;
    }
    ASSERT_TRUE(five.is_object()) << json.output;
  } while (five["bridge"].value("bytes_to_client", 0) < 11 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(five["bridge"]["state"], "serving") << json.output;
  EXPECT_EQ(five["bridge"]["bytes_to_device"], 11) << json.output;
  EXPECT_EQ(five["bridge"]["bytes_to_client"], 11) << json.output;
  EXPECT_EQ(five["bridge"]["client"]["address"], clientAddress) << json.output;

  const ToolRun table = WebCtl({"status"});
  ASSERT_EQ(table.exitCode, 0) << table.output;
  EXPECT_EQ(table.output.rfind("combridge on control port " + std::to_string(fControlPort) + ": up ", 0), 0u)
      << table.output;
  std::istringstream lines(table.output);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("COM  STATE", 0), 0u) << table.output;
  std::getline(lines, line);
  std::istringstream cells(line);
  std::vector<std::string> row;
  for (std::string cell; cells >> cell;) row.push_back(cell);
  // COM, state, client, the line (rate, then frame), bytes each way, "0.1 s ago".
  ASSERT_GE(row.size(), 7u) << table.output;
  EXPECT_EQ(row[0], "5");
  EXPECT_EQ(row[1], "serving");
  EXPECT_EQ(row[2], clientAddress);
  EXPECT_EQ(row[3] + " " + row[4], "256000 8N1");
  EXPECT_EQ(row[5], "11");
  EXPECT_EQ(row[6], "11");
  EXPECT_NE(line.find(" s ago"), std::string::npos) << table.output;
}

TEST_F(WebViewTest, MonitorShowsWhatTheEchoDeviceReturnedUntilInterrupted) {
  StartDevices({"echo:5"});
  StartServerWithView();
  ASSERT_EQ(Ctl({"open", "5", "--wait", "5"}).exitCode, 0);
  UniqueFd client = ServedClient(5, "probe\n");

  const auto monitor = StartMonitor(5);
  ASSERT_TRUE(
      monitor->WaitForOutput("combridge-ctl: monitoring COM5 at 127.0.0.1:" + std::to_string(fWebPort), 10s))
      << monitor->Output();
  // The view may take its viewer in a moment after the handshake: what is
  // sent before that is not shown, so the text goes again until it is.
  const std::string text = "watch \x01 this\r\n";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(testsupport::SendAll(client.get(), text));
    ASSERT_EQ(TextOf(testsupport::ReadExactly(client.get(), text.size(), 5s)), text);
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (!shown && std::chrono::steady_clock::now() < until) {
      monitor->WaitForOutput("this..|", 100ms);
      shown = MonitoredBytes(monitor->Output(), "to client").find(text) != std::string::npos;
    }
  }
  ASSERT_TRUE(shown) << monitor->Output();
  EXPECT_NE(MonitoredBytes(monitor->Output(), "to device").find(text), std::string::npos) << monitor->Output();
  EXPECT_NE(monitor->Output().find("77 61 74 63 68 20 01 20 74 68 69 73 0d 0a"), std::string::npos)
      << monitor->Output();
  EXPECT_NE(monitor->Output().find("|watch . this..|"), std::string::npos) << monitor->Output();

  monitor->Signal(SIGINT);
  const auto exit = monitor->WaitForExit(5s);
  ASSERT_TRUE(exit.has_value()) << monitor->Output();
  EXPECT_EQ(exit->exitCode, 0) << monitor->Output();
}

TEST_F(WebViewTest, TheRightTokenIsTakenAndAWrongOneFailsSayingSo) {
  const std::string right = fConfigDir.path() + "/token";
  const std::string wrong = right + "-wrong";
  std::ofstream(right) << "Right-Token-1\n";
  std::ofstream(wrong) << "Wrong-Token-2\n";
  StartDevices({"echo:5"});
  StartServerWithView("token_file = \"" + right + "\"\n");

  // The file's token_file, and the same file given on the line.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"status"}, std::vector<std::string>{"status", "--token-file", right}}) {
    const ToolRun status = WebCtl(arguments);
    EXPECT_EQ(status.exitCode, 0) << status.output;
    EXPECT_EQ(status.output.rfind("combridge on control port", 0), 0u) << status.output;
  }
  const auto monitor = StartMonitor(5);
  EXPECT_TRUE(monitor->WaitForOutput("combridge-ctl: monitoring COM5", 10s)) << monitor->Output();
  monitor->Signal(SIGINT);
  const auto exit = monitor->WaitForExit(5s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->exitCode, 0) << monitor->Output();

  for (const std::string command : {"status", "monitor"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {command, "--token-file", wrong};
    if (command == "monitor") arguments.insert(arguments.begin() + 1, "5");
    const ToolRun refused = WebCtl(arguments);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(
        refused.output.find("combridge-ctl: the web view at 127.0.0.1:" + std::to_string(fWebPort) + " (from " +
                            ConfigPath() + " [web] listen) refused the token of " + wrong + " (401"),
        std::string::npos)
        << refused.output;
    EXPECT_EQ(refused.output.find("Wrong-Token-2"), std::string::npos) << refused.output;
  }
  // Without the file, nothing says where a token is.
  const ToolRun none = WebCtl({"status", "--web", "127.0.0.1:" + std::to_string(fWebPort)},
                              {{"COMBRIDGE_CONFIG", std::nullopt}, {"COMBRIDGE_WEB", std::nullopt}});
  EXPECT_EQ(none.exitCode, 1) << none.output;
  EXPECT_NE(none.output.find("wants a token (401"), std::string::npos) << none.output;
}

TEST(WebViewAbsentTest, NoViewConfiguredOrNoneListeningIsSaidInOneLine) {
  const Environment bare = {{"COMBRIDGE_CONFIG", std::nullopt}, {"COMBRIDGE_WEB", std::nullopt}};
  const ToolRun unset = RunTool(COMBRIDGE_CTL_BINARY, {"status"}, 30s, bare);
  EXPECT_EQ(unset.exitCode, 1);
  EXPECT_EQ(unset.output, "combridge-ctl: no web view configured: give --web ADDR:PORT or set COMBRIDGE_WEB\n");

  const std::uint16_t port = testsupport::FindFreePortBlock(0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"status", "--web", "127.0.0.1:" + std::to_string(port)},
        std::vector<std::string>{"monitor", "5", "--web", "127.0.0.1:" + std::to_string(port)}}) {
    SCOPED_TRACE(arguments[0]);
    const ToolRun run = RunTool(COMBRIDGE_CTL_BINARY, arguments, 30s, bare);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(
        run.output.rfind(
            "combridge-ctl: no web view is listening on 127.0.0.1:" + std::to_string(port) + " (from --web)", 0),
        0u)
        << run.output;
  }
  // The variable's first item, and a wildcard reached over loopback.
  Environment variable = bare;
  variable["COMBRIDGE_WEB"] = "0.0.0.0:" + std::to_string(port) + ",127.0.0.1:1";
  const ToolRun fromVariable = RunTool(COMBRIDGE_CTL_BINARY, {"status"}, 30s, variable);
  EXPECT_EQ(fromVariable.exitCode, 1);
  EXPECT_NE(fromVariable.output.find("listening on 127.0.0.1:" + std::to_string(port) + " (from COMBRIDGE_WEB)"),
            std::string::npos)
      << fromVariable.output;
}

// A listener of the test's own in place of the view: it takes one request
// and answers what the test says.
class FakeView {
 public:
  FakeView() : fPort(testsupport::FindFreePortBlock(0)) {
    fSocket = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fSocket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fSocket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fSocket.get(), 8) != 0) {
      ADD_FAILURE() << "fake view cannot listen on " << fPort;
    }
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(fPort); }

  // Accepts a connection, reads its request head and sends `answer`; the
  // connection stays open until the object goes. The request head, or
  // empty when none came in time.
  std::string Answer(const std::string& answer, std::chrono::milliseconds timeout) {
    pollfd readable{fSocket.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) return {};
    fConnection = UniqueFd(::accept4(fSocket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd incoming{fConnection.get(), POLLIN, 0};
      if (::poll(&incoming, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t got = ::recv(fConnection.get(), buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    testsupport::SendAll(fConnection.get(), answer);
    return head;
  }

 private:
  std::uint16_t fPort;
  UniqueFd fSocket;
  UniqueFd fConnection;
};

// What status sends, and how it takes answers that no view gives: each is
// one clear line and exit code 1, within the answer time.
std::string Http(const std::string& statusLine, const std::string& body) {
  return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(WebViewGarbageTest, BadAnswersFailWithOneLineAndNeverHang) {
  struct Row {
    const char* name;
    std::string answer;
    std::string mentions;
  };
  for (const Row& row : {Row{"NotHttp", "\x01\x02 what\r\n\r\n", "gave no usable answer"},
                         Row{"NotJson", Http("HTTP/1.1 200 OK", "hello"),
                             "answered /api/status with something other than a JSON object: hello"},
                         Row{"JsonOfAnotherShape", Http("HTTP/1.1 200 OK", "{\"ports\": 5}\n"),
                             "unexpected answer to /api/status from the web view at "},
                         Row{"ServerError", Http("HTTP/1.1 500 Oops", "{\"error\": \"it broke\\u001b\"}"),
                             "answered GET /api/status with HTTP 500: it broke?"},
                         // Headers, then a body that never ends: the answer time bounds it.
                         Row{"BodyThatStalls", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"po",
                             "did not answer GET /api/status within 10 s"}}) {
    SCOPED_TRACE(row.name);
    FakeView view;
    testsupport::TempDir dir;
    const std::string tokenFile = dir.path() + "/token";
    std::ofstream(tokenFile) << "Fake-Token\n";
    testsupport::ProgramOptions options;
    options.binary = COMBRIDGE_CTL_BINARY;
    options.arguments = {"status", "--web", view.Address(), "--token-file", tokenFile};
    if (std::string(row.name) == "NotJson") options.arguments.push_back("--json");
    options.environment = {{"COMBRIDGE_CONFIG", std::nullopt}, {"COMBRIDGE_WEB", std::nullopt}};
    options.output = testsupport::ProgramOutput::Pipe;
    testsupport::ProgramUnderTest ctl(options);
    const std::string request = view.Answer(row.answer, 5s);
    EXPECT_EQ(request.rfind("GET /api/status HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nHost: localhost:"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nAuthorization: Bearer Fake-Token\r\n"), std::string::npos) << request;
    const auto exit = ctl.WaitForExit(15s);
    ASSERT_TRUE(exit.has_value()) << ctl.Output();
    EXPECT_EQ(exit->exitCode, 1) << ctl.Output();
    EXPECT_NE(ctl.Output().find(row.mentions), std::string::npos) << ctl.Output();
    EXPECT_EQ(std::count(ctl.Output().begin(), ctl.Output().end(), '\n'), 1) << ctl.Output();
    EXPECT_EQ(ctl.Output().find("Fake-Token"), std::string::npos) << ctl.Output();
  }
}

}  // namespace
}  // namespace toolstest
