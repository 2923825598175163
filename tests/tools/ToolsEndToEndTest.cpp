// combridge-ctl and combridge-vdev against the real server.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ConsoleText.h"
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

using testsupport::Bytes;
using testsupport::UniqueFd;

std::string TextOf(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<nothing>");
}

// Bytes sent to a bridge's client come back through the echo device.
void ExpectEcho(std::uint16_t bridgePort, std::string_view text) {
  UniqueFd client = testsupport::ConnectLoopback(bridgePort, 5s);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(testsupport::SendAll(client.get(), text));
  EXPECT_EQ(TextOf(testsupport::ReadExactly(client.get(), text.size(), 5s)), text);
}

TEST_F(ToolsTest, ListShowsTheVirtualPortsAsLinesAndAsJson) {
  StartDevices({"echo:5", "gen:6:100", "pair:7:8"});
  StartServer();
  const ToolRun lines = Ctl({"list"});
  EXPECT_EQ(lines.exitCode, 0);
  EXPECT_EQ(lines.output, "COM5\nCOM6\nCOM7\nCOM8\n");
  const ToolRun json = Ctl({"list", "--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_EQ(json.output, "{\"ports\":[5,6,7,8]}\n");
}

// The device side must take the bridge opening and closing its slave again
// and again: a master that reads EIO in between is waiting, not broken.
TEST_F(ToolsTest, OpenWaitsForTheBridgeAndBytesEchoOverRepeatedOpenAndClose) {
  StartDevices({"echo:5"});
  StartServer();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const ToolRun open = Ctl({"open", "5", "--wait", "5"});
    ASSERT_EQ(open.exitCode, 0) << open.output;
    EXPECT_EQ(open.output, "COM5 bridge on port " + std::to_string(BridgePort(5)) + "\n");
    ExpectEcho(BridgePort(5), "round " + std::to_string(round) + "\n");

    const std::size_t from = fServer->Output().size();
    const ToolRun close = Ctl({"close", "5"});
    EXPECT_EQ(close.exitCode, 0) << close.output;
    EXPECT_EQ(close.output, "");
    ASSERT_TRUE(fServer->WaitForOutput("Rilascio COM\r\n", 5s, from)) << fServer->Output().substr(from);
  }
}

// The unplug and plug commands on the devices' standard input: the bridge
// sees its device go and come back, and its client, connected throughout,
// is echoed again. Commands for a device that is not there, or words that
// are no command, are answered and change nothing.
TEST_F(ToolsTest, UnplugAndPlugCommandsTakeTheDeviceAwayAndBringItBack) {
  StartDevices({"echo:5"});
  StartServer();
  ASSERT_EQ(Ctl({"open", "5", "--wait", "5"}).exitCode, 0);
  UniqueFd client = testsupport::ConnectLoopback(BridgePort(5), 5s);
  ASSERT_TRUE(testsupport::SendAll(client.get(), "before"));
  ASSERT_EQ(TextOf(testsupport::ReadExactly(client.get(), 6, 5s)), "before");
  const std::string link = fDevicesDir.path() + "/COM5";

  ASSERT_TRUE(fDevices->WriteInput("unplug 9\nwiggle 5\nunplug 5\n"));
  ASSERT_TRUE(fDevices->WaitForOutput("# COM5: unplugged\n", 5s)) << fDevices->Output();
  EXPECT_NE(fDevices->Output().find("# COM9: no such device\n"), std::string::npos);
  EXPECT_NE(fDevices->Output().find("# unknown command 'wiggle'"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  ASSERT_TRUE(fServer->WaitForOutput("Device gone: COM5 (" + link + ")\r\n", 5s)) << fServer->Output();

  ASSERT_TRUE(fDevices->WriteInput("plug 5\n"));
  ASSERT_TRUE(fDevices->WaitForOutput("# COM5: plugged in (", 5s)) << fDevices->Output();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  ASSERT_TRUE(fServer->WaitForOutput("Device back: COM5 (" + link + ")\r\n", 5s)) << fServer->Output();
  ASSERT_TRUE(testsupport::SendAll(client.get(), "after"));
  EXPECT_EQ(TextOf(testsupport::ReadExactly(client.get(), 5, 5s)), "after");
}

TEST_F(ToolsTest, OpenOfABridgeThatExistsReportsThatTheServerEnded) {
  StartDevices({"echo:5"});
  StartServer();
  ASSERT_EQ(Ctl({"open", "5"}).exitCode, 0);
  const ToolRun again = Ctl({"open", "5"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.output.find("ended after the open: COM5 had a bridge already"), std::string::npos)
      << again.output;
  const auto exit = fServer->WaitForExit(5s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_NE(fServer->Output().find("***WARNING*** THREAD ALREADY STARTED!\r\n"), std::string::npos);
}

TEST_F(ToolsTest, GeneratorLinesReachTheBridgeClient) {
  StartDevices({"gen:6:50"});
  StartServer();
  ASSERT_EQ(Ctl({"open", "6", "--wait", "5"}).exitCode, 0);
  UniqueFd client = testsupport::ConnectLoopback(BridgePort(6), 5s);
  ASSERT_TRUE(client.valid());
  // Two whole lines, whichever count the first one carries.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::count(text.begin(), text.end(), '\n') < 2 && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{client.get(), POLLIN, 0};
    ::poll(&readable, 1, 100);
    char byte;
    if (::recv(client.get(), &byte, 1, MSG_DONTWAIT) == 1) text += byte;
  }
  EXPECT_EQ(text.rfind("COM6 line ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nCOM6 line "), std::string::npos) << text;
  fServer->Output();
}

TEST_F(ToolsTest, PairWiresTwoBridgesLikeANullModemCable) {
  StartDevices({"pair:7:8"});
  StartServer();
  ASSERT_EQ(Ctl({"open", "7", "--wait", "5"}).exitCode, 0);
  ASSERT_EQ(Ctl({"open", "8", "--wait", "5"}).exitCode, 0);
  UniqueFd seven = testsupport::ConnectLoopback(BridgePort(7), 5s);
  UniqueFd eight = testsupport::ConnectLoopback(BridgePort(8), 5s);
  ASSERT_TRUE(seven.valid() && eight.valid());
  // Device bytes for a client the server has not yet taken in go nowhere: a
  // probe through the cable, each way, shows both clients are served.
  for (const auto& [from, to] : {std::pair{seven.get(), eight.get()}, std::pair{eight.get(), seven.get()}}) {
    bool served = false;
    for (int attempt = 0; attempt < 20 && !served; ++attempt) {
      ASSERT_TRUE(testsupport::SendAll(from, "p"));
      served = TextOf(testsupport::ReadExactly(to, 1, 500ms)) == "p";
    }
    ASSERT_TRUE(served);
  }
  ASSERT_TRUE(testsupport::SendAll(seven.get(), "to eight"));
  EXPECT_EQ(TextOf(testsupport::ReadExactly(eight.get(), 8, 5s)), "to eight");
  ASSERT_TRUE(testsupport::SendAll(eight.get(), "to seven"));
  EXPECT_EQ(TextOf(testsupport::ReadExactly(seven.get(), 8, 5s)), "to seven");
  fServer->Output();
}

TEST_F(ToolsTest, OpenWaitFailsWhenTheBridgeCannotOpenItsDevice) {
  StartDevices({"echo:5"});
  StartServer();
  const ToolRun open = Ctl({"open", "9", "--wait", "1"});
  EXPECT_EQ(open.exitCode, 1);
  EXPECT_NE(open.output.find("did not accept a connection on port " + std::to_string(BridgePort(9))),
            std::string::npos)
      << open.output;
}

TEST_F(ToolsTest, AliveEveryRepeatsUntilInterrupted) {
  StartDevices({"echo:5"});
  StartServer();
  testsupport::ProgramOptions options;
  options.binary = COMBRIDGE_CTL_BINARY;
  options.arguments = {"--port", std::to_string(fControlPort), "alive", "--every", "0.2"};
  options.output = testsupport::ProgramOutput::Pipe;
  testsupport::ProgramUnderTest alive(options);
  ASSERT_TRUE(fServer->WaitForOutput("Main Thread alive\r\n", 5s));
  const std::size_t first = fServer->Output().find("Main Thread alive\r\n");
  ASSERT_TRUE(fServer->WaitForOutput("Main Thread alive\r\n", 5s, first + 1));
  alive.Signal(SIGTERM);
  const auto exit = alive.WaitForExit(5s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->exitCode, 0) << alive.Output();
}

TEST_F(ToolsTest, StopEndsTheServer) {
  StartDevices({"echo:5"});
  StartServer();
  EXPECT_EQ(Ctl({"stop"}).exitCode, 0);
  const auto exit = fServer->WaitForExit(5s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->exitCode, 0);
  EXPECT_NE(fServer->Output().find("PROTOCOL STOP\r\n"), std::string::npos);
}

TEST(CtlWithoutServerTest, SaysNoServerIsListening) {
  const std::uint16_t port = testsupport::FindFreePortBlock(1);
  const ToolRun run =
      RunTool(COMBRIDGE_CTL_BINARY, {"--host", "127.0.0.1", "--port", std::to_string(port), "list"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("no server is listening on 127.0.0.1 port " + std::to_string(port)), std::string::npos)
      << run.output;
}

// A listener of the test's own in place of the server, to see what reaches it.
class FakeServer {
 public:
  FakeServer() : fPort(testsupport::FindFreePortBlock(1)) {
    fSocket = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    ::setsockopt(fSocket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fSocket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fSocket.get(), 8) != 0) {
      ADD_FAILURE() << "fake server cannot listen on " << fPort;
    }
  }
  std::uint16_t Port() const { return fPort; }
  // A connection that has arrived by the deadline, or an invalid one.
  UniqueFd Accept(std::chrono::milliseconds timeout) {
    pollfd readable{fSocket.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) return UniqueFd();
    return UniqueFd(::accept4(fSocket.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  std::uint16_t fPort;
  UniqueFd fSocket;
};

TEST(CtlMessageTest, SendsExactlyFourBytesThenHalfClosesAndEndsWhenTheServerCloses) {
  FakeServer server;
  testsupport::ProgramOptions options;
  options.binary = COMBRIDGE_CTL_BINARY;
  options.arguments = {"--host", "127.0.0.1", "--port", std::to_string(server.Port()), "close", "200"};
  options.output = testsupport::ProgramOutput::Pipe;
  testsupport::ProgramUnderTest ctl(options);
  UniqueFd connection = server.Accept(5s);
  ASSERT_TRUE(connection.valid());
  // Everything the tool sends, up to its half-close.
  EXPECT_EQ(testsupport::ReadUntilEof(connection.get(), 5s), (Bytes{0x04, 0x00, 0xC8, 0x00}));
  connection.reset();
  const auto exit = ctl.WaitForExit(5s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->exitCode, 0) << ctl.Output();
}

TEST(CtlMessageTest, BadInputIsRefusedWithExitCodeTwoAndNothingSent) {
  FakeServer server;
  const std::string port = std::to_string(server.Port());
  struct Row {
    std::vector<std::string> arguments;
    std::string message;
  };
  for (const Row& row :
       {Row{{"open", "0"}, "bad COM number '0'"}, Row{{"open", "256"}, "bad COM number '256'"},
        Row{{"open", "x"}, "bad COM number 'x'"}, Row{{"reboot"}, "unknown command 'reboot'"},
        Row{{"close"}, "close needs a COM number"}, Row{{"open", "5", "--wait", "-1"}, "bad --wait '-1'"}}) {
    std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    SCOPED_TRACE(row.message);
    const ToolRun run = RunTool(COMBRIDGE_CTL_BINARY, arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("combridge-ctl: " + row.message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Try 'combridge-ctl --help'"), std::string::npos);
  }
  // A port out of range is refused the same way, whatever it would reach.
  const ToolRun bigPort = RunTool(COMBRIDGE_CTL_BINARY, {"--port", "70000", "list"});
  EXPECT_EQ(bigPort.exitCode, 2);
  EXPECT_NE(bigPort.output.find("bad control port '70000'"), std::string::npos) << bigPort.output;
  // The tools have ended, so any connection they made would be queued now.
  EXPECT_FALSE(server.Accept(0ms).valid());
}

class VdevTest : public testing::Test {
 protected:
  std::filesystem::path Dir() const { return fDir.path(); }
  testsupport::TempDir fDir;
};

TEST_F(VdevTest, RefusesATakenComNumberAndLeavesNothingBehind) {
  std::filesystem::create_symlink("/dev/null", Dir() / "COM5");
  const ToolRun run = RunTool(COMBRIDGE_VDEV_BINARY, {"--dir", fDir.path(), "echo:4", "echo:5", "gen:6"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("combridge-vdev: COM5 is already linked in " + fDir.path()), std::string::npos)
      << run.output;
  EXPECT_FALSE(std::filesystem::is_symlink(Dir() / "COM4"));
  EXPECT_FALSE(std::filesystem::is_symlink(Dir() / "COM6"));
  EXPECT_EQ(std::filesystem::read_symlink(Dir() / "COM5"), "/dev/null");
}

TEST_F(VdevTest, RefusesADirectoryItCannotUse) {
  const std::string file = fDir.path() + "/plain";
  { std::ofstream(file) << "x"; }
  struct Row {
    std::string dir;
    std::string message;
  };
  for (const Row& row : {Row{fDir.path() + "/missing", "cannot use directory " + fDir.path() + "/missing"},
                         Row{file, "cannot use " + file + ": not a directory"}}) {
    SCOPED_TRACE(row.dir);
    const ToolRun run = RunTool(COMBRIDGE_VDEV_BINARY, {"--dir", row.dir, "echo:5"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(row.message), std::string::npos) << run.output;
  }
  const ToolRun badNumber = RunTool(COMBRIDGE_VDEV_BINARY, {"--dir", fDir.path(), "echo:300"});
  EXPECT_EQ(badNumber.exitCode, 2);
  EXPECT_NE(badNumber.output.find("bad COM number '300'"), std::string::npos) << badNumber.output;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()), {}), 1);  // the plain file only
}

TEST_F(VdevTest, RefusesADirectoryItCannotWrite) {
  const std::string readOnly = fDir.path() + "/read-only";
  ASSERT_EQ(::chmod(fDir.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
  std::vector<std::string> command = {COMBRIDGE_VDEV_BINARY, "--dir", readOnly, "echo:5"};
  // Root may write anywhere; the tool then runs as nobody.
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
    command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  }
  const ToolRun run = RunTool(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("combridge-vdev: cannot write to directory " + readOnly), std::string::npos)
      << run.output;
  EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

TEST_F(VdevTest, OwnTemporaryDirectoryAndLinksGoOnSigterm) {
  testsupport::ProgramOptions options;
  options.binary = COMBRIDGE_VDEV_BINARY;
  options.arguments = {"echo:5", "pair:7:8"};
  options.environment["TMPDIR"] = fDir.path();
  options.output = testsupport::ProgramOutput::Pipe;
  testsupport::ProgramUnderTest vdev(options);
  ASSERT_TRUE(vdev.WaitForOutput("# running until interrupted", 10s));
  const std::string output = vdev.Output();
  const std::string prefix = "export COMBRIDGE_DEVICES=";
  ASSERT_EQ(output.rfind(prefix, 0), 0u) << output;
  const std::filesystem::path made = output.substr(prefix.size(), output.find('\n') - prefix.size());
  EXPECT_EQ(made.parent_path(), Dir());
  for (const char* name : {"COM5", "COM7", "COM8"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(made / name)) << name;
  }
  vdev.Signal(SIGTERM);
  const auto exit = vdev.WaitForExit(5s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(made));
}

// Opens the device as the server would, many times over, without the server.
TEST_F(VdevTest, EchoSurvivesManyOpensAndClosesOfItsSlave) {
  testsupport::ProgramOptions options;
  options.binary = COMBRIDGE_VDEV_BINARY;
  options.arguments = {"--dir", fDir.path(), "echo:5"};
  options.output = testsupport::ProgramOutput::Pipe;
  testsupport::ProgramUnderTest vdev(options);
  ASSERT_TRUE(vdev.WaitForOutput("# running until interrupted", 10s));
  const std::string link = fDir.path() + "/COM5";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    UniqueFd slave(::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    ASSERT_TRUE(slave.valid());
    const std::string text = "r" + std::to_string(round);
    ASSERT_EQ(::write(slave.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string back;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (back.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{slave.get(), POLLIN, 0};
      ::poll(&readable, 1, 100);
      char buffer[16];
      const ssize_t got = ::read(slave.get(), buffer, sizeof buffer);
      if (got > 0) back.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(back, text);
  }
}

}  // namespace
}  // namespace toolstest
