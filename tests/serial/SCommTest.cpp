#include "serial/SComm.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/posix/Termios2.h"
#include "serial/PortSettings.h"
#include "tests/support/DeviceLine.h"
#include "tests/support/EnvVar.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"
#include "tests/support/UnprivilegedOpen.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Line;

const std::string kOpenFailed = "Device identifier is invalid or unsupported";

// ---- settings -----------------------------------------------------------

TEST(CommSettings, EachEnumerationGivesItsDcbMember) {
  const std::uint32_t bauds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 256000};
  for (int i = br___110; i <= br256000; ++i) {
    SCOPED_TRACE("TBaudRate " + std::to_string(i));
    TComm comm;
    comm.BaudRate = static_cast<TBaudRate>(i);
    CommSetBaudRate(comm);
    EXPECT_EQ(comm.DCB.BaudRate, bauds[i]);
  }
  for (int i = pbNone; i <= pbSpace; ++i) {
    TComm comm;
    comm.ParityBits = static_cast<TParityBits>(i);
    CommSetParity(comm);
    EXPECT_EQ(comm.DCB.Parity, i) << "TParityBits " << i;
  }
  for (int i = dbFour; i <= dbEight; ++i) {
    TComm comm;
    comm.DataBits = static_cast<TDataBits>(i);
    CommSetDataBits(comm);
    EXPECT_EQ(comm.DCB.ByteSize, i + 4) << "TDataBits " << i;
  }
  for (int i = sbOne; i <= sbTwo; ++i) {
    TComm comm;
    comm.StopBits = static_cast<TStopBits>(i);
    CommSetStopBits(comm);
    EXPECT_EQ(comm.DCB.StopBits, i) << "TStopBits " << i;
  }
}

// The flags word is replaced, not merged: whatever the driver held goes,
// and the flow control with the DTR and RTS wishes makes the whole word.
TEST(CommSettings, ApplyReplacesTheFlagsWordAndKeepsTheOtherMembers) {
  struct Row {
    TFlowControl flow;
    bool dtr;
    bool rts;
    std::uint32_t flags;
  };
  const Row rows[] = {
      {fcNone, false, false, 0x83},          // the word every part of the system asked for
      {fcNone, true, false, 0x83 | 0x10},    // DTR on
      {fcNone, false, true, 0x83 | 0x1000},  // RTS on
      {fcNone, true, true, 0x1093},
      {fcRTSCTS, false, false, 0x83 | 0x04 | 0x2000},       // CTS output flow, RTS handshake
      {fcRTSCTS, true, true, 0x83 | 0x04 | 0x2000 | 0x10},  // the handshake wins over RTS on
      {fcXONXOFF, false, false, 0x83 | 0x100 | 0x200},      // XON/XOFF out and in
      {fcXONXOFF, true, true, 0x83 | 0x100 | 0x200 | 0x10 | 0x1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("TFlowControl " + std::to_string(row.flow) + " DTR " + std::to_string(row.dtr) + " RTS " +
                 std::to_string(row.rts));
    TComm comm;
    comm.BaudRate = br256000;
    comm.ParityBits = pbEven;
    comm.DataBits = dbSeven;
    comm.StopBits = sbTwo;
    comm.FlowControl = row.flow;
    comm.Dtr = row.dtr;
    comm.Rts = row.rts;
    comm.DCB.Flags = 0xFFFFFFFF;  // every handshake, DTR/RTS and abort flag set
    comm.DCB.XonLim = 123;
    comm.DCB.XoffLim = 456;
    comm.DCB.XonChar = 0x21;
    comm.DCB.XoffChar = 0x23;
    comm.DCB.EofChar = 0x1A;
    CommApplySettings(comm);
    EXPECT_EQ(comm.DCB.Flags, row.flags);
    EXPECT_EQ(comm.DCB.BaudRate, 256000u);
    EXPECT_EQ(comm.DCB.Parity, 2);
    EXPECT_EQ(comm.DCB.ByteSize, 7);
    EXPECT_EQ(comm.DCB.StopBits, 2);
    EXPECT_EQ(comm.DCB.XonLim, 123);
    EXPECT_EQ(comm.DCB.XoffLim, 456);
    EXPECT_EQ(comm.DCB.XonChar, 0x21);
    EXPECT_EQ(comm.DCB.XoffChar, 0x23);
    EXPECT_EQ(comm.DCB.EofChar, 0x1A);
  }
}

// A configured port: any rate wins over the enumeration, and the frame, the
// flow and the line wishes all reach the DCB; the enumeration alone (port
// discovery) keeps its table.
TEST(CommSettings, SetupFromPortSettings) {
  TPortSettings settings;
  settings.BaudRate = 31250;
  settings.DataBits = dbSeven;
  settings.ParityBits = pbOdd;
  settings.StopBits = sbTwo;
  settings.FlowControl = fcXONXOFF;
  settings.Dtr = true;
  TComm comm;
  CommSetup(comm, 12, settings);
  CommApplySettings(comm);
  EXPECT_EQ(comm.CommPort, 12);
  EXPECT_EQ(comm.cId, kInvalidCommHandle);
  EXPECT_EQ(comm.DCB.BaudRate, 31250u);
  EXPECT_EQ(comm.DCB.ByteSize, 7);
  EXPECT_EQ(comm.DCB.Parity, 1);
  EXPECT_EQ(comm.DCB.StopBits, 2);
  EXPECT_EQ(comm.DCB.Flags, 0x83u | 0x300u | 0x10u);

  CommSetup(comm, 12, br115200);
  CommApplySettings(comm);
  EXPECT_EQ(comm.DCB.BaudRate, 115200u) << "a rate left from the configuration would win";
  EXPECT_EQ(comm.DCB.ByteSize, 8);
  EXPECT_EQ(comm.DCB.Flags, 0x83u);

  CommSetup(comm, 12, TPortSettings{});
  CommApplySettings(comm);
  EXPECT_EQ(comm.DCB.BaudRate, 256000u) << "the default line of every bridge";
  EXPECT_EQ(comm.DCB.Flags, 0x83u);
}

// ---- error texts --------------------------------------------------------

TEST(CommOpenErrorText, KnownCodesAndTheUnsignedFallback) {
  struct Row {
    std::uint32_t code;
    const char* text;
  };
  const Row rows[] = {
      {0xFFFFFFFFu, "Device identifier is invalid or unsupported"},
      {0xFFFFFFFEu, "Device is already open."},
      {0xFFFFFFFDu, "Device is not open."},
      {0xFFFFFFFCu, "Cannot allocate queues."},
      {0xFFFFFFFBu, "Default parameters are in error."},
      {0xFFFFFFF6u, "Hardware not available (locked by another device)."},
      {0xFFFFFFF5u, "Specified byte size is invalid."},
      {0xFFFFFFF4u, "Device baud rate is unsupported."},
      {0xFFFFFFFAu, "Open error 4294967290"},  // -6 has no row
      {0xFFFFFFF3u, "Open error 4294967283"},  // -13 neither
      {0, "Open error 0"},
      {5, "Open error 5"},
      {0x80000000u, "Open error 2147483648"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CommOpenErrorText(row.code), row.text) << "code " << row.code;
  }
}

TEST(CommErrorText, LooksUpTheLowWordOfTheLastError) {
  struct Row {
    std::uint32_t lastError;
    const char* text;
  };
  const Row rows[] = {
      {0x0001, "Receive Queue overflow "},
      {0x0002, "Receive Overrun Error "},
      {0x0004, "Receive Parity Error "},
      {0x0008, "Receive Framing error "},
      {0x0010, "Break Detected "},
      {0x0100, "TX Queue is full "},
      {0x0200, "LPTx Timeout "},
      {0x0400, "LPTx I/O Error "},
      {0x0800, "LPTx Device not selected "},
      {0x1000, "LPTx Out-Of-Paper "},
      {0x8000, "Requested mode unsupported "},
      {0x0003, "General error 3"},  // two bits: no row of its own
      {0x0000, "General error 0"},
      {31, "General error 31"},
      {1167, "General error 1167"},
      {0xFFFF, "General error 65535"},
      {0x00010008, "Receive Framing error "},  // only the low 16 bits count
      {0x80000000u, "General error 0"},
  };
  TComm comm;
  for (const Row& row : rows) {
    platform::SetLastError(row.lastError);
    EXPECT_EQ(CommErrorText(&comm), row.text) << "last error " << row.lastError;
  }
}

// ---- operations on pseudo-terminals --------------------------------------

class SCommTest : public testing::Test {
 protected:
  static constexpr int kCom = 2;

  void TearDown() override {
    for (auto& comm : fRecords) CommClose(comm.get());
  }

  // A record set up as its owner would: port, settings, closed.
  PTComm Record(int com, TDataBits dataBits = dbEight) {
    fRecords.push_back(std::make_unique<TComm>());
    PTComm comm = fRecords.back().get();
    comm->CommPort = com;
    comm->BaudRate = br256000;
    comm->ParityBits = pbNone;
    comm->DataBits = dataBits;
    comm->StopBits = sbOne;
    comm->FlowControl = fcNone;
    comm->cId = kInvalidCommHandle;
    return comm;
  }

  // Waits until the record reports at least count bytes waiting.
  static std::int32_t WaitForInQueue(PTComm comm, std::int32_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::int32_t waiting = CommInQueue(comm);
    while (waiting < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      waiting = CommInQueue(comm);
    }
    return waiting;
  }

  testsupport::TempDir fDir;
  testsupport::ScopedEnvVar fDevices{"COMBRIDGE_DEVICES", fDir.path()};
  testsupport::PtyDevice fPty{fDir.path(), kCom};
  std::vector<std::unique_ptr<TComm>> fRecords;
};

TEST_F(SCommTest, OpenCloseAndReopen) {
  PTComm comm = Record(kCom);
  CommSetError(*comm, "left from before");
  ASSERT_TRUE(CommOpen(comm));
  EXPECT_NE(comm->cId, kInvalidCommHandle);
  EXPECT_EQ(CommGetError(*comm), "");
  EXPECT_EQ(comm->DCB.Flags, 0x83u);
  EXPECT_EQ(comm->DCB.BaudRate, 256000u);

  // Opening an open record closes it first and opens the port again.
  ASSERT_TRUE(CommOpen(comm));
  EXPECT_NE(comm->cId, kInvalidCommHandle);
  const std::uint8_t byte = 0x5A;
  CommWrite(comm, &byte, 1);
  EXPECT_EQ(fPty.ReadExactly(1, 5s), std::vector<std::uint8_t>{0x5A});

  CommClose(comm);
  EXPECT_EQ(comm->cId, kInvalidCommHandle);
  EXPECT_TRUE(fPty.WaitUntilClosed(5s));
  CommClose(comm);
  EXPECT_EQ(comm->cId, kInvalidCommHandle);
  EXPECT_EQ(CommGetError(*comm), "");
}

// A pseudo-terminal keeps an exclusive flag after the last close for as long
// as its master is open, and only root may open it then. A flag that another
// program left behind is gone once the port has been opened and closed.
TEST_F(SCommTest, ClosedPortOpensAgainForAnotherUser) {
  if (!testsupport::CanActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(fPty.slavePath().c_str(), 0666), 0);
  {
    const int other = ::open(fPty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::ioctl(other, TIOCEXCL), 0);
    ::close(other);
  }
  ASSERT_EQ(testsupport::OpenAsUnprivilegedUser(fPty.slavePath()), EBUSY) << "the flag left behind";

  PTComm comm = Record(kCom);
  ASSERT_TRUE(CommOpen(comm));
  CommClose(comm);
  ASSERT_TRUE(fPty.WaitUntilClosed(5s));
  const int error = testsupport::OpenAsUnprivilegedUser(fPty.slavePath());
  EXPECT_EQ(error, 0) << "open as another user failed with errno " << error;
}

TEST_F(SCommTest, FailedOpenKeepsTheLastErrorForTheCaller) {
  struct Row {
    const char* name;
    int com;
    std::uint32_t lastError;
  };
  PTComm holder = Record(kCom);
  ASSERT_TRUE(CommOpen(holder));
  const Row rows[] = {
      {"port held by another record", kCom, platform::kErrorAccessDenied},
      {"no such port", 9, platform::kErrorFileNotFound},
      {"number 0", 0, platform::kErrorFileNotFound},
      {"number above 255", 256, platform::kErrorFileNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PTComm comm = Record(row.com);
    EXPECT_FALSE(CommOpen(comm));
    EXPECT_EQ(platform::GetLastError(), row.lastError);
    EXPECT_EQ(comm->cId, kInvalidCommHandle);
    EXPECT_EQ(CommGetError(*comm), kOpenFailed);
  }
  // The refused opener disturbed nothing.
  const std::uint8_t byte = 0xA5;
  CommWrite(holder, &byte, 1);
  EXPECT_EQ(fPty.ReadExactly(1, 5s), std::vector<std::uint8_t>{0xA5});
}

TEST_F(SCommTest, DevicePathIsComAndTheNumberInDecimal) {
  for (int com : {7, 42, 200}) {
    SCOPED_TRACE("COM" + std::to_string(com));
    testsupport::PtyDevice device(fDir.path(), com);
    PTComm comm = Record(com);
    ASSERT_TRUE(CommOpen(comm));
    ASSERT_TRUE(device.Write({static_cast<std::uint8_t>(com)}));
    ASSERT_EQ(WaitForInQueue(comm, 1), 1);
    std::uint8_t got = 0;
    EXPECT_EQ(CommRead(comm, &got, 1), 1);
    EXPECT_EQ(got, com);
    CommClose(comm);
  }
}

TEST_F(SCommTest, AllByteValuesPassBothWays) {
  PTComm comm = Record(kCom);
  ASSERT_TRUE(CommOpen(comm));
  CommSetError(*comm, "earlier failure");  // transfers that succeed leave it
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);

  CommWrite(comm, all.data(), static_cast<std::uint16_t>(all.size()));
  EXPECT_EQ(fPty.ReadExactly(all.size(), 5s), all);

  ASSERT_TRUE(fPty.Write(all));
  ASSERT_EQ(WaitForInQueue(comm, 256), 256);
  std::vector<std::uint8_t> got(256);
  EXPECT_EQ(CommRead(comm, got.data(), 256), 256);
  EXPECT_EQ(got, all);
  EXPECT_EQ(CommInQueue(comm), 0);
  EXPECT_EQ(CommGetError(*comm), "earlier failure");
}

TEST_F(SCommTest, ReadAnswersWhatItReadWhenAskedForMore) {
  PTComm comm = Record(kCom);
  ASSERT_TRUE(CommOpen(comm));
  ASSERT_TRUE(fPty.Write({1, 2, 3}));
  ASSERT_EQ(WaitForInQueue(comm, 3), 3);
  std::uint8_t buffer[10] = {};
  EXPECT_EQ(CommRead(comm, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(CommRead(comm, buffer, sizeof buffer), 0) << "nothing waits now";
  EXPECT_EQ(CommGetError(*comm), "");
}

TEST_F(SCommTest, UnpluggedDeviceLeavesErrorTexts) {
  PTComm comm = Record(kCom);
  ASSERT_TRUE(CommOpen(comm));
  fPty.Unplug();

  std::uint8_t buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(CommRead(comm, buffer, sizeof buffer), 0);
  EXPECT_EQ(CommGetError(*comm), "General error 1167");
  EXPECT_EQ(CommInQueue(comm), 0);

  CommWrite(comm, buffer, sizeof buffer);
  EXPECT_EQ(CommGetError(*comm), "General error 31");

  CommClose(comm);
  EXPECT_EQ(comm->cId, kInvalidCommHandle);
}

TEST_F(SCommTest, ClosedRecordMovesNothing) {
  PTComm comm = Record(kCom);
  EXPECT_EQ(CommInQueue(comm), 0);

  ASSERT_TRUE(fPty.Write({1, 2, 3}));
  std::uint8_t buffer[4] = {7, 7, 7, 7};
  EXPECT_EQ(CommRead(comm, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), (std::vector<std::uint8_t>{7, 7, 7, 7}));
  EXPECT_EQ(CommGetError(*comm), "");

  // The write goes to the invalid handle, which refuses it.
  CommWrite(comm, buffer, sizeof buffer);
  EXPECT_EQ(CommGetError(*comm), "General error 6");
  EXPECT_TRUE(fPty.ReadExactly(1, 50ms).empty());
}

TEST_F(SCommTest, RefusedSettingsHoldThePortUntilClosed) {
  PTComm comm = Record(kCom, dbFour);
  EXPECT_FALSE(CommOpen(comm));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  EXPECT_EQ(CommGetError(*comm), "");
  EXPECT_NE(comm->cId, kInvalidCommHandle);
  EXPECT_EQ(comm->DCB.ByteSize, 4) << "the DCB holds the refused settings";
  EXPECT_EQ(comm->Refused.Key, "data_bits");
  EXPECT_EQ(comm->Refused.Asked, "4");
  EXPECT_EQ(comm->Refused.InForce, "8");

  PTComm other = Record(kCom);
  EXPECT_FALSE(CommOpen(other));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);

  CommClose(comm);
  EXPECT_EQ(comm->cId, kInvalidCommHandle);
  EXPECT_TRUE(CommOpen(other));
}

// A pseudo-terminal forces eight data bits and no parity, and Linux cannot
// make one and a half stop bits with eight data bits at all. Each refusal
// is named, the port stays held until closed, and the line that was in
// force before the open is back on the device.
TEST_F(SCommTest, RefusedSettingsAreNamedAndThePreviousLineIsBack) {
  struct Row {
    const char* name;
    TPortSettings settings;
    const char* key;
    const char* asked;
    const char* inForce;
  };
  const auto line = [](TDataBits dataBits, TParityBits parity, TStopBits stopBits) {
    TPortSettings settings;
    settings.BaudRate = 115200;
    settings.DataBits = dataBits;
    settings.ParityBits = parity;
    settings.StopBits = stopBits;
    return settings;
  };
  const Row rows[] = {
      {"7 data bits", line(dbSeven, pbNone, sbOne), "data_bits", "7", "8"},
      {"even parity", line(dbEight, pbEven, sbOne), "parity", "even", "none"},
      {"space parity", line(dbEight, pbSpace, sbOne), "parity", "space", "none"},
      {"1.5 stop bits with 8 data bits", line(dbEight, pbNone, sbOnePointFive), "stop_bits", "1.5", "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // What the last user of the device left: 4800 8N1.
    ASSERT_EQ(platform::posix::ApplyLineSettings(fPty.master(), Line(4800)), 0);
    PTComm comm = Record(kCom);
    CommSetup(*comm, kCom, row.settings);
    platform::SetLastError(0);
    EXPECT_FALSE(CommOpen(comm));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    EXPECT_EQ(comm->Refused.Key, row.key);
    EXPECT_EQ(comm->Refused.Asked, row.asked);
    EXPECT_EQ(comm->Refused.InForce, row.inForce);
    EXPECT_NE(comm->cId, kInvalidCommHandle) << "held until closed";
    platform::DeviceControlBlock now;
    ASSERT_EQ(platform::posix::ReadLineSettings(fPty.master(), now), 0);
    EXPECT_EQ(now.BaudRate, 4800u) << "the refused line stayed on the device";
    CommClose(comm);
    // The next row opens the port again at once: the close has let it go.
    ASSERT_TRUE(fPty.WaitUntilClosed(0ms));
  }
}

// A pseudo-terminal takes any rate exactly: the port opens, and nothing
// reads as rounded or refused.
TEST_F(SCommTest, AnyRateOpensAndIsTheRateSet) {
  for (const std::uint32_t rate : {9600u, 250000u, 31250u, 3000000u}) {
    SCOPED_TRACE(rate);
    TPortSettings settings;
    settings.BaudRate = rate;
    settings.StopBits = sbTwo;
    PTComm comm = Record(kCom);
    CommSetup(*comm, kCom, settings);
    ASSERT_TRUE(CommOpen(comm));
    EXPECT_EQ(comm->RateSet, rate);
    EXPECT_EQ(comm->DCB.BaudRate, rate);
    EXPECT_EQ(comm->Refused.Key, "");
    platform::DeviceControlBlock now;
    ASSERT_EQ(platform::posix::ReadLineSettings(fPty.master(), now), 0);
    EXPECT_EQ(now.BaudRate, rate);
    EXPECT_EQ(now.StopBits, 2);
    CommClose(comm);
  }
}

// A client changes the line of an open port: a change the device takes is
// in force at once; a refused one is named, leaves the line as it was and
// the port open and working.
TEST_F(SCommTest, ChangeSettingsOfAnOpenPort) {
  PTComm comm = Record(kCom);
  comm->Rate = 9600;
  ASSERT_TRUE(CommOpen(comm));

  comm->Rate = 115200;
  comm->FlowControl = fcRTSCTS;
  ASSERT_TRUE(CommChangeSettings(comm));
  EXPECT_EQ(comm->RateSet, 115200u);
  platform::DeviceControlBlock now;
  ASSERT_EQ(platform::posix::ReadLineSettings(fPty.master(), now), 0);
  EXPECT_EQ(now.BaudRate, 115200u);
  EXPECT_EQ(FlowName(now.Flags), "rtscts");

  comm->Rate = 57600;
  comm->ParityBits = pbOdd;
  platform::SetLastError(0);
  EXPECT_FALSE(CommChangeSettings(comm));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  EXPECT_EQ(comm->Refused.Key, "parity");
  EXPECT_EQ(comm->Refused.Asked, "odd");
  EXPECT_EQ(comm->Refused.InForce, "none");
  platform::DeviceControlBlock inForce;
  ASSERT_TRUE(CommReadLine(comm, inForce));
  EXPECT_EQ(inForce.BaudRate, 115200u) << "the line before the refused change";
  EXPECT_EQ(FlowName(inForce.Flags), "rtscts");

  const std::uint8_t byte = 0x3C;
  CommWrite(comm, &byte, 1);
  EXPECT_EQ(fPty.ReadExactly(1, 5s), std::vector<std::uint8_t>{0x3C});

  CommClose(comm);
  EXPECT_FALSE(CommChangeSettings(comm));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
}

// A pseudo-terminal has no modem lines to read: DTR and RTS read as the
// record asks, break and purge work, the modem status fails.
TEST_F(SCommTest, LinesBreakAndPurgeOnAPseudoTerminal) {
  struct Row {
    bool dtr;
    bool rts;
    std::uint32_t control;  // the DTR and RTS fields of the flags word read back
  };
  const Row rows[] = {{false, false, 0x0000}, {true, false, 0x0010}, {false, true, 0x1000}, {true, true, 0x1010}};
  PTComm comm = Record(kCom);
  for (const Row& row : rows) {
    SCOPED_TRACE("DTR " + std::to_string(row.dtr) + " RTS " + std::to_string(row.rts));
    comm->Dtr = row.dtr;
    comm->Rts = row.rts;
    ASSERT_TRUE(CommOpen(comm));
    platform::DeviceControlBlock inForce;
    ASSERT_TRUE(CommReadLine(comm, inForce));
    EXPECT_EQ(inForce.Flags & 0x3030u, row.control);
  }
  std::uint32_t status = 99;
  EXPECT_FALSE(CommModemStatus(comm, status));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidFunction);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(CommSetBreak(comm, true));
  EXPECT_TRUE(CommSetBreak(comm, false));

  ASSERT_TRUE(fPty.Write({1, 2, 3}));
  ASSERT_EQ(WaitForInQueue(comm, 3), 3);
  ASSERT_TRUE(CommPurge(comm, true, false));
  EXPECT_EQ(CommInQueue(comm), 0);
  ASSERT_TRUE(fPty.Write({4}));
  ASSERT_EQ(WaitForInQueue(comm, 1), 1);
  std::uint8_t got = 0;
  EXPECT_EQ(CommRead(comm, &got, 1), 1);
  EXPECT_EQ(got, 4) << "what came after the purge";

  CommClose(comm);
  EXPECT_FALSE(CommPurge(comm, true, true));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
}

TEST_F(SCommTest, FailedCloseKeepsTheHandle) {
  PTComm comm = Record(kCom);
  const std::uint32_t notOpen = 900000;  // far above any descriptor of this process
  comm->cId = notOpen;
  CommClose(comm);
  EXPECT_EQ(CommGetError(*comm), "can't close the comm !!");
  EXPECT_EQ(comm->cId, notOpen);
  comm->cId = kInvalidCommHandle;
}

// The bridge reads on its own thread while its connection thread writes.
TEST_F(SCommTest, ReadAndWriteOnTwoThreads) {
  PTComm comm = Record(kCom);
  ASSERT_TRUE(CommOpen(comm));
  constexpr std::size_t kSize = 20000;
  std::vector<std::uint8_t> toDevice(kSize);
  std::vector<std::uint8_t> fromDevice(kSize);
  for (std::size_t i = 0; i < kSize; ++i) {
    toDevice[i] = static_cast<std::uint8_t>(i * 7);
    fromDevice[i] = static_cast<std::uint8_t>(i * 13);
  }

  std::vector<std::uint8_t> received;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::thread reader([&] {
    std::uint8_t chunk[1024];
    while (received.size() < kSize && std::chrono::steady_clock::now() < deadline) {
      const std::int32_t waiting = CommInQueue(comm);
      if (waiting <= 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      const auto ask = static_cast<std::uint16_t>(waiting < 1024 ? waiting : 1024);
      const std::uint16_t got = CommRead(comm, chunk, ask);
      received.insert(received.end(), chunk, chunk + got);
    }
  });
  std::thread writer([&] {
    for (std::size_t at = 0; at < kSize; at += 1000) CommWrite(comm, toDevice.data() + at, 1000);
  });

  // The device answers while it takes what is written to it.
  std::vector<std::uint8_t> seen;
  std::size_t sent = 0;
  while ((seen.size() < kSize || sent < kSize) && std::chrono::steady_clock::now() < deadline) {
    if (sent < kSize) {
      ASSERT_TRUE(fPty.Write(std::vector<std::uint8_t>(fromDevice.data() + sent, fromDevice.data() + sent + 500)));
      sent += 500;
    }
    const std::vector<std::uint8_t> got = fPty.ReadExactly(kSize - seen.size(), 1ms);
    seen.insert(seen.end(), got.begin(), got.end());
  }
  writer.join();
  reader.join();
  EXPECT_EQ(seen, toDevice);
  EXPECT_EQ(received, fromDevice);
  EXPECT_EQ(CommGetError(*comm), "");
}

// Both threads may record a failure at the same moment.
TEST_F(SCommTest, FailuresOnTwoThreadsAfterUnplug) {
  PTComm comm = Record(kCom);
  ASSERT_TRUE(CommOpen(comm));
  fPty.Unplug();
  std::uint8_t readBuffer[4];
  const std::uint8_t writeBuffer[4] = {1, 2, 3, 4};
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) CommRead(comm, readBuffer, sizeof readBuffer);
  });
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) CommWrite(comm, writeBuffer, sizeof writeBuffer);
  });
  reader.join();
  writer.join();
  const std::string error = CommGetError(*comm);
  EXPECT_TRUE(error == "General error 1167" || error == "General error 31") << error;
}

}  // namespace
