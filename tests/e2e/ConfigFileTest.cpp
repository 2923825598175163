// The configuration file through the real program: a file that cannot be
// used stops it before the instance lock and before any port, with one line
// on standard error and exit code 2; --check-config prints the table in
// force beside a running instance; the file's devices are the ones opened.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/IdTCPServer.h"
#include "platform/SerialDevice.h"
#include "platform/posix/Termios2.h"
#include "tests/e2e/E2eFixture.h"

namespace e2e {
namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The text with every LF made CR LF, as the Windows program ends its lines.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The program with a configuration file, its standard error in a file of
// its own.
struct ConfiguredRun {
  testsupport::TempDir dir;
  std::string config = dir.path() + "/combridge.toml";
  testsupport::ProgramOptions options;

  ConfiguredRun(const std::string& text, std::vector<std::string> arguments) {
    WriteFile(config, text);
    options.arguments = std::move(arguments);
    options.environment["COMBRIDGE_CONFIG"] = config;
    options.environment["COMBRIDGE_LISTEN"] = std::nullopt;
    options.environment["COMBRIDGE_DEVICES"] = std::nullopt;
    options.environment["COMBRIDGE_WEB"] = std::nullopt;
    options.errorFile = dir.path() + "/stderr";
    options.output = testsupport::ProgramOutput::Pipe;
  }
  std::string Error() const { return FileText(options.errorFile); }
};

struct BadCase {
  const char* name;
  const char* text;   // nullptr: no file at all
  const char* where;  // what follows the file's name in the line
};

const BadCase kBadCases[] = {
    {"Missing", nullptr, ": cannot be read: No such file or directory"},
    {"NotToml", "[COM5\n", ":1: not valid TOML"},
    {"Com0", "# ports\n[COM0]\n", ":2: COM0: no such COM number"},
    {"BaudZero", "[COM5]\nbaud = 9600\n[COM6]\nbaud = 0\n", ":4: COM6.baud: 0 is out of range"},
    {"UnknownKey", "listen = [\"127.0.0.1\"]\nport = 3099\n", ":2: port: unknown key"},
};

void PrintTo(const BadCase& row, std::ostream* out) { *out << row.name; }

class BadConfigTest : public testing::TestWithParam<BadCase> {};

// The control port is held by someone else throughout: a program that went
// for it before reading the file would print the bind error on its console
// and exit with 0.
TEST_P(BadConfigTest, OneLineOnStandardErrorExitTwoNoPortTaken) {
  const std::uint16_t port = testsupport::FindFreePortBlock(0);
  TIdTCPServer squatter;
  squatter.DefaultPort = port;
  squatter.SetActive(true);
  ConfiguredRun run(GetParam().text ? GetParam().text : "", {std::to_string(port)});
  if (GetParam().text == nullptr) std::remove(run.config.c_str());

  testsupport::ProgramUnderTest program(run.options);
  const auto ended = program.WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 2);
  EXPECT_EQ(program.Output(), "");
  const std::string error = run.Error();
  EXPECT_EQ(error.rfind("combridge: " + run.config + GetParam().where, 0), 0u) << error;
  EXPECT_EQ(CountOf(error, "\n"), 1u) << error;
  EXPECT_EQ(error.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Files, BadConfigTest, testing::ValuesIn(kBadCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Beside an instance that holds the lock and its control port: a bad file
// still gets its line and exit code 2 (a second instance that took the lock
// first would end silently with 0), and --check-config prints the table and
// exits with 0, leaving the running instance alone.
TEST(ConfigBesideInstanceTest, NeitherTouchesTheRunningInstance) {
  SKIP_UNDER_WINE("the instance lock of the Windows program is not a file in XDG_RUNTIME_DIR");
  const std::uint16_t port = testsupport::FindFreePortBlock(0);
  testsupport::ProgramOptions first;
  first.arguments = {std::to_string(port)};
  testsupport::ProgramUnderTest running(first);
  auto controller = testsupport::ConnectLoopback(port, 5s);
  ASSERT_TRUE(controller.valid());

  ConfiguredRun bad("[COM5]\nparity = \"Odd\"\n", {std::to_string(port)});
  bad.options.environment["XDG_RUNTIME_DIR"] = running.RuntimeDir();
  testsupport::ProgramUnderTest second(bad.options);
  auto ended = second.WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 2);
  EXPECT_EQ(bad.Error().rfind("combridge: " + bad.config + ":2: COM5.parity: \"Odd\" is not one of", 0), 0u)
      << bad.Error();

  ConfiguredRun check("[COM5]\nbaud = 115200\n", {"--check-config"});
  check.options.environment["XDG_RUNTIME_DIR"] = running.RuntimeDir();
  testsupport::ProgramUnderTest checker(check.options);
  ended = checker.WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_NE(checker.Output().find("\n[COM5]  # 115200 8N1, flow none, raw\n"), std::string::npos)
      << checker.Output();
  EXPECT_EQ(check.Error(), "");

  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(5, 0)));
  EXPECT_TRUE(running.WaitForOutput("Main Thread alive\r\n", 5s));
}

// Exactly the table on standard output, nothing on standard error, the
// environment named where it wins over the file.
TEST(CheckConfigTest, PrintsTheTableInForce) {
  ConfiguredRun run(
      "listen = [\"::1\"]\ndevices = \"/srv/ports\"\n\n[COM5]\ndevice = \"/dev/ttyUSB0\"\n"
      "baud = 115200\nparity = \"even\"\ndata_bits = 7\nprotocol = \"rfc2217\"\n[COM6]\n",
      {"--check-config"});
  run.options.environment["COMBRIDGE_LISTEN"] = "127.0.0.1";
  testsupport::ProgramUnderTest program(run.options);
  const auto ended = program.WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_EQ(run.Error(), "");
  // On Windows COM n is always \\.\COMn: a devices directory plays no part.
  const std::string com6Device = testsupport::UnderWine()
                                     ? "device = \"\\\\\\\\.\\\\COM6\"  # default, the fixed name of COM6\n"
                                     : "device = \"/srv/ports/COM6\"  # in the devices directory (file, line 2)\n";
  const std::string expected =
      "# combridge configuration\n"
      "# file: " +
      run.config +
      " (COMBRIDGE_CONFIG)\n"
      "listen = [\"127.0.0.1\"]  # environment COMBRIDGE_LISTEN, over the file's line 1\n"
      "devices = \"/srv/ports\"  # file, line 2\n"
      "\n"
      "[COM5]  # 115200 7E1, flow none, rfc2217\n"
      "device = \"/dev/ttyUSB0\"  # file, line 5\n"
      "baud = 115200  # file, line 6\n"
      "data_bits = 7  # file, line 8\n"
      "parity = \"even\"  # file, line 7\n"
      "stop_bits = 1  # default\n"
      "flow = \"none\"  # default\n"
      "dtr = false  # default\n"
      "rts = false  # default\n"
      "protocol = \"rfc2217\"  # file, line 9\n"
      "takeover = false  # default\n"
      "\n"
      "[COM6]  # 256000 8N1, flow none, raw\n" +
      com6Device +
      "baud = 256000  # default\n"
      "data_bits = 8  # default\n"
      "parity = \"none\"  # default\n"
      "stop_bits = 1  # default\n"
      "flow = \"none\"  # default\n"
      "dtr = false  # default\n"
      "rts = false  # default\n"
      "protocol = \"raw\"  # default\n"
      "takeover = false  # default\n"
      "\n"
      "# [web]: not set, no web view (COMBRIDGE_WEB is not set either)\n";
  EXPECT_EQ(program.Output(), testsupport::UnderWine() ? WithCrLf(expected) : expected);
}

// The file's directory stands for COMBRIDGE_DEVICES, and a table's own
// device for its number: the list finds both, and the bridge of the number
// with its own device carries bytes to that device.
class ConfiguredDevicesTest : public ProgramTest {};

TEST_F(ConfiguredDevicesTest, ListAndBridgeUseTheFilesDevices) {
  SKIP_UNDER_WINE("the devices of the Windows program are its COM names");
  AddDevice(3);
  testsupport::TempDir configDir;
  const std::string config = configDir.path() + "/combridge.toml";
  WriteFile(config, "devices = \"" + DevicesDir() + "\"\n[COM7]\ndevice = \"" + Device(3).linkPath() + "\"\n");
  testsupport::ProgramOptions options;
  options.arguments = {std::to_string(fControlPort)};
  options.environment["COMBRIDGE_CONFIG"] = config;
  options.environment["COMBRIDGE_DEVICES"] = std::nullopt;
  fProgram = std::make_unique<testsupport::ProgramUnderTest>(options);

  auto controller = Controller();
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(2, 0)));
  EXPECT_EQ(testsupport::ReadExactly(controller.get(), 4, 10s), (Bytes{'0', '3', '0', '7'}));

  // The client connects and talks at once, as a real one does; that the
  // bridge opened the file's device for COM7 is seen in what arrives.
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(3, 7)));
  auto client = testsupport::ConnectTo("127.0.0.1", BridgePort(7), 5s);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(testsupport::SendAll(client.get(), Bytes{0x41, 0x42}));
  EXPECT_EQ(Device(3).ReadExactly(2, 5s), (Bytes{0x41, 0x42}));
  EXPECT_TRUE(fProgram->WaitForOutput("TCP Server launched\r\n", 5s));
  EXPECT_TRUE(Device(3).WaitUntilOpened(5s));
}

// Each bridge opens its device with its own number's line: the device sees
// the rate the file gives that number.
TEST_F(ConfiguredDevicesTest, EachBridgeOpensWithItsNumbersLine) {
  SKIP_UNDER_WINE("a pseudo-terminal's settings are seen from Linux only");
  AddDevice(5);
  AddDevice(6);
  testsupport::TempDir configDir;
  const std::string config = configDir.path() + "/combridge.toml";
  WriteFile(config, "[COM5]\nbaud = 9600\n[COM6]\nbaud = 19200\n");
  Start(testsupport::ProgramOutput::Terminal, {}, {{"COMBRIDGE_CONFIG", config}});
  auto controller = Controller();
  struct Row {
    int com;
    std::uint32_t rate;
  };
  for (const Row row : {Row{6, 19200}, Row{5, 9600}}) {
    OpenBridge(controller.get(), row.com);
    // The device is opened before its line is set; a served client shows
    // that the line is set.
    const auto client = ConnectServed(row.com);
    platform::DeviceControlBlock line;
    ASSERT_EQ(platform::posix::ReadLineSettings(Device(row.com).master(), line), 0);
    EXPECT_EQ(line.BaudRate, row.rate) << "COM" << row.com;
  }
}

}  // namespace
}  // namespace e2e
