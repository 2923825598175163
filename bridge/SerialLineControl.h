#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/DeviceWriter.h"
#include "platform/SerialDevice.h"
#include "telnet/SerialControl.h"

// The line and the control lines of a DeviceControlBlock in the values of
// the telnet COM port option, both ways. Members the option does not speak
// of are left as they are.
telnet::LineState LineOf(const platform::DeviceControlBlock& dcb);
void SetLine(platform::DeviceControlBlock& dcb, const telnet::LineState& line);
// Flow control and the DTR and RTS control modes; the break is not in the
// block.
telnet::ControlState ControlOf(const platform::DeviceControlBlock& dcb);
void SetControl(platform::DeviceControlBlock& dcb, const telnet::ControlState& control);

// The COM port option's view of one open serial port. The handle stays open
// for as long as the connection that uses this lives (the bridge closes its
// port only after its server has stopped).
//
// Order: the client's data goes to the device through its writer; a change
// of the line (rate, data size, parity, stop size), a break and the restore
// at the end first wait until that data has left the device (at most
// kDrainLimitMs, and the write stop ends the wait). Flow control, DTR and
// RTS are changed at once: such a change may be what frees a held line. A
// purge of the receive buffer holds the bridge's read lock, so nothing the
// bridge read before it reaches the client after its answer.
//
// Threads: everything but ModemLines, ModemChanges and LineEvents runs on
// the connection's thread, which alone owns the remembered wishes below;
// ModemLines also runs on the bridge's worker, as do ModemChanges (which
// alone owns the last counts) and LineEvents.
class TSerialLineControl : public telnet::SerialControl {
 public:
  // How long a change waits for the data before it to leave the device:
  // below the three seconds a client commonly waits for an answer.
  static constexpr unsigned kDrainLimitMs = 2000;
  // The modem state reported for a device without modem lines (a
  // pseudo-terminal, a three-wire adapter): CTS, DSR and CD on, RI off, as
  // for a peer that is there and ready for as long as the device is open.
  static constexpr std::uint8_t kNoModemLines = 0xB0;

  // dump shows the client's data on the console as it is queued; writer
  // carries it to the device; readLock is held by the bridge while it reads
  // the device and sends what it read.
  TSerialLineControl(platform::SerialHandle handle, TDeviceWriter& writer, std::mutex& readLock,
                     std::function<void(const std::vector<std::uint8_t>&)> dump)
      : fHandle(handle), fWriter(writer), fReadLock(readLock), fDump(std::move(dump)) {}

  telnet::LineState ReadLine() override;
  telnet::LineState WriteLine(const telnet::LineState& wanted) override;
  telnet::ControlState ReadControl() override;
  telnet::ControlState WriteControl(const telnet::ControlState& wanted) override;
  void Purge(bool fromDevice, bool toDevice) override;
  void WriteData(const std::vector<std::uint8_t>& data) override;
  std::optional<std::uint8_t> ModemLines() override;
  std::uint8_t ModemChanges() override;
  std::uint8_t LineEvents() override;

  // Lets the client's data go out (bounded), ends the writer, puts the line
  // back as it was configured (dcb) and ends a break the client left on, so
  // the next client starts from the same state.
  void Restore(const platform::DeviceControlBlock& dcb);

 private:
  platform::DeviceControlBlock Current();
  void SetControlLine(platform::ControlLine line, bool on, bool& wish);

  const platform::SerialHandle fHandle;
  TDeviceWriter& fWriter;
  std::mutex& fReadLock;
  const std::function<void(const std::vector<std::uint8_t>&)> fDump;
  // A device without modem lines (a pseudo-terminal) cannot report DTR and
  // RTS, nor can any device report a break: the option then answers with
  // the state last asked for. Connection thread only.
  bool fBreakOn = false;
  // The device's modem event counts at the last look; worker thread only.
  std::optional<platform::ModemEventCounts> fLastModemEvents;
  bool fDtr = false;
  bool fRts = false;
};
