// The harness that end-to-end tests use to start the program, tried on a
// shell in the program's place.
#include "tests/support/ProgramUnderTest.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

ProgramOptions Shell(const std::string& script, ProgramOutput output) {
  ProgramOptions options;
  options.binary = "/bin/sh";
  options.arguments = {"-c", script};
  options.output = output;
  return options;
}

struct OutputCase {
  const char* name;
  ProgramOutput output;
  const char* script;
  std::string expected;
  int exitCode;
};

class ProgramOutputTest : public testing::TestWithParam<OutputCase> {};

// The bytes arrive unchanged (no CR added to LF), the descriptors 1 and 2 are
// the medium asked for, and the exit code comes back.
TEST_P(ProgramOutputTest, ReportsOutputAndExitCode) {
  const OutputCase& c = GetParam();
  ProgramUnderTest program(Shell(c.script, c.output));
  const std::optional<ProgramExit> end = program.WaitForExit(10s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitCode, c.exitCode);
  EXPECT_EQ(end->signal, 0);
  EXPECT_EQ(program.Output(), c.expected);
}

const std::string kLarge(100000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramOutputTest,
    testing::Values(
        OutputCase{"TerminalIsRawCharacterDevice", ProgramOutput::Terminal,
                   "[ -t 1 ] && [ -t 2 ] && [ -c /dev/stdout ] && printf 'a\\r\\nb\\n'; printf e >&2; exit 3",
                   "a\r\nb\ne", 3},
        OutputCase{"PipeIsNoTerminal", ProgramOutput::Pipe,
                   "! [ -t 1 ] && [ -p /dev/stdout ] && printf 'a\\r\\nb\\n'; printf e >&2; exit 4", "a\r\nb\ne",
                   4},
        // More than a pty or a pipe buffers: the harness must read while it
        // waits, or the child blocks and never ends.
        OutputCase{"LargeOutputOnTerminal", ProgramOutput::Terminal, "head -c 100000 /dev/zero | tr '\\0' x",
                   kLarge, 0},
        OutputCase{"LargeOutputOnPipe", ProgramOutput::Pipe, "head -c 100000 /dev/zero | tr '\\0' x", kLarge, 0}),
    [](const testing::TestParamInfo<OutputCase>& row) { return std::string(row.param.name); });

TEST(ProgramUnderTestTest, PassesArgumentsAndEnvironment) {
  ProgramOptions options =
      Shell("printf '%s|%s|%s|%s' \"$0\" \"$1\" \"$COMBRIDGE_DEVICES\" \"${HOME-unset}\"", ProgramOutput::Terminal);
  options.arguments.push_back("first");
  options.arguments.push_back("  4000");
  options.environment["COMBRIDGE_DEVICES"] = "/some/dir";
  options.environment["HOME"] = std::nullopt;
  ProgramUnderTest program(options);
  ASSERT_TRUE(program.WaitForExit(10s).has_value());
  EXPECT_EQ(program.Output(), "first|  4000|/some/dir|unset");
}

// Each program gets an empty runtime directory of its own unless the test
// names one, so that two programs of one test can share an instance guard.
TEST(ProgramUnderTestTest, GivesEachProgramItsOwnRuntimeDirectory) {
  const char* script =
      "[ -d \"$XDG_RUNTIME_DIR\" ] && [ -z \"$(ls -A \"$XDG_RUNTIME_DIR\")\" ] && printf %s \"$XDG_RUNTIME_DIR\"";
  ProgramUnderTest first(Shell(script, ProgramOutput::Terminal));
  ProgramUnderTest second(Shell(script, ProgramOutput::Terminal));
  ASSERT_TRUE(first.WaitForExit(10s).has_value());
  ASSERT_TRUE(second.WaitForExit(10s).has_value());
  EXPECT_EQ(first.Output(), first.RuntimeDir());
  EXPECT_EQ(second.Output(), second.RuntimeDir());
  EXPECT_FALSE(first.RuntimeDir().empty());
  EXPECT_NE(first.RuntimeDir(), second.RuntimeDir());

  ProgramOptions shared = Shell(script, ProgramOutput::Terminal);
  shared.environment["XDG_RUNTIME_DIR"] = first.RuntimeDir();
  ProgramUnderTest third(shared);
  ASSERT_TRUE(third.WaitForExit(10s).has_value());
  EXPECT_EQ(third.Output(), first.RuntimeDir());
}

// A descriptor that the test forgot to mark close-on-exec stays with the
// test: the child has exactly 0, 1 and 2, and 0 is /dev/null.
TEST(ProgramUnderTestTest, ChildInheritsOnlyItsStandardDescriptors) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  ProgramUnderTest program(Shell("ls /proc/$$/fd; readlink /proc/$$/fd/0", ProgramOutput::Pipe));
  ASSERT_TRUE(program.WaitForExit(10s).has_value());
  EXPECT_EQ(program.Output(), "0\n1\n2\n/dev/null\n");
}

TEST(ProgramUnderTestTest, WaitsForOutputThenForTheEnd) {
  ProgramUnderTest program(Shell("printf ready; read line; printf late", ProgramOutput::Terminal));
  EXPECT_TRUE(program.WaitForOutput("ready", 10s));
  // stdin is /dev/null, so read ends at once and the rest follows.
  EXPECT_TRUE(program.WaitForOutput("late", 10s, 5));
  EXPECT_FALSE(program.WaitForOutput("ready", 10ms, 5));
  const std::optional<ProgramExit> end = program.WaitForExit(10s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(program.Output(), "readylate");
}

TEST(ProgramUnderTestTest, ElapsedTimeCoversTheLifeOfTheProcess) {
  ProgramUnderTest program(Shell("sleep 0.3", ProgramOutput::Terminal));
  const std::optional<ProgramExit> end = program.WaitForExit(10s);
  ASSERT_TRUE(end.has_value());
  EXPECT_GE(end->elapsed, 300ms);
}

TEST(ProgramUnderTestTest, ReportsTheSignalThatEndedIt) {
  ProgramUnderTest program(Shell("printf up; exec sleep 30", ProgramOutput::Terminal));
  ASSERT_TRUE(program.WaitForOutput("up", 10s));
  EXPECT_FALSE(program.WaitForExit(50ms).has_value());
  program.Signal(SIGTERM);
  const std::optional<ProgramExit> end = program.WaitForExit(10s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->signal, SIGTERM);
  EXPECT_EQ(end->exitCode, -1);
}

TEST(ProgramUnderTestTest, DestructorKillsARunningProgram) {
  pid_t pid = -1;
  {
    ProgramUnderTest program(Shell("printf up; exec sleep 30", ProgramOutput::Pipe));
    ASSERT_TRUE(program.WaitForOutput("up", 10s));
    pid = program.Pid();
    ASSERT_EQ(kill(pid, 0), 0);
  }
  // Killed and reaped: the pid no longer names a process, not even a zombie.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProgramUnderTestTest, MissingBinaryThrows) {
  ProgramOptions options;
  options.binary = "/nonexistent/combridge";
  EXPECT_THROW(ProgramUnderTest program(options), std::system_error);
}

}  // namespace
}  // namespace testsupport
