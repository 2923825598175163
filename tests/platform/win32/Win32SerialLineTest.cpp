// The line settings, break, purge and modem status of the win32 backend on a
// real device under Wine: a pseudo-terminal that echoes what it is sent
// (WineDevice.h). Through the serial unit, as the bridge uses them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/SerialDevice.h"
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

TEST(Win32SerialLineTest, SettingsAreReadBackAndRefusalsNamed) {
  constexpr int kCom = 201;
  WineDevice device(kCom, Behaviour::kEcho);
  ASSERT_TRUE(device.Started());
  TComm comm;
  ASSERT_TRUE(OpenOn(kCom, comm));
  EXPECT_EQ(comm.RateSet, 115200u);
  EXPECT_EQ(comm.Refused.Key, "");

  comm.Rate = 9600;
  ASSERT_TRUE(CommChangeSettings(&comm));
  TCommDcb inForce;
  ASSERT_TRUE(CommReadLine(&comm, inForce));
  EXPECT_EQ(inForce.BaudRate, 9600u);

  // The frames a pseudo-terminal cannot hold: each refusal is named, and the
  // line before it is back.
  struct Row {
    const char* name;
    TDataBits dataBits;
    TParityBits parity;
    TStopBits stopBits;
    const char* key;
    const char* asked;
  };
  const Row rows[] = {
      {"7 data bits", dbSeven, pbNone, sbOne, "data_bits", "7"},
      {"even parity", dbEight, pbEven, sbOne, "parity", "even"},
      {"1.5 stop bits with 8 data bits", dbEight, pbNone, sbOnePointFive, "stop_bits", "1.5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    comm.Rate = 57600;
    comm.DataBits = row.dataBits;
    comm.ParityBits = row.parity;
    comm.StopBits = row.stopBits;
    EXPECT_FALSE(CommChangeSettings(&comm));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    EXPECT_EQ(comm.Refused.Key, row.key);
    EXPECT_EQ(comm.Refused.Asked, row.asked);
    ASSERT_TRUE(CommReadLine(&comm, inForce));
    EXPECT_EQ(inForce.BaudRate, 9600u);
    EXPECT_EQ(inForce.ByteSize, 8);
    EXPECT_EQ(inForce.Parity, 0);
    EXPECT_EQ(inForce.StopBits, 0);
  }

  // Flow control and two stop bits a pseudo-terminal holds.
  comm.DataBits = dbEight;
  comm.ParityBits = pbNone;
  comm.StopBits = sbTwo;
  for (const TFlowControl flow : {fcRTSCTS, fcXONXOFF, fcNone}) {
    SCOPED_TRACE(flow);
    comm.FlowControl = flow;
    EXPECT_TRUE(CommChangeSettings(&comm)) << comm.Refused.Key << " " << comm.Refused.InForce;
  }

  // A rate the driver does not set as asked is taken and told: RateSet is
  // what the device reports.
  comm.Rate = 256000;
  ASSERT_TRUE(CommChangeSettings(&comm));
  ASSERT_TRUE(CommReadLine(&comm, inForce));
  EXPECT_NE(comm.RateSet, 0u);
  EXPECT_EQ(comm.RateSet, inForce.BaudRate);

  EXPECT_EQ(Echo(comm, {0x00, 0xFF, 0x7E}), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7E}));
  CommClose(&comm);
}

TEST(Win32SerialLineTest, ModemStatusBreakAndPurge) {
  constexpr int kCom = 202;
  WineDevice device(kCom, Behaviour::kEcho);
  ASSERT_TRUE(device.Started());
  TComm comm;
  TPortSettings settings = At115200();
  settings.Dtr = true;
  ASSERT_TRUE(OpenOn(kCom, comm, settings));

  // A pseudo-terminal has no modem lines: DTR and RTS read as asked.
  std::uint32_t status = 99;
  EXPECT_FALSE(CommModemStatus(&comm, status));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidFunction);
  TCommDcb inForce;
  ASSERT_TRUE(CommReadLine(&comm, inForce));
  EXPECT_EQ(inForce.Flags & 0x3030u, 0x0010u);

  EXPECT_TRUE(CommSetBreak(&comm, true));
  EXPECT_TRUE(CommSetBreak(&comm, false));

  // The echo of three bytes waits; an input purge drops it, and what comes
  // afterwards passes.
  const std::uint8_t three[] = {1, 2, 3};
  CommWrite(&comm, three, sizeof three);
  ASSERT_EQ(WaitForInQueue(comm, 3), 3);
  ASSERT_TRUE(CommPurge(&comm, true, false));
  EXPECT_EQ(CommInQueue(&comm), 0);
  EXPECT_TRUE(CommPurge(&comm, true, true));
  EXPECT_EQ(Echo(comm, {0x42}), (std::vector<std::uint8_t>{0x42}));
  CommClose(&comm);
}

}  // namespace
