#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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
// Threads: everything but ModemLines and LineEvents runs on the connection's
// thread, which alone owns the remembered wishes below; ModemLines and
// LineEvents run on the bridge's worker and touch nothing of this object but
// the handle.
class TSerialLineControl : public telnet::SerialControl {
 public:
  // writeData hands the client's data to the device as the bridge does.
  TSerialLineControl(platform::SerialHandle handle, std::function<void(const std::vector<std::uint8_t>&)> writeData)
      : fHandle(handle), fWriteData(std::move(writeData)) {}

  telnet::LineState ReadLine() override;
  telnet::LineState WriteLine(const telnet::LineState& wanted) override;
  telnet::ControlState ReadControl() override;
  telnet::ControlState WriteControl(const telnet::ControlState& wanted) override;
  void Purge(bool fromDevice, bool toDevice) override;
  void WriteData(const std::vector<std::uint8_t>& data) override { fWriteData(data); }
  std::optional<std::uint8_t> ModemLines() override;
  std::uint8_t LineEvents() override;

  // Puts the line back as it was configured (dcb) and ends a break the
  // client left on, so the next client starts from the same state.
  void Restore(const platform::DeviceControlBlock& dcb);

 private:
  platform::DeviceControlBlock Current();

  const platform::SerialHandle fHandle;
  const std::function<void(const std::vector<std::uint8_t>&)> fWriteData;
  // A device without modem lines (a pseudo-terminal) cannot report DTR and
  // RTS, nor can any device report a break: the option then answers with
  // the state last asked for. Connection thread only.
  bool fBreakOn = false;
  bool fDtr = false;
  bool fRts = false;
};
