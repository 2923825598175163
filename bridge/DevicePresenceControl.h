#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bridge/DeviceReturn.h"
#include "platform/SerialDevice.h"
#include "telnet/SerialControl.h"

// The COM port option's view of a device that may go away and come back:
// everything passes to the device's own control, but the modem lines tell
// the client whether the device is there. While it is away every line is
// down (no carrier, no DSR); once it is back the device's own lines count
// again, and a device without modem lines (a pseudo-terminal), which
// otherwise reports none, shows DSR and CD up, so that the client also
// sees it return.
//
// Threads: as the control it wraps; ModemLines on the bridge's worker.
class TDevicePresenceControl : public telnet::SerialControl {
 public:
  TDevicePresenceControl(telnet::SerialControl& device, const TDeviceReturn& presence)
      : fDevice(device), fPresence(presence), fDeparturesBefore(presence.Departures()) {}

  telnet::LineState ReadLine() override { return fDevice.ReadLine(); }
  telnet::LineState WriteLine(const telnet::LineState& wanted) override { return fDevice.WriteLine(wanted); }
  telnet::ControlState ReadControl() override { return fDevice.ReadControl(); }
  telnet::ControlState WriteControl(const telnet::ControlState& wanted) override {
    return fDevice.WriteControl(wanted);
  }
  void Purge(bool fromDevice, bool toDevice) override { fDevice.Purge(fromDevice, toDevice); }
  void WriteData(const std::vector<std::uint8_t>& data) override { fDevice.WriteData(data); }
  std::uint8_t LineEvents() override { return fDevice.LineEvents(); }
  std::uint8_t ModemChanges() override { return fDevice.ModemChanges(); }

  std::optional<std::uint8_t> ModemLines() override {
    if (fPresence.Gone()) return std::uint8_t{0};
    const std::optional<std::uint8_t> lines = fDevice.ModemLines();
    if (lines || fPresence.Departures() == fDeparturesBefore) return lines;
    return static_cast<std::uint8_t>(platform::kModemDsr | platform::kModemCarrier);
  }

 private:
  telnet::SerialControl& fDevice;
  const TDeviceReturn& fPresence;
  // The device's departures when the client came: more since then mean
  // the client has seen it go.
  const std::uint32_t fDeparturesBefore;
};
