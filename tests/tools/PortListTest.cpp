#include "tools/ctl/PortList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/BridgeProtocol.h"

namespace {

struct ReplyRow {
  const char* name;
  std::string reply;
  std::optional<std::vector<int>> ports;
};
void PrintTo(const ReplyRow& row, std::ostream* out) { *out << row.name; }

class PortListReplyTest : public testing::TestWithParam<ReplyRow> {};

TEST_P(PortListReplyTest, Parses) { EXPECT_EQ(ctl::ParsePortListReply(GetParam().reply), GetParam().ports); }

INSTANTIATE_TEST_SUITE_P(
    Rows, PortListReplyTest,
    testing::Values(ReplyRow{"EmptyMeansNoPort", "", std::vector<int>{}},
                    ReplyRow{"OnePort", "05", std::vector<int>{5}},
                    ReplyRow{"SeveralInOrder", "01030A", std::vector<int>{1, 3, 10}},
                    ReplyRow{"HighestDiscoverable", "7F80", std::vector<int>{127, 128}},
                    ReplyRow{"LowerCaseDigits", "0a0b", std::vector<int>{10, 11}},
                    ReplyRow{"OddLength", "010", std::nullopt}, ReplyRow{"NotHex", "0G", std::nullopt},
                    ReplyRow{"Separator", "01 03", std::nullopt}, ReplyRow{"ComZero", "00", std::nullopt},
                    ReplyRow{"Descending", "0301", std::nullopt}, ReplyRow{"Repeated", "0505", std::nullopt}),
    [](const testing::TestParamInfo<ReplyRow>& row) { return row.param.name; });

// Whatever the server builds, the tool reads back as the same list.
TEST(PortListTest, ReadsWhatTheServerBuilds) {
  for (const std::vector<std::int32_t>& ports :
       {std::vector<std::int32_t>{}, {1}, {1, 3, 10}, {9, 10, 15, 16, 17}, {100, 127, 128}}) {
    SCOPED_TRACE(BuildPortListReply(ports));
    const auto parsed = ctl::ParsePortListReply(BuildPortListReply(ports));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, std::vector<int>(ports.begin(), ports.end()));
  }
}

TEST(PortListTest, PrintsLinesOrJson) {
  EXPECT_EQ(ctl::FormatPortList({5, 10}, false), "COM5\nCOM10\n");
  EXPECT_EQ(ctl::FormatPortList({}, false), "");
  EXPECT_EQ(ctl::FormatPortList({5, 10}, true), "{\"ports\":[5,10]}\n");
  EXPECT_EQ(ctl::FormatPortList({}, true), "{\"ports\":[]}\n");
}

}  // namespace
