// The configuration file: what good files resolve to, the line and key a bad
// file is reported with, the environment over the file, the printed table,
// and the devices it routes COM numbers to.
#include "shell/Configuration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/DeviceMap.h"
#include "platform/SerialDevice.h"
#include "shell/ConfigFile.h"
#include "shell/ConfigurationReport.h"
#include "tests/support/EnvVar.h"
#include "tests/support/TempDir.h"

namespace {

// Every field, so that two settings compare with a readable difference.
std::string Describe(const TPortSettings& s) {
  std::ostringstream text;
  text << s.BaudRate << " data=" << int(s.DataBits) << " parity=" << int(s.ParityBits)
       << " stop=" << int(s.StopBits) << " flow=" << int(s.FlowControl) << " dtr=" << s.Dtr << " rts=" << s.Rts
       << " protocol=" << int(s.Protocol) << " takeover=" << s.TakeOver;
  return text.str();
}

TPortSettings Settings(std::uint32_t baud, TDataBits data, TParityBits parity, TStopBits stop,
                       TFlowControl flow = fcNone, bool dtr = false, bool rts = false,
                       TBridgeProtocol protocol = bpRaw, bool takeOver = false) {
  return TPortSettings{baud, data, parity, stop, flow, dtr, rts, protocol, takeOver};
}

// A file in a directory of its own, and the configuration it gives with the
// other variables as stated.
class ConfigFileFixture {
 public:
  explicit ConfigFileFixture(const std::string& text) : fPath(fDir.path() + "/combridge.toml") {
    std::ofstream(fPath, std::ios::binary) << text;
  }
  const std::string& Path() const { return fPath; }
  Configuration Resolve(const char* listen = nullptr, const char* devices = nullptr) const {
    return ResolveConfiguration({fPath.c_str(), listen, devices});
  }

 private:
  testsupport::TempDir fDir;
  std::string fPath;
};

struct GoodCase {
  const char* name;
  const char* text;
  std::map<int, TPortSettings> settings;  // every COM number the file names
  std::map<int, std::string> devices;     // the device each of them opens
};

const GoodCase kGoodCases[] = {
    {"Empty", "", {}, {}},
    {"CommentsOnly", "# listen = [\"127.0.0.1\"]\n# [COM5]\n# baud = 9600\n", {}, {}},
    {"EmptyTableKeepsDefaults", "[COM1]\n", {{1, TPortSettings{}}}, {{1, "/dev/ttyS0"}}},
    {"EveryKey",
     "[COM255]\ndevice = \"/dev/serial/by-id/usb-x\"\nbaud = 115200\ndata_bits = 7\nparity = \"even\"\n"
     "stop_bits = 2\nflow = \"rtscts\"\ndtr = true\nrts = true\nprotocol = \"rfc2217\"\ntakeover = true\n",
     {{255, Settings(115200, dbSeven, pbEven, sbTwo, fcRTSCTS, true, true, bpRfc2217, true)}},
     {{255, "/dev/serial/by-id/usb-x"}}},
    {"EachChoice",
     "[COM2]\nparity = \"odd\"\nflow = \"xonxoff\"\ndata_bits = 5\n"
     "[COM3]\nparity = \"mark\"\nstop_bits = 1.5\ndata_bits = 6\n"
     "[COM4]\nparity = \"space\"\nstop_bits = 1.0\nbaud = 50000000\n"
     "[COM6]\nparity = \"none\"\nstop_bits = 2.0\nbaud = 1\nprotocol = \"raw\"\nflow = \"none\"\ntakeover = false\n"
     "[COM7]\ntakeover = true\n",
     {{2, Settings(256000, dbFive, pbOdd, sbOne, fcXONXOFF)},
      {3, Settings(256000, dbSix, pbMark, sbOnePointFive)},
      {4, Settings(50000000, dbEight, pbSpace, sbOne)},
      {6, Settings(1, dbEight, pbNone, sbTwo)},
      {7, Settings(256000, dbEight, pbNone, sbOne, fcNone, false, false, bpRaw, true)}},
     {{2, "/dev/ttyS1"}, {3, "/dev/ttyS2"}, {4, "/dev/ttyS3"}, {6, "/dev/ttyS5"}, {7, "/dev/ttyS6"}}},
    {"DevicesDirectoryAndOwnDevice",
     "devices = \"/etc/combridge/ports\"\n[COM5]\nbaud = 9600\n[COM200]\ndevice = \"/dev/ttyX\"\n",
     {{5, Settings(9600, dbEight, pbNone, sbOne)}, {200, TPortSettings{}}},
     {{5, "/etc/combridge/ports/COM5"}, {200, "/dev/ttyX"}}},
    {"DottedKeysAndInlineTable",
     "COM9.baud = 4800\nCOM10 = { dtr = true }\n",
     {{9, Settings(4800, dbEight, pbNone, sbOne)}, {10, Settings(256000, dbEight, pbNone, sbOne, fcNone, true)}},
     {{9, "/dev/ttyS8"}, {10, "/dev/ttyS9"}}},
};

void PrintTo(const GoodCase& row, std::ostream* out) { *out << row.name; }

class GoodFileTest : public testing::TestWithParam<GoodCase> {};

// Named numbers get what the file gives over the defaults; every other
// number keeps the defaults.
TEST_P(GoodFileTest, ResolvesEveryNamedPortAndNothingElse) {
  const ConfigFileFixture file(GetParam().text);
  const Configuration configuration = file.Resolve();
  ASSERT_EQ(configuration.error, "");
  EXPECT_EQ(configuration.file, file.Path());
  const TPortSettingsTable table = configuration.PortSettings();
  for (int com = 1; com <= 255; ++com) {
    const auto expected = GetParam().settings.find(com);
    const TPortSettings& got = table[static_cast<std::size_t>(com)];
    EXPECT_EQ(Describe(got), Describe(expected == GetParam().settings.end() ? TPortSettings{} : expected->second))
        << "COM" << com;
  }
  ASSERT_EQ(configuration.ports.size(), GetParam().devices.size());
  for (const auto& [com, device] : GetParam().devices) {
    EXPECT_EQ(configuration.ports.at(com).device, device) << "COM" << com;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, GoodFileTest, testing::ValuesIn(kGoodCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct BadCase {
  const char* name;
  const char* text;
  int line;
  const char* key;     // "" for a file that is not TOML
  const char* reason;  // a piece of the reason
};

const BadCase kBadCases[] = {
    {"NotToml", "[COM5\nbaud = 1\n", 1, "", "not valid TOML"},
    {"KeyTwice", "[COM5]\nbaud = 1\nbaud = 2\n", 3, "", "not valid TOML"},
    {"NotUtf8", "# \xff\n", 1, "", "not valid TOML"},
    {"UnknownTopKey", "listen = [\"::1\"]\nport = 3099\n", 2, "port", "unknown key"},
    {"UnknownTable", "\n[serial]\nbaud = 1\n", 2, "serial", "unknown table"},
    {"LowerCaseCom", "[com5]\n", 1, "com5", "unknown table"},
    {"QuotedKeyStaysOneLine", "\"a\\nb\" = 1\n", 1, "\"a\\nb\"", "unknown key"},
    {"UnknownPortKey", "[COM5]\nbaud = 9600\nspeed = 9600\n", 3, "COM5.speed", "unknown key"},
    {"SubTable", "[COM5.extra]\n", 1, "COM5.extra", "unknown key"},
    {"Com0", "[COM0]\n", 1, "COM0", "no such COM number"},
    {"Com256", "[COM256]\n", 1, "COM256", "no such COM number"},
    {"ComLeadingZero", "[COM05]\n", 1, "COM05", "no such COM number"},
    {"ComLetters", "[COMx]\n", 1, "COMx", "no such COM number"},
    {"ComNotATable", "COM5 = 1\n", 1, "COM5", "an integer, where a table [COM5] is expected"},
    {"ComArrayOfTables", "[[COM5]]\n", 1, "COM5", "an array, where a table"},
    {"BaudZero", "[COM5]\nbaud = 0\n", 2, "COM5.baud", "0 is out of range; give 1 to 50000000 bits per second"},
    {"BaudNegative", "[COM5]\nbaud = -9600\n", 2, "COM5.baud", "out of range"},
    {"BaudAboveLimit", "[COM5]\nbaud = 50000001\n", 2, "COM5.baud", "out of range"},
    {"Baud32Bits", "[COM5]\nbaud = 4294967296\n", 2, "COM5.baud", "out of range"},
    {"BaudString", "[COM5]\nbaud = \"9600\"\n", 2, "COM5.baud", "a string, where a positive integer"},
    {"BaudFloat", "[COM5]\nbaud = 9600.0\n", 2, "COM5.baud", "a floating-point number, where"},
    {"DataBitsFour", "[COM5]\ndata_bits = 4\n", 2, "COM5.data_bits", "out of range; give 5 to 8"},
    {"DataBitsNine", "[COM5]\ndata_bits = 9\n", 2, "COM5.data_bits", "out of range"},
    {"ParityCase", "[COM5]\nparity = \"Odd\"\n", 2, "COM5.parity", "\"Odd\" is not one of none, odd, even"},
    {"StopBitsThree", "[COM5]\nstop_bits = 3\n", 2, "COM5.stop_bits", "3 is not 1, 1.5 or 2"},
    {"StopBitsZero", "[COM5]\nstop_bits = 0\n", 2, "COM5.stop_bits", "not 1, 1.5 or 2"},
    {"StopBitsOneQuarter", "[COM5]\nstop_bits = 1.25\n", 2, "COM5.stop_bits", "1.25 is not"},
    {"StopBitsNan", "[COM5]\nstop_bits = nan\n", 2, "COM5.stop_bits", "not 1, 1.5 or 2"},
    {"StopBitsString", "[COM5]\nstop_bits = \"1\"\n", 2, "COM5.stop_bits", "a string, where"},
    {"FlowUnknown", "[COM5]\nflow = \"dsrdtr\"\n", 2, "COM5.flow", "is not one of none, rtscts, xonxoff"},
    {"DtrString", "[COM5]\ndtr = \"yes\"\n", 2, "COM5.dtr", "a string, where true or false"},
    {"RtsInteger", "[COM5]\nrts = 1\n", 2, "COM5.rts", "an integer, where true or false"},
    {"ProtocolUnknown", "[COM5]\nprotocol = \"telnet\"\n", 2, "COM5.protocol", "is not one of raw, rfc2217"},
    {"TakeoverString", "[COM5]\ntakeover = \"true\"\n", 2, "COM5.takeover", "a string, where true or false"},
    {"TakeoverInteger", "[COM5]\n\ntakeover = 1\n", 3, "COM5.takeover", "an integer, where true or false"},
    {"TakeoverTopLevel", "takeover = true\n", 1, "takeover", "unknown key"},
    {"TakeoverMisspelt", "[COM5]\ntake_over = true\n", 2, "COM5.take_over", "unknown key; a [COMn] table takes"},
    {"DeviceEmpty", "[COM5]\ndevice = \"\"\n", 2, "COM5.device", "an empty path"},
    {"DeviceNul", "[COM5]\ndevice = \"/dev/a\\u0000b\"\n", 2, "COM5.device", "NUL"},
    {"DeviceNumber", "[COM5]\ndevice = 5\n", 2, "COM5.device", "an integer, where a string"},
    {"DevicesTable", "[devices]\n", 1, "devices", "a table, where a string"},
    {"ListenString", "listen = \"127.0.0.1\"\n", 1, "listen", "a string, where an array"},
    {"ListenEmpty", "listen = []\n", 1, "listen", "no address"},
    {"ListenNumber", "listen = [\"::1\",\n  4]\n", 2, "listen", "an integer, where a string"},
    {"ListenHostName", "listen = [\"localhost\"]\n", 1, "listen", "'localhost' is not a numeric IPv4 or IPv6"},
    {"ListenTwice", "listen = [\n \"127.0.0.1\",\n \"127.0.0.1\"]\n", 3, "listen", "'127.0.0.1' is given twice"},
    {"ListenWildcardBeside", "listen = [\"127.0.0.1\", \"0.0.0.0\"]\n", 1, "listen", "already stands for every"},
};

void PrintTo(const BadCase& row, std::ostream* out) { *out << row.name; }

class BadFileTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadFileTest, OneLineWithFileLineAndKey) {
  const ConfigFileFixture file(GetParam().text);
  const Configuration configuration = file.Resolve();
  std::string start = file.Path() + ":" + std::to_string(GetParam().line) + ": ";
  if (GetParam().key[0] != '\0') start += std::string(GetParam().key) + ": ";
  EXPECT_EQ(configuration.error.rfind(start, 0), 0u) << configuration.error;
  EXPECT_NE(configuration.error.find(GetParam().reason), std::string::npos) << configuration.error;
  EXPECT_EQ(configuration.error.find('\n'), std::string::npos) << configuration.error;
}

INSTANTIATE_TEST_SUITE_P(Files, BadFileTest, testing::ValuesIn(kBadCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ConfigFileTest, FilesThatCannotBeRead) {
  testsupport::TempDir dir;
  const std::string big = dir.path() + "/big.toml";
  std::ofstream(big) << std::string(kLargestConfigFile + 1, '#');
  struct Row {
    std::string path;
    const char* reason;
  };
  for (const Row& row : {Row{dir.path() + "/missing.toml", ": cannot be read: No such file or directory"},
                         Row{dir.path(), ": is not a regular file"}, Row{"/dev/zero", ": is not a regular file"},
                         Row{big, ": is larger than 1 MiB"}}) {
    const Configuration configuration = ResolveConfiguration({row.path.c_str(), nullptr, nullptr});
    EXPECT_EQ(configuration.error.rfind(row.path + row.reason, 0), 0u) << configuration.error;
  }
  // A file of exactly the limit is still read.
  std::ofstream(big, std::ios::trunc) << std::string(kLargestConfigFile, '#');
  EXPECT_EQ(ResolveConfiguration({big.c_str(), nullptr, nullptr}).error, "");
}

TEST(ConfigFileTest, EmptyVariableNamesNoFile) {
  EXPECT_EQ(ResolveConfiguration({"", nullptr, nullptr}).error,
            "COMBRIDGE_CONFIG='': no file named; give the path of a TOML file, or unset it");
}

// The variable is checked as before, and first: its own line, even beside a
// bad file.
TEST(ConfigFileTest, ListenVariableErrorComesFirst) {
  const ConfigFileFixture file("[COM0]\n");
  EXPECT_EQ(file.Resolve("localhost").error.rfind("COMBRIDGE_LISTEN='localhost': ", 0), 0u);
}

TEST(ConfigFileTest, NoFileChangesNothing) {
  const Configuration configuration = ResolveConfiguration({nullptr, nullptr, nullptr});
  EXPECT_EQ(configuration.error, "");
  EXPECT_TRUE(configuration.file.empty());
  EXPECT_TRUE(configuration.listen.empty());
  EXPECT_FALSE(configuration.devicesDir.has_value());
  EXPECT_TRUE(configuration.ports.empty());
  const platform::DeviceMap devices = configuration.Devices();
  EXPECT_TRUE(devices.devices.empty());
  EXPECT_FALSE(devices.devicesDir.has_value());
}

// Each variable, when set, wins over the file's key and says which line it
// won over; unset, the file's key holds; neither: the default.
TEST(ConfigFileTest, EnvironmentWinsOverTheFile) {
  const ConfigFileFixture both("listen = [\"127.0.0.1\"]\ndevices = \"/from/file\"\n");
  const ConfigFileFixture neither("[COM1]\n");
  struct Row {
    const ConfigFileFixture* file;
    const char* listen;
    const char* devices;
    std::vector<std::string> listenItems;
    std::optional<std::string> devicesDir;
    ValueOrigin::Source listenSource, devicesSource;
    int listenLine, devicesLine;
  };
  using S = ValueOrigin::Source;
  const Row rows[] = {
      {&both, nullptr, nullptr, {"127.0.0.1"}, "/from/file", S::kFile, S::kFile, 1, 2},
      {&both, "::1", "/from/env", {"::1"}, "/from/env", S::kEnvironment, S::kEnvironment, 1, 2},
      // An empty COMBRIDGE_DEVICES has always meant "not set".
      {&both, nullptr, "", {"127.0.0.1"}, "/from/file", S::kFile, S::kFile, 1, 2},
      {&neither, "::1", "/from/env", {"::1"}, "/from/env", S::kEnvironment, S::kEnvironment, 0, 0},
      {&neither, nullptr, nullptr, {}, std::nullopt, S::kDefault, S::kDefault, 0, 0},
  };
  for (const Row& row : rows) {
    const Configuration configuration = row.file->Resolve(row.listen, row.devices);
    SCOPED_TRACE(std::string(row.listen ? row.listen : "-") + " " + (row.devices ? row.devices : "-"));
    ASSERT_EQ(configuration.error, "");
    EXPECT_EQ(configuration.listenItems, row.listenItems);
    EXPECT_EQ(configuration.listen.size(), row.listenItems.size());
    EXPECT_EQ(configuration.devicesDir, row.devicesDir);
    EXPECT_EQ(configuration.listenOrigin.source, row.listenSource);
    EXPECT_EQ(configuration.devicesOrigin.source, row.devicesSource);
    EXPECT_EQ(configuration.listenOrigin.line, row.listenLine);
    EXPECT_EQ(configuration.devicesOrigin.line, row.devicesLine);
    EXPECT_EQ(configuration.Devices().devicesDir, row.devicesDir);
  }
}

// What --check-config prints is TOML that gives the same settings back, and
// says where each value came from.
TEST(ConfigurationReportTest, PrintsTheTableWithOrigins) {
  const ConfigFileFixture file(
      "listen = [\"127.0.0.1\", \"::1\"]\ndevices = \"/srv/\\\"ports\\\"\"\n\n[COM5]\nbaud = 115200\n"
      "stop_bits = 1.5\nparity = \"even\"\ndata_bits = 7\n[COM7]\ndevice = \"C:\\\\dev\\\\x\"\nprotocol = "
      "\"rfc2217\"\n"
      "flow = \"xonxoff\"\ndtr = true\ntakeover = true\n");
  const Configuration configuration = file.Resolve(nullptr, nullptr);
  ASSERT_EQ(configuration.error, "");
  const std::string report = ConfigurationReport(configuration);
  for (const char* line : {
           "# file: ",
           "\nlisten = [\"127.0.0.1\", \"::1\"]  # file, line 1\n",
           "\ndevices = \"/srv/\\\"ports\\\"\"  # file, line 2\n",
           "\n[COM5]  # 115200 7E1.5, flow none, raw\n",
           "\ndevice = \"/srv/\\\"ports\\\"/COM5\"  # in the devices directory (file, line 2)\n",
           "\nbaud = 115200  # file, line 5\n",
           "\ndata_bits = 7  # file, line 8\n",
           "\nflow = \"none\"  # default\n",
           "\ntakeover = false  # default\n",
           "\n[COM7]  # 256000 8N1, flow xonxoff, rfc2217, takeover\n",
           "\ndevice = \"C:\\\\dev\\\\x\"  # file, line 10\n",
           "\ndtr = true  # file, line 13\n",
           "\ntakeover = true  # file, line 14\n",
       }) {
    EXPECT_NE(report.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << report;
  }
  const ConfigFile back = ParseConfigText(report, "report");
  ASSERT_EQ(back.error, "") << report;
  ASSERT_EQ(back.ports.size(), 2u);
  for (const auto& [com, port] : configuration.ports) {
    EXPECT_EQ(Describe(back.ports.at(com).settings), Describe(port.settings)) << "COM" << com;
    EXPECT_EQ(back.ports.at(com).device, port.device) << "COM" << com;
  }
  EXPECT_EQ(back.listen, std::optional<std::vector<std::string>>({"127.0.0.1", "::1"}));
  EXPECT_EQ(back.devices, configuration.devicesDir);
}

TEST(ConfigurationReportTest, NamesTheVariableThatWins) {
  const ConfigFileFixture file("devices = \"/from/file\"\n[COM3]\n[COM150]\n");
  const std::string report = ConfigurationReport(file.Resolve("::1", "/from/env"));
  for (const char* line : {
           "\nlisten = [\"::1\"]  # environment COMBRIDGE_LISTEN\n",
           "\ndevices = \"/from/env\"  # environment COMBRIDGE_DEVICES, over the file's line 1\n",
           "\ndevice = \"/from/env/COM3\"  # in the devices directory (environment COMBRIDGE_DEVICES, over the "
           "file's line 1)\n",
       }) {
    EXPECT_NE(report.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << report;
  }
  const std::string fixed = ConfigurationReport(ConfigFileFixture("[COM3]\n[COM150]\n").Resolve());
  EXPECT_NE(fixed.find("\ndevice = \"/dev/ttyS2\"  # default, the fixed name of COM3\n"), std::string::npos)
      << fixed;
  EXPECT_NE(fixed.find("\n# device: none; COM150 has no fixed device name\n"), std::string::npos) << fixed;
}

// The devices the configuration installs are the ones the serial layer
// opens: a table's own device first, then the directory, and with nothing
// installed COMBRIDGE_DEVICES as it stands.
class DeviceMapTest : public testing::Test {
 protected:
  ~DeviceMapTest() override { platform::InstallDeviceMap({}); }
};

TEST_F(DeviceMapTest, ComDevicePathFollowsTheConfiguration) {
  testsupport::ScopedEnvVar devices("COMBRIDGE_DEVICES", "/from/env");
  const ConfigFileFixture file("devices = \"/from/file\"\n[COM5]\ndevice = \"/dev/own\"\n[COM6]\n");
  platform::InstallDeviceMap(file.Resolve(nullptr, "/from/env").Devices());
  EXPECT_EQ(platform::ComDevicePath(5), "/dev/own");
  EXPECT_EQ(platform::ComDevicePath(6), "/from/env/COM6");
  EXPECT_EQ(platform::ComDevicePath(7), "/from/env/COM7");
  EXPECT_EQ(platform::ComDevicePath(0), "");
  EXPECT_EQ(platform::ComDevicePath(256), "");

  platform::InstallDeviceMap(file.Resolve(nullptr, nullptr).Devices());
  EXPECT_EQ(platform::ComDevicePath(5), "/dev/own");
  EXPECT_EQ(platform::ComDevicePath(7), "/from/file/COM7");

  platform::InstallDeviceMap({});
  EXPECT_EQ(platform::ComDevicePath(5), "/from/env/COM5");
}

}  // namespace
