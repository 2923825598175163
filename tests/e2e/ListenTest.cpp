// COMBRIDGE_LISTEN: where the control port and the bridges listen, and the
// values that stop the program before it takes any port.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/IdTCPServer.h"
#include "tests/e2e/E2eFixture.h"

namespace e2e {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
