#include "tools/ctl/CtlArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/BridgeProtocol.h"
#include "tools/ctl/ControlMessage.h"

namespace {

using ctl::CtlArguments;
using ctl::CtlCommand;
using ctl::ParseCtlArguments;

struct Accepted {
  const char* name;
  std::vector<std::string> arguments;
  CtlCommand command;
  int com;
  std::string host;
  int port;
  bool json;
  double wait;
  double every;
};
void PrintTo(const Accepted& row, std::ostream* out) { *out << row.name; }

class CtlAcceptedTest : public testing::TestWithParam<Accepted> {};

TEST_P(CtlAcceptedTest, ReadsTheRequest) {
  const Accepted& row = GetParam();
  const CtlArguments parsed = ParseCtlArguments(row.arguments);
  ASSERT_EQ(parsed.kind, CtlArguments::Kind::Run) << parsed.error;
  EXPECT_EQ(parsed.request.command, row.command);
  EXPECT_EQ(parsed.request.com, row.com);
  EXPECT_EQ(parsed.request.host, row.host);
  EXPECT_EQ(parsed.request.port, row.port);
  EXPECT_EQ(parsed.request.json, row.json);
  EXPECT_DOUBLE_EQ(parsed.request.waitSeconds, row.wait);
  EXPECT_DOUBLE_EQ(parsed.request.everySeconds, row.every);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CtlAcceptedTest,
    testing::Values(
        Accepted{"ListWithDefaults", {"list"}, CtlCommand::List, 0, "localhost", 3099, false, 0, 0},
        Accepted{"ListJsonAfterCommand", {"list", "--json"}, CtlCommand::List, 0, "localhost", 3099, true, 0, 0},
        Accepted{"HostAndPortBeforeCommand",
                 {"--host", "10.0.0.7", "--port", "4000", "list"},
                 CtlCommand::List,
                 0,
                 "10.0.0.7",
                 4000,
                 false,
                 0,
                 0},
        Accepted{
            "EqualsForms", {"--host=box", "--port=65535", "stop"}, CtlCommand::Stop, 0, "box", 65535, false, 0, 0},
        Accepted{"OpenLowestCom", {"open", "1"}, CtlCommand::Open, 1, "localhost", 3099, false, 0, 0},
        Accepted{"OpenHighestComWithWait",
                 {"open", "255", "--wait", "2.5"},
                 CtlCommand::Open,
                 255,
                 "localhost",
                 3099,
                 false,
                 2.5,
                 0},
        Accepted{
            "WaitBeforeCommand", {"--wait=5", "open", "5"}, CtlCommand::Open, 5, "localhost", 3099, false, 5, 0},
        Accepted{"Close", {"close", "17"}, CtlCommand::Close, 17, "localhost", 3099, false, 0, 0},
        Accepted{"AliveOnce", {"alive"}, CtlCommand::Alive, 0, "localhost", 3099, false, 0, 0},
        Accepted{"AliveEveryLongestPeriod",
                 {"alive", "--every", "90"},
                 CtlCommand::Alive,
                 0,
                 "localhost",
                 3099,
                 false,
                 0,
                 90}),
    [](const testing::TestParamInfo<Accepted>& row) { return row.param.name; });

struct Rejected {
  const char* name;
  std::vector<std::string> arguments;
  std::string errorMentions;
};
void PrintTo(const Rejected& row, std::ostream* out) { *out << row.name; }

class CtlRejectedTest : public testing::TestWithParam<Rejected> {};

TEST_P(CtlRejectedTest, SaysWhatIsWrong) {
  const Rejected& row = GetParam();
  const CtlArguments parsed = ParseCtlArguments(row.arguments);
  EXPECT_EQ(parsed.kind, CtlArguments::Kind::Usage);
  EXPECT_NE(parsed.error.find(row.errorMentions), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CtlRejectedTest,
    testing::Values(
        Rejected{"NoCommand", {}, "no command"}, Rejected{"UnknownCommand", {"reboot"}, "unknown command 'reboot'"},
        Rejected{"OpenZero", {"open", "0"}, "bad COM number '0'"},
        Rejected{"Open256", {"open", "256"}, "bad COM number '256'"},
        Rejected{"OpenNotANumber", {"open", "x"}, "bad COM number 'x'"},
        Rejected{"OpenSigned", {"open", "+5"}, "bad COM number '+5'"},
        Rejected{"OpenHex", {"open", "0x5"}, "bad COM number '0x5'"},
        Rejected{"OpenWithoutNumber", {"open"}, "needs a COM number"},
        Rejected{"CloseTwoNumbers", {"close", "5", "6"}, "unexpected argument '6'"},
        Rejected{"ListWithNumber", {"list", "5"}, "unexpected argument '5'"},
        Rejected{"Port70000", {"--port", "70000", "list"}, "bad control port '70000'"},
        Rejected{"PortZero", {"--port", "0", "list"}, "bad control port '0'"},
        Rejected{"PortMissingValue", {"list", "--port"}, "--port needs a value"},
        Rejected{"EmptyHost", {"--host=", "list"}, "--host needs"},
        Rejected{"WaitZero", {"open", "5", "--wait", "0"}, "bad --wait '0'"},
        Rejected{"WaitNegative", {"open", "5", "--wait", "-1"}, "bad --wait '-1'"},
        Rejected{"WaitNotANumber", {"open", "5", "--wait", "soon"}, "bad --wait 'soon'"},
        Rejected{"EveryBeyondWatchdog", {"alive", "--every", "91"}, "at most 90"},
        Rejected{"WaitOnList", {"list", "--wait", "5"}, "--wait belongs to open"},
        Rejected{"JsonOnOpen", {"open", "5", "--json"}, "--json belongs to list"},
        Rejected{"EveryOnStop", {"stop", "--every", "5"}, "--every belongs to alive"},
        Rejected{"UnknownOption", {"list", "--verbose"}, "unknown option '--verbose'"},
        Rejected{"DoubleDash", {"list", "--"}, "unexpected '--'"},
        Rejected{"JsonWithValue", {"list", "--json=yes"}, "--json takes no value"},
        // A bad option value is reported where it stands: before
        // the command is looked at, and before a later help.
        Rejected{"BadPortBeforeUnknownCommand", {"--port", "0", "reboot"}, "bad control port '0'"},
        Rejected{"BadWaitOnList", {"list", "--wait", "0"}, "bad --wait '0'"},
        Rejected{"BadPortBeforeHelp", {"--port=0", "--help"}, "bad control port '0'"},
        // The command's own words come before the options that
        // do not belong to it.
        Rejected{"BadComBeforeJsonOnOpen", {"open", "0", "--json"}, "bad COM number '0'"},
        // status and monitor ask the web view, the others the
        // control port: neither takes the other's options.
        Rejected{"MonitorWithoutNumber", {"monitor"}, "monitor needs a COM number"},
        Rejected{"MonitorZero", {"monitor", "0"}, "bad COM number '0'"},
        Rejected{"Monitor256", {"monitor", "256"}, "bad COM number '256'"},
        Rejected{"MonitorTwoNumbers", {"monitor", "5", "6"}, "unexpected argument '6'"},
        Rejected{"StatusWithNumber", {"status", "5"}, "unexpected argument '5'"},
        Rejected{"JsonOnMonitor", {"monitor", "5", "--json"}, "--json belongs to list and status"},
        Rejected{"PortOnStatus", {"--port", "3099", "status"}, "--port names the control port"},
        Rejected{"HostOnMonitor", {"monitor", "5", "--host", "box"}, "--host names the control port"},
        Rejected{"WebOnList", {"list", "--web", "127.0.0.1:8080"}, "--web belongs to status and monitor"},
        Rejected{"TokenFileOnOpen", {"open", "5", "--token-file", "t"}, "--token-file belongs to status"},
        Rejected{"WaitOnMonitor", {"monitor", "5", "--wait", "5"}, "--wait belongs to open"},
        Rejected{"WebWithoutValue", {"status", "--web"}, "--web needs a value"},
        Rejected{"EmptyTokenFile", {"status", "--token-file="}, "--token-file needs a file name"},
        Rejected{"WebWithoutPort", {"status", "--web", "127.0.0.1"}, "bad --web '127.0.0.1': no port"},
        Rejected{"WebPortZero", {"status", "--web=127.0.0.1:0"}, "bad port '0'"},
        Rejected{"WebPortTooLarge", {"status", "--web=127.0.0.1:65536"}, "bad port '65536'"},
        Rejected{"WebIpv6WithoutBrackets", {"status", "--web", "::1:8080"}, "goes in brackets"},
        Rejected{"WebUnclosedBracket", {"status", "--web", "[::1:8080"}, "no ']'"},
        Rejected{"WebBracketsWithoutPort", {"status", "--web", "[::1]"}, "no port after the address"},
        Rejected{"WebBracketsAroundIpv4", {"status", "--web", "[127.0.0.1]:80"}, "not an IPv6 address"},
        Rejected{"WebNoAddress", {"status", "--web", ":8080"}, "no address before the port"},
        Rejected{"WebBlankInName", {"status", "--web", "lab pc:8080"}, "'lab pc' is not an address"},
        // A bad --web is reported where it stands, before the
        // command is looked at.
        Rejected{"BadWebBeforeUnknownCommand", {"--web", "x", "reboot"}, "bad --web 'x'"}),
    [](const testing::TestParamInfo<Rejected>& row) { return row.param.name; });

// status and monitor: the command, its COM number, and the web view's
// address and token file as the command line gives them.
struct WebAccepted {
  const char* name;
  std::vector<std::string> arguments;
  CtlCommand command;
  int com;
  bool json;
  std::string web;  // WebAddressText of what was read; empty: none given
  std::string tokenFile;
};
void PrintTo(const WebAccepted& row, std::ostream* out) { *out << row.name; }

class CtlWebAcceptedTest : public testing::TestWithParam<WebAccepted> {};

TEST_P(CtlWebAcceptedTest, ReadsTheRequest) {
  const WebAccepted& row = GetParam();
  const CtlArguments parsed = ParseCtlArguments(row.arguments);
  ASSERT_EQ(parsed.kind, CtlArguments::Kind::Run) << parsed.error;
  EXPECT_EQ(parsed.request.command, row.command);
  EXPECT_EQ(parsed.request.com, row.com);
  EXPECT_EQ(parsed.request.json, row.json);
  EXPECT_EQ(parsed.request.web ? ctl::WebAddressText(*parsed.request.web) : "", row.web);
  EXPECT_EQ(parsed.request.tokenFile.value_or(""), row.tokenFile);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CtlWebAcceptedTest,
    testing::Values(
        WebAccepted{"StatusAlone", {"status"}, CtlCommand::Status, 0, false, "", ""},
        WebAccepted{"StatusJson", {"status", "--json"}, CtlCommand::Status, 0, true, "", ""},
        WebAccepted{"StatusWebBefore",
                    {"--web", "127.0.0.1:8080", "status"},
                    CtlCommand::Status,
                    0,
                    false,
                    "127.0.0.1:8080",
                    ""},
        WebAccepted{
            "StatusWebIpv6", {"status", "--web=[::1]:8080"}, CtlCommand::Status, 0, false, "[::1]:8080", ""},
        WebAccepted{"StatusWebHostName",
                    {"status", "--web", "lab-pc.example:80"},
                    CtlCommand::Status,
                    0,
                    false,
                    "lab-pc.example:80",
                    ""},
        WebAccepted{"StatusWebLinkLocal",
                    {"status", "--web", "[fe80::1%eth0]:8080"},
                    CtlCommand::Status,
                    0,
                    false,
                    "[fe80::1%eth0]:8080",
                    ""},
        WebAccepted{"StatusTokenFile",
                    {"status", "--token-file", "/etc/combridge/web-token"},
                    CtlCommand::Status,
                    0,
                    false,
                    "",
                    "/etc/combridge/web-token"},
        WebAccepted{"MonitorLowestCom", {"monitor", "1"}, CtlCommand::Monitor, 1, false, "", ""},
        WebAccepted{"MonitorHighestComEveryOption",
                    {"--token-file=t", "monitor", "255", "--web", "10.0.0.7:65535"},
                    CtlCommand::Monitor,
                    255,
                    false,
                    "10.0.0.7:65535",
                    "t"}),
    [](const testing::TestParamInfo<WebAccepted>& row) { return row.param.name; });

TEST(CtlArgumentsTest, HelpWinsOverEverythingElse) {
  EXPECT_EQ(ParseCtlArguments({"--help"}).kind, CtlArguments::Kind::Help);
  EXPECT_EQ(ParseCtlArguments({"open", "999", "-h"}).kind, CtlArguments::Kind::Help);
  EXPECT_EQ(ParseCtlArguments({"monitor", "--port", "1", "--help"}).kind, CtlArguments::Kind::Help);
}

TEST(CtlArgumentsTest, BridgePortWrapsLikeTheServer) {
  EXPECT_EQ(ctl::BridgePort(3099, 5), 3104);
  EXPECT_EQ(ctl::BridgePort(65535, 1), 0);
  EXPECT_EQ(ctl::BridgePort(65500, 255), 219);
}

// The tool encodes its messages itself so that it needs nothing of the
// server; here it must agree with the server's own codec byte for byte.
TEST(ControlMessageTest, MatchesTheServersCodecForEveryCommand) {
  struct Row {
    CtlCommand command;
    int com;
    std::uint16_t serverCommand;
  };
  for (const Row row : {Row{CtlCommand::Stop, 0, cmdStop}, Row{CtlCommand::List, 0, cmdList},
                        Row{CtlCommand::Open, 5, cmdComOpen}, Row{CtlCommand::Open, 255, cmdComOpen},
                        Row{CtlCommand::Close, 128, cmdComClose}, Row{CtlCommand::Alive, 0, cmdAlive}}) {
    SCOPED_TRACE(testing::Message() << "command " << row.serverCommand << " COM " << row.com);
    ctl::CtlRequest request;
    request.command = row.command;
    request.com = row.com;
    const ctl::ControlMessage bytes = ctl::EncodeRequest(request);
    const TBytes expected =
        EncodeControlMessage(TControlMessage{row.serverCommand, static_cast<std::uint16_t>(row.com)});
    EXPECT_EQ(TBytes(bytes.begin(), bytes.end()), expected);
    const TControlMessage decoded = DecodeControlMessage(TBytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(decoded.Command, row.serverCommand);
    EXPECT_EQ(decoded.Port, row.com);
  }
}

}  // namespace
