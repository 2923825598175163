// However the program ends with a bridge open, nothing it set on the device
// keeps an ordinary user out afterwards, while the device's other side (a
// pseudo-terminal master here) stays open. The watchdog's end has no case
// here: it needs a bridge stuck for 90 s, and it ends the process as the stop
// command does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <ostream>

#include "platform/LastError.h"
#include "platform/SerialDevice.h"
#include "tests/e2e/E2eFixture.h"
#include "tests/support/EnvVar.h"
#include "tests/support/UnprivilegedOpen.h"

namespace e2e {
namespace {

constexpr int kCom = 5;

struct Ending {
  const char* name;
  // Ends the program; controller is its control connection.
  void (*end)(testsupport::ProgramUnderTest& program, int controller);
};

const Ending kEndings[] = {
    {"StopCommand", [](testsupport::ProgramUnderTest&,
                       int controller) { ASSERT_TRUE(testsupport::SendAll(controller, Message(1, 0))); }},
    {"DuplicateOpen", [](testsupport::ProgramUnderTest&,
                         int controller) { ASSERT_TRUE(testsupport::SendAll(controller, Message(3, kCom))); }},
    {"Sigterm", [](testsupport::ProgramUnderTest& program, int) { program.Signal(SIGTERM); }},
    {"Sigkill", [](testsupport::ProgramUnderTest& program, int) { program.Signal(SIGKILL); }},
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class DeviceReleaseTest : public ProgramTest, public testing::WithParamInterface<Ending> {};

TEST_P(DeviceReleaseTest, AnotherUserOpensTheDeviceAfterTheEnd) {
  SKIP_UNDER_WINE("the exclusive flag and the users of a pseudo-terminal are Linux matters");
  if (!testsupport::CanActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  AddDevice(kCom);
  const std::string slave = Device(kCom).slavePath();
  ASSERT_EQ(::chmod(slave.c_str(), 0666), 0);
  ASSERT_EQ(testsupport::OpenAsUnprivilegedUser(slave), 0) << "the device must be free at first";
  Start();
  auto controller = Controller();
  OpenBridge(controller.get(), kCom);

  // While the bridge holds the device, another opener that checks is refused.
  {
    testsupport::ScopedEnvVar devices("COMBRIDGE_DEVICES", fDeviceDir.path());
    EXPECT_EQ(platform::SerialOpen(kCom), platform::kInvalidSerialHandle);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  }

  GetParam().end(*fProgram, controller.get());
  ASSERT_TRUE(fProgram->WaitForExit(5s).has_value());
  const int error = testsupport::OpenAsUnprivilegedUser(slave);
  EXPECT_EQ(error, 0) << "refused: " << (error > 0 ? std::strerror(error) : "the opener failed");
}

INSTANTIATE_TEST_SUITE_P(WaysOfEnding, DeviceReleaseTest, testing::ValuesIn(kEndings),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
