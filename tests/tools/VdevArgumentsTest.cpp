#include "tools/vdev/VdevArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vdev::Behaviour;
using vdev::DeviceSpec;
using vdev::VdevArguments;

struct Accepted {
  const char* name;
  std::vector<std::string> arguments;
  std::string dir;  // empty: none given
  std::vector<DeviceSpec> devices;
};
void PrintTo(const Accepted& row, std::ostream* out) { *out << row.name; }

class VdevAcceptedTest : public testing::TestWithParam<Accepted> {};

TEST_P(VdevAcceptedTest, ReadsTheDevices) {
  const Accepted& row = GetParam();
  const VdevArguments parsed = vdev::ParseVdevArguments(row.arguments);
  ASSERT_EQ(parsed.kind, VdevArguments::Kind::Run) << parsed.error;
  EXPECT_EQ(parsed.dir.value_or(""), row.dir);
  ASSERT_EQ(parsed.devices.size(), row.devices.size());
  for (std::size_t i = 0; i < row.devices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed.devices[i].behaviour, row.devices[i].behaviour);
    EXPECT_EQ(parsed.devices[i].com, row.devices[i].com);
    EXPECT_EQ(parsed.devices[i].peer, row.devices[i].peer);
    EXPECT_EQ(parsed.devices[i].periodMs, row.devices[i].periodMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VdevAcceptedTest,
    testing::Values(
        Accepted{"Echo", {"echo:5"}, "", {{Behaviour::Echo, 5, 0, 1000}}},
        Accepted{"GenDefaultPeriod", {"gen:6"}, "", {{Behaviour::Gen, 6, 0, 1000}}},
        Accepted{"GenWithPeriod", {"gen:6:250"}, "", {{Behaviour::Gen, 6, 0, 250}}},
        Accepted{"Pair", {"pair:7:8"}, "", {{Behaviour::Pair, 7, 8, 1000}}},
        Accepted{"DirAndSeveral",
                 {"--dir", "/tmp/x", "echo:1", "gen:255:1", "pair:2:3"},
                 "/tmp/x",
                 {{Behaviour::Echo, 1, 0, 1000}, {Behaviour::Gen, 255, 0, 1}, {Behaviour::Pair, 2, 3, 1000}}},
        Accepted{
            "DirEqualsFormAfterDevices", {"echo:5", "--dir=rel/dir"}, "rel/dir", {{Behaviour::Echo, 5, 0, 1000}}}),
    [](const testing::TestParamInfo<Accepted>& row) { return row.param.name; });

struct Rejected {
  const char* name;
  std::vector<std::string> arguments;
  std::string errorMentions;
};
void PrintTo(const Rejected& row, std::ostream* out) { *out << row.name; }

class VdevRejectedTest : public testing::TestWithParam<Rejected> {};

TEST_P(VdevRejectedTest, SaysWhatIsWrong) {
  const VdevArguments parsed = vdev::ParseVdevArguments(GetParam().arguments);
  EXPECT_EQ(parsed.kind, VdevArguments::Kind::Usage);
  EXPECT_NE(parsed.error.find(GetParam().errorMentions), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VdevRejectedTest,
    testing::Values(Rejected{"NoDevice", {}, "no device"}, Rejected{"OnlyDir", {"--dir", "/tmp"}, "no device"},
                    Rejected{"UnknownBehaviour", {"loop:5"}, "unknown device 'loop:5'"},
                    Rejected{"ComZero", {"echo:0"}, "bad COM number '0'"},
                    Rejected{"Com256", {"echo:256"}, "bad COM number '256'"},
                    Rejected{"ComNotANumber", {"echo:x"}, "bad COM number 'x'"},
                    Rejected{"EchoWithoutNumber", {"echo"}, "bad device 'echo'"},
                    Rejected{"EchoExtraField", {"echo:5:6"}, "bad device 'echo:5:6'"},
                    Rejected{"PairOneEnd", {"pair:7"}, "bad device 'pair:7'"},
                    Rejected{"GenPeriodZero", {"gen:6:0"}, "bad period '0'"},
                    Rejected{"GenPeriodNotANumber", {"gen:6:fast"}, "bad period 'fast'"},
                    Rejected{"SameComTwice", {"echo:5", "gen:5"}, "COM5 is given twice"},
                    Rejected{"PairWithItself", {"pair:7:7"}, "COM7 is given twice"},
                    Rejected{"PairEndAlsoEcho", {"pair:7:8", "echo:8"}, "COM8 is given twice"},
                    Rejected{"DirWithoutValue", {"echo:5", "--dir"}, "--dir needs"},
                    Rejected{"DirTwice", {"--dir=a", "--dir=b", "echo:5"}, "--dir given twice"},
                    Rejected{"UnknownOption", {"-v", "echo:5"}, "unknown option '-v'"}),
    [](const testing::TestParamInfo<Rejected>& row) { return row.param.name; });

}  // namespace
