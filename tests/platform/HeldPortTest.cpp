#include "platform/posix/HeldPort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/UniqueFd.h"
#include "tests/support/HoldingProcess.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"

namespace {

using platform::posix::HasLiveLockFile;
using platform::posix::HeldPortSources;
using platform::posix::IsKernelConsole;
using platform::posix::IsOpenByAnyProcess;
using platform::posix::IsPortHeld;
using platform::posix::ParseConsoleDevices;
using platform::posix::ParseLockFilePid;

TEST(ParseConsoleDevices, TakesMajorAndMinorFromTheLastFieldOfEachLine) {
  const std::string text =
      "ttyS0                -W- (EC p a)    4:64\n"
      "tty0                 -WU (E  p  )    4:7\n"
      "netcon0              -W- (E     )\n"  // no device number
      "hvc0 -W- (E p) x:1\n"                 // not a number
      "\n"
      "ttyUSB1              -W- (E  p  )  188:1";  // no final newline
  const std::vector<dev_t> expected = {makedev(4, 64), makedev(4, 7), makedev(188, 1)};
  EXPECT_EQ(ParseConsoleDevices(text), expected);
  EXPECT_TRUE(ParseConsoleDevices("").empty());
}

std::string Binary(int value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

TEST(ParseLockFilePid, ReadsAsciiAndBinaryPidsAndRefusesTheRest) {
  struct Row {
    const char* name;
    std::string content;
    std::optional<pid_t> pid;
  };
  const std::vector<Row> rows = {
      {"padded ASCII", "      4321\n", 4321},
      {"bare ASCII", "77", 77},
      {"four ASCII bytes", "123\n", 123},
      {"binary int", Binary(4321), 4321},
      {"binary zero", Binary(0), std::nullopt},
      {"binary negative", Binary(-1), std::nullopt},
      {"ASCII zero", "0\n", std::nullopt},
      {"ASCII negative", "-5\n", std::nullopt},
      {"text", "owner\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"too large", "99999999999\n", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseLockFilePid(row.content), row.pid);
  }
}

// A pid that no process has: a child that has ended and been reaped.
pid_t EndedPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class HeldPortTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::stat(fPty.slavePath().c_str(), &fNode), 0);
    fName = fPty.slavePath().substr(fPty.slavePath().rfind('/') + 1);
    fSources.consoles = fDir.path() + "/consoles";
    fSources.lockDirs = {fDir.path() + "/lock", fDir.path() + "/run-lock"};
    ::mkdir(fSources.lockDirs[0].c_str(), 0755);
    ::mkdir(fSources.lockDirs[1].c_str(), 0755);
    WriteFile(fSources.consoles, "ttyS0                -W- (EC p a)    4:64\n");
  }

  static void WriteFile(const std::string& path, const std::string& content) {
    platform::posix::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid()) << path;
    ASSERT_EQ(::write(file.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  }

  testsupport::TempDir fDir;
  testsupport::PtyDevice fPty{fDir.path(), 1};
  struct stat fNode {};
  std::string fName;
  HeldPortSources fSources;
};

TEST_F(HeldPortTest, FreeDeviceIsNotHeld) { EXPECT_FALSE(IsPortHeld(fNode, fName, fSources)); }

TEST_F(HeldPortTest, KernelConsoleIsHeld) {
  const std::string line = "ttyX -W- (EC p a) " + std::to_string(major(fNode.st_rdev)) + ":" +
                           std::to_string(minor(fNode.st_rdev)) + "\n";
  WriteFile(fSources.consoles, "ttyS0 -W- (EC p a) 4:64\n" + line);
  EXPECT_TRUE(IsKernelConsole(fNode.st_rdev, fSources.consoles));
  EXPECT_TRUE(IsPortHeld(fNode, fName, fSources));
}

TEST_F(HeldPortTest, LockFileHoldsOnlyWhileItsProcessLives) {
  struct Row {
    const char* name;
    std::size_t dir;
    std::string content;
    bool held;
  };
  const std::vector<Row> rows = {
      {"ASCII pid of a live process", 0, "      " + std::to_string(::getpid()) + "\n", true},
      {"binary pid of a live process", 1, Binary(::getpid()), true},
      {"pid of an ended process", 0, std::to_string(EndedPid()) + "\n", false},
      {"unreadable content", 1, "stale", false},
  };
  const std::string lockName = "LCK.." + fName;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = fSources.lockDirs[row.dir] + "/" + lockName;
    WriteFile(path, row.content);
    EXPECT_EQ(HasLiveLockFile(fName, fSources.lockDirs), row.held);
    EXPECT_EQ(IsPortHeld(fNode, fName, fSources), row.held);
    ::unlink(path.c_str());
  }
}

TEST_F(HeldPortTest, DescriptorOfThisProcessHolds) {
  {
    platform::posix::UniqueFd mine(::open(fPty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(mine.valid());
    EXPECT_TRUE(IsOpenByAnyProcess(fNode, fSources.proc));
  }
  EXPECT_FALSE(IsOpenByAnyProcess(fNode, fSources.proc));
}

TEST_F(HeldPortTest, DescriptorOfAnotherProcessHolds) {
  testsupport::HoldingProcess holder(fPty.slavePath(), false);
  EXPECT_TRUE(IsOpenByAnyProcess(fNode, fSources.proc));
  EXPECT_TRUE(IsPortHeld(fNode, fName, fSources));
  holder.Stop();
  EXPECT_FALSE(IsPortHeld(fNode, fName, fSources));
}

}  // namespace
