// Where status and monitor find the web view and its token. Portable: the
// Windows build runs these under Wine too.
#include "tools/ctl/WebSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/ctl/CtlArguments.h"
#include "tools/ctl/WebAddress.h"

namespace {

using ctl::WebSetup;
using Outcome = ctl::WebSetup::Outcome;

// A folder of the test's own under the system's temporary folder.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fPath = std::filesystem::temp_directory_path() /
            ("combridge-ctl-test-" + std::to_string(random()) + "-" + std::to_string(stamp));
    std::filesystem::create_directories(fPath);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = fPath / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }
  std::string Path(const std::string& name) const { return (fPath / name).string(); }

 private:
  std::filesystem::path fPath;
};

ctl::Environment Fixed(std::map<std::string, std::string> variables) {
  return [variables](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// One way of giving the address (and token file), and what must come of it.
struct SourceRow {
  const char* name;
  std::vector<std::string> arguments;  // after "status"
  std::optional<std::string> webVariable;
  std::optional<std::string> config;  // the file's text; COMBRIDGE_CONFIG names it when given
  Outcome outcome;
  std::string address;    // Found: where to connect
  std::string source;     // Found: names where it came from ("FILE" stands for the file's path)
  std::string tokenFile;  // Found: empty when there is none
  std::string mentions;   // otherwise: part of the error line ("FILE" likewise)
};
void PrintTo(const SourceRow& row, std::ostream* out) { *out << row.name; }

class WebSourceTest : public testing::TestWithParam<SourceRow> {};

std::string WithPath(std::string text, const std::string& path) {
  const auto at = text.find("FILE");
  if (at != std::string::npos) text.replace(at, 4, path);
  return text;
}

TEST_P(WebSourceTest, FindsTheViewInOrder) {
  const SourceRow& row = GetParam();
  ScratchDir dir;
  std::map<std::string, std::string> variables;
  if (row.webVariable) variables["COMBRIDGE_WEB"] = *row.webVariable;
  std::string configPath = dir.Path("combridge.toml");
  if (row.config) variables["COMBRIDGE_CONFIG"] = dir.Write("combridge.toml", *row.config);

  std::vector<std::string> arguments = {"status"};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  const ctl::CtlArguments parsed = ctl::ParseCtlArguments(arguments);
  ASSERT_EQ(parsed.kind, ctl::CtlArguments::Kind::Run) << parsed.error;

  const WebSetup setup = ctl::FindWebTarget(parsed.request, Fixed(variables));
  ASSERT_EQ(setup.outcome, row.outcome) << setup.error;
  if (row.outcome != Outcome::Found) {
    EXPECT_NE(setup.error.find(WithPath(row.mentions, configPath)), std::string::npos) << setup.error;
    return;
  }
  EXPECT_EQ(ctl::WebAddressText(setup.target.address), row.address);
  EXPECT_EQ(setup.target.source, WithPath(row.source, configPath));
  EXPECT_EQ(setup.target.tokenFile.value_or(""), row.tokenFile);
}

const char* const kFileWeb =
    "[web]\nlisten = [\"127.0.0.3:8083\", \"127.0.0.4:8084\"]\ntoken_file = \"from-file\"\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, WebSourceTest,
    testing::Values(
        // The command line wins over the variable, the variable over the file.
        SourceRow{"CommandLineFirst",
                  {"--web", "127.0.0.1:8081"},
                  "127.0.0.2:8082",
                  kFileWeb,
                  Outcome::Found,
                  "127.0.0.1:8081",
                  "--web",
                  "from-file",
                  ""},
        SourceRow{"VariableOverFile",
                  {},
                  "127.0.0.2:8082",
                  kFileWeb,
                  Outcome::Found,
                  "127.0.0.2:8082",
                  "COMBRIDGE_WEB",
                  "from-file",
                  ""},
        SourceRow{"FileLast",
                  {},
                  std::nullopt,
                  kFileWeb,
                  Outcome::Found,
                  "127.0.0.3:8083",
                  "FILE [web] listen",
                  "from-file",
                  ""},
        SourceRow{"VariableFirstItemWithBlanks",
                  {},
                  " 127.0.0.2:8082 , [::1]:8080",
                  std::nullopt,
                  Outcome::Found,
                  "127.0.0.2:8082",
                  "COMBRIDGE_WEB",
                  "",
                  ""},
        SourceRow{"BlankVariableIsRefusedAsByTheServer",
                  {},
                  "  ",
                  kFileWeb,
                  Outcome::Unusable,
                  "",
                  "",
                  "",
                  "COMBRIDGE_WEB='  ': no address"},
        // The token file: the option wins over the file's; the file's
        // comes with any address.
        SourceRow{"TokenFileOptionOverFile",
                  {"--token-file", "mine"},
                  std::nullopt,
                  kFileWeb,
                  Outcome::Found,
                  "127.0.0.3:8083",
                  "FILE [web] listen",
                  "mine",
                  ""},
        SourceRow{"FileTokenWithCommandLineAddress",
                  {"--web", "127.0.0.1:8081"},
                  std::nullopt,
                  kFileWeb,
                  Outcome::Found,
                  "127.0.0.1:8081",
                  "--web",
                  "from-file",
                  ""},
        // Both given on the line: the file is not read at all.
        SourceRow{"FileNotReadWhenTheLineSaysAll",
                  {"--web", "127.0.0.1:8081", "--token-file", "t"},
                  std::nullopt,
                  "not TOML [",
                  Outcome::Found,
                  "127.0.0.1:8081",
                  "--web",
                  "t",
                  ""},
        // A wildcard listen address is reached over loopback.
        SourceRow{"Ipv4WildcardIsLoopback",
                  {},
                  std::nullopt,
                  "[web]\nlisten = [\"0.0.0.0:8080\"]\n",
                  Outcome::Found,
                  "127.0.0.1:8080",
                  "FILE [web] listen",
                  "",
                  ""},
        SourceRow{"Ipv6WildcardIsLoopback",
                  {},
                  "[::]:8080",
                  std::nullopt,
                  Outcome::Found,
                  "[::1]:8080",
                  "COMBRIDGE_WEB",
                  "",
                  ""},
        SourceRow{"Ipv6LongWildcardIsLoopback",
                  {"--web", "[0:0:0:0:0:0:0:0]:80"},
                  std::nullopt,
                  std::nullopt,
                  Outcome::Found,
                  "[::1]:80",
                  "--web",
                  "",
                  ""},
        SourceRow{"OneStringListen",
                  {},
                  std::nullopt,
                  "[web]\nlisten = \"127.0.0.5:85\"\n",
                  Outcome::Found,
                  "127.0.0.5:85",
                  "FILE [web] listen",
                  "",
                  ""},
        // Nothing anywhere.
        SourceRow{"NothingAnywhere",
                  {},
                  std::nullopt,
                  std::nullopt,
                  Outcome::NotConfigured,
                  "",
                  "",
                  "",
                  "no web view configured: give --web ADDR:PORT or set COMBRIDGE_WEB"},
        SourceRow{"FileWithoutWebTable",
                  {},
                  std::nullopt,
                  "[COM5]\nbaud = 9600\n",
                  Outcome::NotConfigured,
                  "",
                  "",
                  "",
                  "FILE has no [web] listen"},
        SourceRow{"FileWithEmptyListen",
                  {},
                  std::nullopt,
                  "[web]\nlisten = []\n",
                  Outcome::NotConfigured,
                  "",
                  "",
                  "",
                  "no web view configured"},
        // Values that cannot be used.
        SourceRow{"BadVariable",
                  {},
                  "localhost",
                  kFileWeb,
                  Outcome::Unusable,
                  "",
                  "",
                  "",
                  "COMBRIDGE_WEB='localhost': no port"},
        SourceRow{
            "FileNotToml", {}, std::nullopt, "[web\n", Outcome::Unusable, "", "", "", "FILE:1: not valid TOML"},
        SourceRow{"WebNotATable",
                  {},
                  std::nullopt,
                  "web = 5\n",
                  Outcome::Unusable,
                  "",
                  "",
                  "",
                  "FILE:1: web: a table is expected"},
        SourceRow{"ListenOfNumbers",
                  {},
                  std::nullopt,
                  "[web]\nlisten = [8080]\n",
                  Outcome::Unusable,
                  "",
                  "",
                  "",
                  "FILE:2: web.listen: a list of \"ADDR:PORT\" strings"},
        SourceRow{"BadListenItem",
                  {},
                  std::nullopt,
                  "[web]\nlisten = [\"::1:8080\"]\n",
                  Outcome::Unusable,
                  "",
                  "",
                  "",
                  "FILE:2: web.listen: bad item '::1:8080': an IPv6 address goes in brackets"},
        SourceRow{"TokenFileNotAString",
                  {},
                  std::nullopt,
                  "[web]\nlisten = [\"127.0.0.1:1\"]\ntoken_file = 3\n",
                  Outcome::Unusable,
                  "",
                  "",
                  "",
                  "FILE:3: web.token_file: the name of a file"},
        // The file is read for the token file even when the variable gives
        // the address, so a bad file is reported then too.
        SourceRow{"BadFileWithVariable",
                  {},
                  "127.0.0.2:8082",
                  "[web\n",
                  Outcome::Unusable,
                  "",
                  "",
                  "",
                  "not valid TOML"}),
    [](const testing::TestParamInfo<SourceRow>& row) { return row.param.name; });

TEST(WebSourceTest, MissingConfigFileIsNamed) {
  ScratchDir dir;
  const std::string missing = dir.Path("absent.toml");
  const WebSetup setup = ctl::FindWebTarget(ctl::CtlRequest{}, Fixed({{"COMBRIDGE_CONFIG", missing}}));
  EXPECT_EQ(setup.outcome, Outcome::Unusable);
  EXPECT_NE(setup.error.find("COMBRIDGE_CONFIG " + missing + " cannot be read"), std::string::npos) << setup.error;
}

struct TokenRow {
  const char* name;
  std::string text;
  std::optional<std::string> token;
  std::string mentions;  // when refused
};
void PrintTo(const TokenRow& row, std::ostream* out) { *out << row.name; }

class TokenFileTest : public testing::TestWithParam<TokenRow> {};

TEST_P(TokenFileTest, ReadsOneWord) {
  const TokenRow& row = GetParam();
  ScratchDir dir;
  const std::string path = dir.Write("token", row.text);
  std::string error;
  const auto token = ctl::ReadToken(path, error);
  EXPECT_EQ(token, row.token) << error;
  if (!row.token) {
    EXPECT_NE(error.find("token file " + path), std::string::npos) << error;
    EXPECT_NE(error.find(row.mentions), std::string::npos) << error;
    // The file's text never shows in a message.
    if (row.text.size() > 3) {
      EXPECT_EQ(error.find(row.text), std::string::npos) << error;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TokenFileTest,
    testing::Values(TokenRow{"Bare", "s3cret-Token_1", "s3cret-Token_1", ""},
                    TokenRow{"LineEnd", "s3cret\n", "s3cret", ""}, TokenRow{"CrLf", "s3cret\r\n", "s3cret", ""},
                    TokenRow{"BlanksAround", "  s3cret \t\n\n", "s3cret", ""},
                    TokenRow{"Empty", "", std::nullopt, "holds no token"},
                    TokenRow{"OnlyLineEnds", "\n\r\n", std::nullopt, "holds no token"},
                    TokenRow{"TwoWords", "one two\n", std::nullopt, "one word of printable ASCII"},
                    TokenRow{"TwoLines", "first\nsecond\n", std::nullopt, "one word of printable ASCII"},
                    TokenRow{"ControlCharacter", std::string("ab\x01zz"), std::nullopt, "printable ASCII"},
                    TokenRow{"BeyondAscii", "gr\xC3\xBCn", std::nullopt, "printable ASCII"},
                    TokenRow{"Quote", "ab\"cd", std::nullopt, "without quotes, commas"},
                    TokenRow{"Semicolon", "ab;cd", std::nullopt, "without quotes, commas"},
                    TokenRow{"Backslash", "ab\\cd", std::nullopt, "without quotes, commas"},
                    TokenRow{"LongestToken", std::string(4096, 't') + "\n", std::string(4096, 't'), ""},
                    TokenRow{"TooLong", std::string(4097, 'x'), std::nullopt, "more than 4096 characters"},
                    // Only the beginning counts, as for the server.
                    TokenRow{"BlanksBeyondTheBeginning", "tok\n" + std::string(9000, '\n') + "x", "tok", ""}),
    [](const testing::TestParamInfo<TokenRow>& row) { return row.param.name; });

TEST(TokenFileTest, MissingFileAndFolderAreNamed) {
  ScratchDir dir;
  std::string error;
  EXPECT_FALSE(ctl::ReadToken(dir.Path("absent"), error));
  EXPECT_NE(error.find("token file " + dir.Path("absent") + " cannot be read"), std::string::npos) << error;
  std::filesystem::create_directory(dir.Path("folder"));
  EXPECT_FALSE(ctl::ReadToken(dir.Path("folder"), error));
  EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
}

struct HostRow {
  std::string address;
  bool loopback;
  std::string hostHeader;
};

TEST(WebAddressTest, LoopbackGetsLocalhostAsHostAndOthersTheirAddress) {
  for (const HostRow& row :
       {HostRow{"127.0.0.1:8080", true, "localhost:8080"}, HostRow{"127.1.2.3:80", true, "localhost:80"},
        HostRow{"LocalHost:81", true, "localhost:81"}, HostRow{"[::1]:82", true, "localhost:82"},
        HostRow{"127.example:83", false, "127.example:83"}, HostRow{"10.0.0.7:8080", false, "10.0.0.7:8080"},
        HostRow{"[fe80::1%eth0]:8080", false, "[fe80::1%eth0]:8080"},
        HostRow{"lab-pc:8080", false, "lab-pc:8080"}}) {
    SCOPED_TRACE(row.address);
    std::string error;
    const auto address = ctl::ParseWebAddress(row.address, error);
    ASSERT_TRUE(address) << error;
    EXPECT_EQ(ctl::IsLoopback(*address), row.loopback);
    EXPECT_EQ(ctl::HostHeader(*address), row.hostHeader);
  }
}

}  // namespace
