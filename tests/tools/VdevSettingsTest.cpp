// combridge-vdev shows the line settings that the opener of a device sets.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/ToolsFixture.h"
#include "tools/vdev/LineSettings.h"

namespace toolstest {
namespace {

using testsupport::UniqueFd;
using vdev::LineSettings;
using vdev::StopBits;

struct Formatted {
  LineSettings settings;
  const char* line;
};

// The forms a pseudo-terminal cannot take on (it keeps 8N), so only the
// formatting can show them.
TEST(VdevSettingsLineTest, NamesEveryParityStopBitsAndFlow) {
  const Formatted rows[] = {
      {{9600, 8, 'N', StopBits::One, false, false, false}, "# COM5: 9600 8N1"},
      {{300, 5, 'M', StopBits::OneAndHalf, false, false, false}, "# COM5: 300 5M1.5"},
      {{1200, 7, 'E', StopBits::Two, true, false, false}, "# COM5: 1200 7E2 rtscts"},
      {{250000, 6, 'S', StopBits::One, false, true, true}, "# COM5: 250000 6S1 xonxoff"},
      {{19200, 7, 'O', StopBits::One, false, true, false}, "# COM5: 19200 7O1 ixon"},
      {{19200, 8, 'N', StopBits::One, false, false, true}, "# COM5: 19200 8N1 ixoff"},
  };
  for (const Formatted& row : rows) EXPECT_EQ(vdev::SettingsLine(5, row.settings), row.line);
}

// The settings lines of one COM number in the output, in order.
std::vector<std::string> SettingsLines(const std::string& output, int com) {
  const std::string prefix = "# COM" + std::to_string(com) + ": ";
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() && std::isdigit(line[prefix.size()]) != 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

class VdevSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::ProgramOptions options;
    options.binary = COMBRIDGE_VDEV_BINARY;
    options.arguments = {"--dir", fDir.path(), "echo:5", "pair:7:8"};
    options.output = testsupport::ProgramOutput::Pipe;
    fVdev = std::make_unique<testsupport::ProgramUnderTest>(options);
    ASSERT_TRUE(fVdev->WaitForOutput("the links go with it\n", 10s)) << fVdev->Output();
    fSeen = fVdev->Output().size();
  }

  UniqueFd OpenDevice(int com) {
    return UniqueFd(::open((fDir.path() + "/COM" + std::to_string(com)).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  }

  // Waits for the line as the next output, and moves past it.
  void ExpectNextLine(const std::string& line) {
    ASSERT_TRUE(fVdev->WaitForOutput(line + "\n", 5s, fSeen)) << "waited for " << line << "; got\n"
                                                              << fVdev->Output().substr(fSeen);
    const std::string& output = fVdev->Output();
    EXPECT_EQ(output.substr(fSeen, line.size() + 1), line + "\n") << "something came before it";
    fSeen = output.find(line + "\n", fSeen) + line.size() + 1;
  }

  testsupport::TempDir fDir;
  std::unique_ptr<testsupport::ProgramUnderTest> fVdev;
  std::size_t fSeen = 0;
};

struct Change {
  const char* what;
  std::function<void(termios&)> apply;
  const char* line;  // what the device shows afterwards
};

void SetRate(termios& settings, speed_t rate) {
  ::cfsetispeed(&settings, rate);
  ::cfsetospeed(&settings, rate);
}

TEST_F(VdevSettingsTest, PrintsTheSettingsAnOpenerSetsAsTheyChange) {
  // Nothing before anyone opens the device; its first opener sees the line
  // the device has (a fresh pseudo-terminal: 38400).
  EXPECT_TRUE(SettingsLines(fVdev->Output(), 5).empty()) << fVdev->Output();
  UniqueFd slave = OpenDevice(5);
  ASSERT_TRUE(slave.valid());
  ExpectNextLine("# COM5: 38400 8N1");

  const Change changes[] = {
      {"rate", [](termios& s) { SetRate(s, B9600); }, "# COM5: 9600 8N1"},
      {"higher rate and two stop bits", [](termios& s) { SetRate(s, B115200), s.c_cflag |= CSTOPB; },
       "# COM5: 115200 8N2"},
      {"hardware flow", [](termios& s) { s.c_cflag |= CRTSCTS; }, "# COM5: 115200 8N2 rtscts"},
      {"software flow instead, one stop bit",
       [](termios& s) { s.c_cflag &= ~(CRTSCTS | CSTOPB), s.c_iflag |= IXON | IXOFF; },
       "# COM5: 115200 8N1 xonxoff"},
      {"output flow only", [](termios& s) { s.c_iflag &= ~tcflag_t{IXOFF}; }, "# COM5: 115200 8N1 ixon"},
      // The pseudo-terminal keeps 8N: only the flow change shows.
      {"7 data bits with odd parity, no flow",
       [](termios& s) {
         s.c_cflag = (s.c_cflag & ~tcflag_t{CSIZE}) | CS7 | PARENB | PARODD, s.c_iflag &= ~tcflag_t{IXON};
       },
       "# COM5: 115200 8N1"},
      {"a rate above the old table", [](termios& s) { SetRate(s, B460800); }, "# COM5: 460800 8N1"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    termios settings{};
    ASSERT_EQ(::tcgetattr(slave.get(), &settings), 0);
    change.apply(settings);
    ASSERT_EQ(::tcsetattr(slave.get(), TCSANOW, &settings), 0);
    ExpectNextLine(change.line);
  }

  // Closing and reopening with the same settings prints nothing: the next
  // change is the next line.
  slave.reset();
  slave = OpenDevice(5);
  ASSERT_TRUE(slave.valid());
  termios settings{};
  ASSERT_EQ(::tcgetattr(slave.get(), &settings), 0);
  SetRate(settings, B57600);
  ASSERT_EQ(::tcsetattr(slave.get(), TCSANOW, &settings), 0);
  ExpectNextLine("# COM5: 57600 8N1");
}

TEST_F(VdevSettingsTest, EachEndOfAPairHasItsOwnLine) {
  UniqueFd end = OpenDevice(8);
  ASSERT_TRUE(end.valid());
  ExpectNextLine("# COM8: 38400 8N1");
  termios settings{};
  ASSERT_EQ(::tcgetattr(end.get(), &settings), 0);
  SetRate(settings, B2400);
  ASSERT_EQ(::tcsetattr(end.get(), TCSANOW, &settings), 0);
  ExpectNextLine("# COM8: 2400 8N1");
  EXPECT_TRUE(SettingsLines(fVdev->Output(), 7).empty()) << fVdev->Output();
}

}  // namespace
}  // namespace toolstest
