// The program started with standard descriptors closed (`combridge 3099 >&-`):
// nothing it opens later (the instance lock file, its sockets, the wake
// pipes) takes their places, so the console never writes into one of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/E2eFixture.h"

namespace e2e {
namespace {

std::string LinkOf(pid_t pid, int fd) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string("(closed)") : std::string(target, static_cast<std::size_t>(length));
}

// The access mode (O_RDONLY, O_WRONLY, O_RDWR) from the descriptor's flags
// line in /proc, -1 when it cannot be read.
int AccessModeOf(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  std::string value;
  while (info >> key >> value) {
    if (key == "flags:") return static_cast<int>(std::stoul(value, nullptr, 8)) & O_ACCMODE;
  }
  return -1;
}

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
  bool consoleUsable;  // whether standard output is still there
};

void PrintTo(const ClosedCase& row, std::ostream* out) { *out << row.name; }

const ClosedCase kClosedCases[] = {
    {"StandardOutput", {1}, false},
    {"StandardInput", {0}, true},
    {"AllThree", {0, 1, 2}, false},
};

class StandardDescriptorsTest : public ProgramTest, public testing::WithParamInterface<ClosedCase> {};

TEST_P(StandardDescriptorsTest, ClosedOnesAreHeldByTheNullDeviceReadOnly) {
  SKIP_UNDER_WINE("descriptor numbers are Linux matters; Windows keeps standard handles in slots of their own");
  AddDevice(4);
  Start(testsupport::ProgramOutput::Terminal, GetParam().closed);
  auto controller = Controller();
  // The control port accepts: the lock file, the listener and its wake pipe
  // are open by now.
  const pid_t pid = fProgram->Pid();
  for (int fd : GetParam().closed) {
    SCOPED_TRACE("descriptor " + std::to_string(fd));
    EXPECT_EQ(LinkOf(pid, fd), "/dev/null");
    EXPECT_EQ(AccessModeOf(pid, fd), O_RDONLY);
  }

  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(2, 0)));
  if (GetParam().consoleUsable) {
    EXPECT_EQ(testsupport::ReadExactly(controller.get(), 2, 10s), (Bytes{'0', '4'}));
    OpenBridge(controller.get(), 4);
    auto client = ConnectServed(4);
    ASSERT_TRUE(Device(4).Write(Bytes{0x41}));
    EXPECT_EQ(testsupport::ReadExactly(client.get(), 1, 5s), (Bytes{0x41}));
    EXPECT_NE(Output().find("PROTOCOL LIST\r\n"), std::string::npos);
  } else {
    // Every console line fails, and a command whose line fails ends its
    // controller's connection without an answer; the program goes on.
    EXPECT_EQ(testsupport::ReadUntilEof(controller.get(), 10s), Bytes{});
    EXPECT_FALSE(fProgram->WaitForExit(100ms).has_value());
    EXPECT_EQ(Output(), "") << "nothing of the console reaches standard error";
  }
  struct stat lockFile {};
  ASSERT_EQ(::stat((fProgram->RuntimeDir() + "/VelmarHalvorin").c_str(), &lockFile), 0);
  EXPECT_EQ(lockFile.st_size, 0) << "console lines went into the lock file";
}

INSTANTIATE_TEST_SUITE_P(Closed, StandardDescriptorsTest, testing::ValuesIn(kClosedCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
