#include "platform/InstanceGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ProgramUnderTest.h"
#include "tests/support/RawPty.h"

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::UniqueFd;

constexpr auto kDeadline = 10s;

// A process of its own that takes the guard and holds whatever it got until
// it is released (killed): the guard lives as long as its process, and a lock
// belongs to the process that took it.
class GuardProcess {
 public:
  // runtimeDir: its XDG_RUNTIME_DIR, nullopt to have none. startProgram: it
  // also starts a long-running program after taking the guard.
  GuardProcess(const std::optional<std::string>& runtimeDir, const std::string& name, bool startProgram = false) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    UniqueFd reportRead(ends[0]);
    UniqueFd reportWrite(ends[1]);
    fPid = fork();
    if (fPid < 0) throw std::runtime_error("fork");
    if (fPid == 0) {
      if (runtimeDir) {
        setenv("XDG_RUNTIME_DIR", runtimeDir->c_str(), 1);
      } else {
        unsetenv("XDG_RUNTIME_DIR");
      }
      Report report{AcquireInstanceGuard(name), -1};
      if (startProgram) report.program = StartProgram();
      if (write(reportWrite.get(), &report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(1);
      for (;;) pause();
    }
    reportWrite.reset();
    std::string received;
    testsupport::ReadUntil(reportRead.get(), received, kDeadline,
                           [](const std::string& r) { return r.size() >= sizeof(Report); });
    if (received.size() != sizeof(Report)) throw std::runtime_error("no report from the guard process");
    std::memcpy(&fReport, received.data(), sizeof fReport);
  }
  GuardProcess(const GuardProcess&) = delete;
  GuardProcess& operator=(const GuardProcess&) = delete;
  ~GuardProcess() { Release(); }

  InstanceGuardResult Result() const { return fReport.result; }
  pid_t Program() const { return fReport.program; }

  void Release() {
    if (fPid <= 0) return;
    kill(fPid, SIGKILL);
    testsupport::WaitForChild(fPid, kDeadline);
    fPid = -1;
  }

 private:
  struct Report {
    InstanceGuardResult result;
    pid_t program;
  };
  // Starts a shell that says it runs, then becomes a long sleep. The kernel
  // lets posix_spawn return before exec has closed the close-on-exec
  // descriptors, so only a word from the running program shows that exec
  // is complete.
  static pid_t StartProgram() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    UniqueFd readyRead(ends[0]);
    UniqueFd readyWrite(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readyWrite.get(), 1);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char script[] = "echo; exec sleep 30";
    char* argv[] = {shell, option, script, nullptr};
    pid_t program = -1;
    const int error = posix_spawn(&program, shell, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    readyWrite.reset();
    char ready = 0;
    if (read(readyRead.get(), &ready, 1) != 1) return -1;
    return program;
  }

  pid_t fPid = -1;
  Report fReport{InstanceGuardResult::Failed, -1};
};

std::string UniqueName(const std::string& what) {
  return "combridge-guard-test-" + std::to_string(getpid()) + "-" + what;
}

enum class Session { Directory, Unset, Empty };

struct LocationCase {
  const char* name;
  Session session;
};

class InstanceGuardLocationTest : public testing::TestWithParam<LocationCase> {};

TEST_P(InstanceGuardLocationTest, SecondProcessSeesItRunningUntilTheFirstEnds) {
  const LocationCase& c = GetParam();
  TempDir session;
  const std::string name = UniqueName(c.name);
  std::optional<std::string> runtimeDir;
  std::string path;
  switch (c.session) {
    case Session::Directory:
      runtimeDir = session.path();
      path = session.path() + "/" + name;
      break;
    case Session::Unset:
    case Session::Empty:
      if (c.session == Session::Empty) runtimeDir = "";
      path = "/tmp/" + name + "-" + std::to_string(getuid());
      break;
  }
  {
    GuardProcess first(runtimeDir, name);
    EXPECT_EQ(first.Result(), InstanceGuardResult::OnlyInstance);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    {
      GuardProcess second(runtimeDir, name);
      EXPECT_EQ(second.Result(), InstanceGuardResult::AlreadyRunning);
    }
    first.Release();
    GuardProcess third(runtimeDir, name);
    EXPECT_EQ(third.Result(), InstanceGuardResult::OnlyInstance);
  }
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstanceGuardLocationTest,
                         testing::Values(LocationCase{"SessionDirectory", Session::Directory},
                                         LocationCase{"NoSessionDirectory", Session::Unset},
                                         LocationCase{"EmptySessionDirectory", Session::Empty}),
                         [](const testing::TestParamInfo<LocationCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(InstanceGuardTest, OtherSessionsDoNotSeeIt) {
  TempDir mine;
  TempDir other;
  GuardProcess first(mine.path(), "guard");
  ASSERT_EQ(first.Result(), InstanceGuardResult::OnlyInstance);
  GuardProcess second(other.path(), "guard");
  EXPECT_EQ(second.Result(), InstanceGuardResult::OnlyInstance);
}

// A program that the holder starts must not inherit the guard, or it would
// keep the guard after the holder has ended.
TEST(InstanceGuardTest, StartedProgramsDoNotInheritIt) {
  TempDir session;
  GuardProcess holder(session.path(), "guard", true);
  ASSERT_EQ(holder.Result(), InstanceGuardResult::OnlyInstance);
  ASSERT_GT(holder.Program(), 0);
  const pid_t program = holder.Program();
  holder.Release();
  ASSERT_EQ(kill(program, 0), 0) << "the started program should still run";
  GuardProcess next(session.path(), "guard");
  EXPECT_EQ(next.Result(), InstanceGuardResult::OnlyInstance);
  kill(program, SIGKILL);
}

struct FailureCase {
  const char* name;
  // Prepares the session directory and answers the XDG_RUNTIME_DIR to use.
  std::function<std::string(const std::string& session)> prepare;
};

class InstanceGuardFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(InstanceGuardFailureTest, GuardThatCannotBeSetUpFails) {
  TempDir session;
  const std::string runtimeDir = GetParam().prepare(session.path());
  GuardProcess process(runtimeDir, "guard");
  EXPECT_EQ(process.Result(), InstanceGuardResult::Failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceGuardFailureTest,
    testing::Values(FailureCase{"MissingDirectory", [](const std::string& s) { return s + "/missing"; }},
                    FailureCase{"DirectoryIsAFile",
                                [](const std::string& s) {
                                  std::ofstream(s + "/file") << "x";
                                  return s + "/file";
                                }},
                    FailureCase{"GuardIsADirectory",
                                [](const std::string& s) {
                                  std::filesystem::create_directory(s + "/guard");
                                  return s;
                                }},
                    // Somebody else's link in a shared directory is not followed.
                    FailureCase{"GuardIsALink",
                                [](const std::string& s) {
                                  std::filesystem::create_symlink(s + "/elsewhere", s + "/guard");
                                  return s;
                                }}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace platform
