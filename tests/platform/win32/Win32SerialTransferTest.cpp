// Reads, writes and the pause of the win32 backend on a real device under
// Wine (WineDevice.h): a write that the device never takes can be stopped,
// reads and the pause each keep their own time limits, and a driver's
// equal start and stop characters are replaced.
//
// Not shown here: that a data read comes back at once with fewer bytes than
// it asked for. Wine keeps an overlapped read with those time limits
// pending for the rest (measured: 64 asked, 2 waiting, still pending after
// 5 s; its cancel then hands the 2 over), where Windows returns at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/SerialDevice.h"
#include "platform/SerialWait.h"
#include "platform/win32/SerialPorts.h"
#include "platform/win32/Windows.h"
#include "serial/PortSettings.h"
#include "serial/SComm.h"
#include "tests/platform/win32/WineDevice.h"

namespace {

using wine_device::At115200;
using wine_device::Behaviour;
using wine_device::Echo;
using wine_device::OpenOn;
using wine_device::WaitForInQueue;
using wine_device::WineDevice;

// The system handle behind the serial unit's, from the backend's table.
HANDLE SystemHandle(std::uint32_t handle) {
  const auto port = platform::win32::FindPort(handle);
  return port ? port->handle.get() : nullptr;
}

// A device that reads nothing holds a write once its buffers are full. The
// stop ends it from another thread, and every later write fails at once.
TEST(Win32SerialTransferTest, StopEndsAWriteThatTheDeviceDoesNotTake) {
  constexpr int kCom = 203;
  WineDevice device(kCom, Behaviour::kStall);
  ASSERT_TRUE(device.Started());
  TComm comm;
  ASSERT_TRUE(OpenOn(kCom, comm));

  const std::vector<std::uint8_t> bulk(1 << 20, 0x55);  // far more than the buffers hold
  std::atomic<bool> finished{false};
  bool done = true;
  std::uint32_t written = 0;
  std::uint32_t error = 0;
  std::thread writer([&] {
    done = platform::SerialWrite(comm.cId, bulk.data(), static_cast<std::uint32_t>(bulk.size()), written);
    error = platform::GetLastError();
    finished.store(true);
  });
  ::Sleep(300);
  EXPECT_FALSE(finished.load()) << "the device took the whole write";

  ASSERT_TRUE(platform::SerialStopWrites(comm.cId));
  for (int waited = 0; waited < 10000 && !finished.load(); waited += 5) ::Sleep(5);
  const bool stopped = finished.load();
  // Should the stop not work, the cancel lets the thread go, so the test
  // fails instead of hanging.
  if (!stopped) ::CancelIoEx(SystemHandle(comm.cId), nullptr);
  writer.join();
  ASSERT_TRUE(stopped) << "the stop did not end the write";
  EXPECT_FALSE(done);
  EXPECT_EQ(error, platform::kErrorOperationAborted);
  EXPECT_LT(written, bulk.size());

  const std::uint8_t one = 0x42;
  std::uint32_t moved = 99;
  EXPECT_FALSE(platform::SerialWrite(comm.cId, &one, 1, moved));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorOperationAborted);
  EXPECT_EQ(moved, 0u);
  CommClose(&comm);
}

// A writer that must look up between tries (a purge, its client gone) gets
// its write back after the limit, with what the stalled device took; the
// port's modem-event wait, left pending, does not keep the port from
// closing.
TEST(Win32SerialTransferTest, WriteWithinGivesUpOnAStalledDeviceAtItsLimit) {
  constexpr int kCom = 206;
  WineDevice device(kCom, Behaviour::kStall);
  ASSERT_TRUE(device.Started());
  TComm comm;
  ASSERT_TRUE(OpenOn(kCom, comm));

  const std::vector<std::uint8_t> bulk(1 << 20, 0x55);  // far more than the buffers hold
  std::uint32_t written = 0;
  const ULONGLONG started = ::GetTickCount64();
  EXPECT_TRUE(
      platform::SerialWriteWithin(comm.cId, bulk.data(), static_cast<std::uint32_t>(bulk.size()), written, 50));
  EXPECT_LT(written, bulk.size());
  EXPECT_LT(::GetTickCount64() - started, 10000u) << "the limit did not end the write";

  platform::ModemEventCounts counts;
  for (int look = 0; look < 3; ++look) {
    if (!platform::SerialModemEvents(comm.cId, counts)) {
      EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidFunction);
    }
  }
  EXPECT_TRUE(platform::SerialClose(comm.cId));
  comm.cId = kInvalidCommHandle;
}

// Each kind of read sets its own time limits: a pause's one-byte read
// still waits for the next byte and wakes for it, and the data reads after
// it take what waits, the byte the pause kept first, in order.
TEST(Win32SerialTransferTest, PauseWaitsForTheNextByteAndReadsTakeWhatWaits) {
  constexpr int kCom = 204;
  WineDevice device(kCom, Behaviour::kEcho);
  ASSERT_TRUE(device.Started());
  TComm comm;
  ASSERT_TRUE(OpenOn(kCom, comm));

  for (const std::uint8_t base : {std::uint8_t{0x10}, std::uint8_t{0x20}}) {
    SCOPED_TRACE(base);
    platform::SerialWait pause;
    std::thread later([&comm, base] {
      ::Sleep(200);
      const std::uint8_t three[] = {base, static_cast<std::uint8_t>(base + 1), static_cast<std::uint8_t>(base + 2)};
      CommWrite(&comm, three, sizeof three);
    });
    const auto outcome = pause.Wait(comm.cId, 10000);
    later.join();
    EXPECT_EQ(outcome, platform::SerialWait::Outcome::kInput);
    ASSERT_EQ(WaitForInQueue(comm, 3), 3);
    std::uint8_t first = 0;
    ASSERT_EQ(CommRead(&comm, &first, 1), 1);
    std::uint8_t rest[64] = {};
    ASSERT_EQ(CommRead(&comm, rest, sizeof rest), 2);
    EXPECT_EQ((std::vector<std::uint8_t>{first, rest[0], rest[1]}),
              (std::vector<std::uint8_t>{base, static_cast<std::uint8_t>(base + 1),
                                         static_cast<std::uint8_t>(base + 2)}));
  }
  CommClose(&comm);
}

// A driver may report the start and stop characters equal (here both 0),
// and the system refuses a DCB that carries them so: the port opens with
// DC1 and DC3 in their place.
TEST(Win32SerialTransferTest, EqualFlowCharactersBecomeDc1AndDc3) {
  constexpr int kCom = 205;
  WineDevice device(kCom, Behaviour::kEchoWithEqualFlowCharacters);
  ASSERT_TRUE(device.Started());
  TComm comm;
  TPortSettings settings = At115200();
  settings.FlowControl = fcXONXOFF;
  ASSERT_TRUE(OpenOn(kCom, comm, settings)) << comm.Refused.Key;
  platform::DeviceControlBlock line;
  ASSERT_TRUE(platform::SerialGetState(comm.cId, line));
  EXPECT_EQ(line.XonChar, 0x11);
  EXPECT_EQ(line.XoffChar, 0x13);
  // The line carries data (and the device sees its port in use).
  EXPECT_EQ(Echo(comm, {0x42}), (std::vector<std::uint8_t>{0x42}));
  CommClose(&comm);
}

}  // namespace
