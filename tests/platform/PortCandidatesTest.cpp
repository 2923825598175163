#include "platform/PortCandidates.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// What a system lists under its own names becomes COM numbers: only the
// names that are exactly COM<n> in range, in any case, merged with the
// configured numbers, ascending and once each.
TEST(PortCandidatesTest, ComNumbersOfNames) {
  struct Row {
    const char* what;
    std::vector<std::string> names;
    std::vector<int> extra;
    std::vector<int> numbers;
  };
  const Row rows[] = {
      {"ports", {"COM3", "COM1", "COM12"}, {}, {1, 3, 12}},
      {"any case", {"com7", "Com8"}, {}, {7, 8}},
      {"range", {"COM0", "COM128", "COM129", "COM99999999999"}, {}, {128}},
      {"not a port",
       {"CNCA0", "COM", "COMX", "COM5x", "COM 5", "COM05", "COM+5", "COM-5", "LPT1", "\\Device\\Serial0", ""},
       {},
       {}},
      {"twice", {"COM4", "COM4", "com4"}, {4}, {4}},
      {"configured", {"COM9"}, {2, 9, 0, 129}, {2, 9}},
      {"configured only", {}, {6}, {6}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::ComNumbersOfNames(row.names, row.extra, 128), row.numbers) << row.what;
  }
}

// On Linux a number is a path and costs nothing to try: every number is.
TEST(PortCandidatesTest, LinuxTriesEveryNumber) {
  std::vector<int> every(128);
  std::iota(every.begin(), every.end(), 1);
  EXPECT_EQ(platform::ComNumbersToProbe(128), every);
}

}  // namespace
