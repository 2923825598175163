// COMBRIDGE_LISTEN: where the control port and the bridges listen, and the
// values that stop the program before it takes any port.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "net/IdTCPServer.h"
#include "tests/e2e/E2eFixture.h"

namespace e2e {
namespace {

using Addresses = std::vector<std::string>;

bool IsIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

// Nothing listens on `port` at `address`: the connection is refused, not
// accepted and closed.
testing::AssertionResult Refused(const std::string& address, std::uint16_t port) {
  const auto fd = testsupport::ConnectOnceTo(address, port);
  if (fd.valid()) return testing::AssertionFailure() << address << " port " << port << " accepts";
  if (errno != ECONNREFUSED)
    return testing::AssertionFailure() << address << " port " << port << ": errno " << errno;
  return testing::AssertionSuccess();
}

// Where the ports must be served and where refused, for one value of the
// variable (nullptr: unset). The other local address 127.0.0.2 is on the
// loopback interface, as every 127.x.y.z address is on Linux.
struct WhereCase {
  const char* name;
  const char* value;
  Addresses served;
  Addresses refused;
};

const WhereCase kWhereCases[] = {
    {"Loopback", "127.0.0.1", {"127.0.0.1"}, {"127.0.0.2", "::1"}},
    {"OtherAddressAndIpv6", "127.0.0.2,::1", {"127.0.0.2", "::1"}, {"127.0.0.1"}},
    {"UnsetEveryAddress", nullptr, {"127.0.0.1", "127.0.0.2", "::1"}, {}},
};

class WhereTest : public ProgramTest, public testing::WithParamInterface<WhereCase> {
 protected:
  void SetUp() override {
    const bool ipv6 = testsupport::HasIpv6Loopback();
    if (!ipv6 && GetParam().value != nullptr && IsIpv6(GetParam().value)) GTEST_SKIP() << "no ::1 here";
    for (const std::string& address : GetParam().served) {
      if (ipv6 || !IsIpv6(address)) fServed.push_back(address);
    }
    for (const std::string& address : GetParam().refused) {
      if (ipv6 || !IsIpv6(address)) fRefused.push_back(address);
    }
    AddDevice(5);
    std::map<std::string, std::optional<std::string>> environment;
    environment["COMBRIDGE_LISTEN"] =
        GetParam().value ? std::optional<std::string>(GetParam().value) : std::nullopt;
    Start(testsupport::ProgramOutput::Terminal, {}, environment);
  }

  Addresses fServed;
  Addresses fRefused;
};

// Each served address takes a control message; then (the port is surely up)
// every other address is refused.
TEST_P(WhereTest, ControlPort) {
  for (const std::string& address : fServed) {
    auto controller = Controller(address);
    ASSERT_TRUE(controller.valid()) << address;
    const std::size_t from = Output().size();
    ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(5, 0)));
    EXPECT_TRUE(fProgram->WaitForOutput("Main Thread alive\r\n", 5s, from)) << address;
  }
  for (const std::string& address : fRefused) EXPECT_TRUE(Refused(address, fControlPort));
}

// The bridge listens where the control port does: each served address in
// turn carries a byte to the device, every other address is refused.
TEST_P(WhereTest, Bridge) {
  auto controller = Controller(fServed.front());
  ASSERT_TRUE(controller.valid());
  OpenBridge(controller.get(), 5);
  for (const std::string& address : fServed) {
    auto client = ConnectServed(5, address);
    for (const std::string& other : fRefused) EXPECT_TRUE(Refused(other, BridgePort(5)));
  }
}

INSTANTIATE_TEST_SUITE_P(Values, WhereTest, testing::ValuesIn(kWhereCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An address that is no address of this machine (a documentation network)
// cannot be bound: the program ends as when the control port is taken.
TEST(ListenStartTest, AddressNotOnThisMachineGivesTheBindErrorLine) {
  testsupport::ProgramOptions options;
  options.arguments = {std::to_string(testsupport::FindFreePortBlock(0))};
  options.environment["COMBRIDGE_LISTEN"] = "127.0.0.1,192.0.2.1";
  testsupport::ProgramUnderTest program(options);
  const auto ended = program.WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_EQ(program.Output(),
            "EIdCouldNotBindSocket: Could not bind socket. Address and port are already in use.\r\n");
}

// A value that must stop the program, and a piece of the reason its line
// must give.
struct InvalidCase {
  const char* name;
  const char* value;
  const char* reason;
};

const InvalidCase kInvalidCases[] = {
    {"Empty", "", "no address"},
    {"HostName", "localhost", "'localhost' is not a numeric IPv4 or IPv6 address"},
    {"TrailingComma", "127.0.0.1,", "an empty address between commas"},
    {"Semicolons", "127.0.0.1;::1", "'127.0.0.1;::1' is not a numeric"},
    {"UnknownInterface", "fe80::1%nosuchif0", "'fe80::1%nosuchif0' is not an IPv6 address followed by %"},
    {"Twice", "127.0.0.1, 127.0.0.1", "'127.0.0.1' is given twice"},
    {"WildcardBeside", "127.0.0.1,0.0.0.0", "'0.0.0.0' already stands for every IPv4 address"},
};

class InvalidListenTest : public testing::TestWithParam<InvalidCase> {};

// The control port is held by someone else throughout: a program that went
// for it before looking at the variable would print the bind error on its
// console and exit with 0.
TEST_P(InvalidListenTest, OneLineOnStandardErrorExitTwoNoPortTaken) {
  const std::uint16_t port = testsupport::FindFreePortBlock(0);
  TIdTCPServer squatter;
  squatter.DefaultPort = port;
  squatter.SetActive(true);
  testsupport::TempDir dir;

  testsupport::ProgramOptions options;
  options.arguments = {std::to_string(port)};
  options.environment["COMBRIDGE_LISTEN"] = GetParam().value;
  options.errorFile = dir.path() + "/stderr";
  testsupport::ProgramUnderTest program(options);
  const auto ended = program.WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 2);
  EXPECT_EQ(program.Output(), "");

  const std::string error = FileText(options.errorFile);
  const std::string start = "combridge: COMBRIDGE_LISTEN='" + std::string(GetParam().value) + "': ";
  EXPECT_EQ(error.rfind(start, 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  EXPECT_EQ(CountOf(error, "\n"), 1u) << error;
  EXPECT_EQ(error.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Values, InvalidListenTest, testing::ValuesIn(kInvalidCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
