// The user's interrupt (Ctrl+C, a closed terminal or console window, a
// service manager's stop signal) ends the program as a stop does: what the
// console still holds is written out, and the exit code is 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include "tests/e2e/E2eFixture.h"

namespace e2e {
namespace {

struct InterruptCase {
  const char* name;
  int signal;
  bool underWine;  // Wine turns only SIGINT into a console event (Ctrl+C)
};

const InterruptCase kInterrupts[] = {
    {"Sigint", SIGINT, true},
    {"Sigterm", SIGTERM, false},
    {"Sighup", SIGHUP, false},
};

class InterruptTest : public ProgramTest, public testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, EndsWithExitCodeZeroAndTheConsoleWrittenOut) {
  if (!GetParam().underWine) SKIP_UNDER_WINE("only SIGINT reaches the program as a console event");
  // A pipe holds short lines back in the console's blocks: only the end of
  // the process writes this one out.
  Start(testsupport::ProgramOutput::Pipe);
  auto controller = Controller();
  ASSERT_TRUE(controller.valid());
  ASSERT_TRUE(testsupport::SendAll(controller.get(), Message(5, 0)));
  // The message has been carried out once the server has closed its side
  // after our end of the stream.
  ASSERT_EQ(::shutdown(controller.get(), SHUT_WR), 0);
  ASSERT_TRUE(testsupport::ReadUntilEof(controller.get(), 5s).has_value());

  fProgram->Signal(GetParam().signal);
  const auto ended = fProgram->WaitForExit(10s);
  ASSERT_TRUE(ended.has_value()) << "still running after the interrupt";
  EXPECT_EQ(ended->signal, 0);
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_EQ(CountOf(Output(), "Main Thread alive\r\n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, testing::ValuesIn(kInterrupts),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
