// Starting the program: the control port from the first argument, the
// single-instance guard, the bind error, a silent start.
#include <gtest/gtest.h>

#include "net/IdTCPServer.h"
#include "tests/e2e/E2eFixture.h"

namespace e2e {
namespace {

testsupport::ProgramOptions WithArgument(const std::string& argument) {
  testsupport::ProgramOptions options;
  options.arguments = {argument};
  return options;
}

// Each row turns the free port p into an argument; the program must listen
// on p.
struct ArgumentCase {
  const char* name;
  std::string (*argument)(std::uint16_t port);
};

char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }
std::string Hex(std::uint32_t value) {
  std::string text;
  for (int shift = 28; shift >= 0; shift -= 4) text += HexDigit(value >> shift);
  return text;
}

const ArgumentCase kArgumentCases[] = {
    {"Decimal", [](std::uint16_t p) { return std::to_string(p); }},
    {"LeadingBlanks", [](std::uint16_t p) { return "   " + std::to_string(p); }},
    {"PlusSign", [](std::uint16_t p) { return "+" + std::to_string(p); }},
    {"Negative", [](std::uint16_t p) { return "-" + std::to_string(65536 - p); }},
    {"Plus65536", [](std::uint16_t p) { return std::to_string(p + 65536); }},
    {"Hex0x", [](std::uint16_t p) { return "0x" + Hex(p); }},
    {"HexDollarAllBits", [](std::uint16_t p) { return "$" + Hex(0xFFFF0000u | p); }},
};

class ArgumentTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTest, ListensOnThePortTheArgumentGives) {
  const std::uint16_t port = testsupport::FindFreePortBlock(0);
  testsupport::ProgramUnderTest program(WithArgument(GetParam().argument(port)));
  // A cold start under Wine on a busy machine takes seconds.
  auto controller = testsupport::ConnectLoopback(port, 15s);
  ASSERT_TRUE(controller.valid()) << "argument " << GetParam().argument(port);
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(5, 0)));
  EXPECT_TRUE(program.WaitForOutput("Main Thread alive\r\n", 5s));
}

INSTANTIATE_TEST_SUITE_P(Forms, ArgumentTest, testing::ValuesIn(kArgumentCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Text that is not a number gives the default port 3099.
TEST(StartupTest, InvalidArgumentListensOn3099) {
  TIdTCPServer probe;
  probe.DefaultPort = 3099;
  try {
    probe.SetActive(true);
    probe.SetActive(false);
  } catch (const EIdCouldNotBindSocket&) {
    GTEST_SKIP() << "port 3099 is in use here";
  }
  testsupport::ProgramUnderTest program(WithArgument("0x"));
  auto controller = testsupport::ConnectLoopback(3099, 5s);
  ASSERT_TRUE(controller.valid());
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(5, 0)));
  EXPECT_TRUE(program.WaitForOutput("Main Thread alive\r\n", 5s));
}

TEST(StartupTest, NormalStartWritesNothing) {
  const std::uint16_t port = testsupport::FindFreePortBlock(0);
  testsupport::ProgramUnderTest program(WithArgument(std::to_string(port)));
  auto controller = testsupport::ConnectLoopback(port, 5s);
  ASSERT_TRUE(controller.valid());
  EXPECT_FALSE(program.WaitForOutput("", 300ms, 1));
  EXPECT_EQ(program.Output(), "");
}

TEST(StartupTest, SecondInstanceEndsAtOnceSilently) {
  const std::uint16_t port = testsupport::FindFreePortBlock(1);
  testsupport::ProgramUnderTest first(WithArgument(std::to_string(port)));
  ASSERT_TRUE(testsupport::ConnectLoopback(port, 5s).valid());

  testsupport::ProgramOptions options = WithArgument(std::to_string(port + 1));
  options.environment["XDG_RUNTIME_DIR"] = first.RuntimeDir();
  testsupport::ProgramUnderTest second(options);
  const auto ended = second.WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_EQ(second.Output(), "");
  EXPECT_FALSE(testsupport::ConnectLoopback(static_cast<std::uint16_t>(port + 1), 200ms).valid());

  // The first goes on.
  auto controller = testsupport::ConnectLoopback(port, 5s);
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(5, 0)));
  EXPECT_TRUE(first.WaitForOutput("Main Thread alive\r\n", 5s));
}

TEST(StartupTest, TakenControlPortGivesTheBindErrorLine) {
  const std::uint16_t port = testsupport::FindFreePortBlock(0);
  TIdTCPServer squatter;
  squatter.DefaultPort = port;
  squatter.SetActive(true);
  for (auto output : {testsupport::ProgramOutput::Terminal, testsupport::ProgramOutput::Pipe}) {
    testsupport::ProgramOptions options = WithArgument(std::to_string(port));
    options.output = output;
    testsupport::ProgramUnderTest program(options);
    const auto ended = program.WaitForExit(5s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->exitCode, 0);
    EXPECT_EQ(program.Output(),
              "EIdCouldNotBindSocket: Could not bind socket. Address and port are already in use.\r\n");
  }
}

}  // namespace
}  // namespace e2e
