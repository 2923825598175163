#include "bridge/DeviceReturn.h"

#include "platform/LastError.h"
#include "serial/ConsoleLog.h"

bool MeansDeviceGone(std::uint32_t error) {
  switch (error) {
    case platform::kErrorDeviceNotConnected:
    case platform::kErrorGenFailure:
    case platform::kErrorAccessDenied:
    case platform::kErrorInvalidHandle:
    case platform::kErrorOperationAborted:
      return true;
    default:
      return false;
  }
}

bool TDeviceReturn::Pass(TComm& com, std::int32_t& waiting) {
  waiting = 0;
  if (Gone() && !LookAgain(com)) return false;
  std::uint32_t queued = 0;
  if (platform::SerialInQueue(com.cId, queued)) {
    waiting = queued > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(queued);
    return true;
  }
  // Any other failure reads as nothing waiting, as it always has.
  if (!MeansDeviceGone(platform::GetLastError())) return true;
  Leave(com);
  return false;
}

void TDeviceReturn::NoteLine(const platform::DeviceControlBlock& line) {
  std::lock_guard<std::mutex> guard(fLineLock);
  fLine = line;
}

bool TDeviceReturn::Dropped(std::size_t count, std::uint32_t error) {
  if (count == 0 || (!Gone() && !MeansDeviceGone(error))) return false;
  LogLine("Device gone: " + std::to_string(count) + " bytes from the client dropped");
  return true;
}

// The client's writes see the flag before the handle fails them, so that
// what they drop from now on is told as dropped.
void TDeviceReturn::Leave(TComm& com) {
  fGone.store(true);
  fDepartures.fetch_add(1);
  static_cast<void>(CommRelease(&com));
  fNextLook = std::chrono::steady_clock::now();
  LogLine("Device gone: " + Name());
}

// The name is resolved again on every look (a link may point elsewhere
// now); nothing is told while the device stays away. A name that leads
// nowhere costs a look at the path only, so it is looked at again on the
// next pass; a device that is there but cannot be opened (its node's
// permissions not set yet, another opener) costs a scan of the system's
// open files, and waits kLookAgain.
bool TDeviceReturn::LookAgain(TComm& com) {
  const auto now = std::chrono::steady_clock::now();
  if (now < fNextLook) return false;
  if (!CommReopen(&com, Line())) {
    const bool nowhere = platform::GetLastError() == platform::kErrorFileNotFound;
    fNextLook = nowhere ? now : now + kLookAgain;
    return false;
  }
  fGone.store(false);
  LogLine("Device back: " + Name());
  const TRefusedSetting& refused = com.Refused;
  if (!refused.Key.empty()) {
    LogLine("Setting refused: " + refused.Key + " " + refused.Asked + " (in force: " + refused.InForce + ")");
  }
  return true;
}

platform::DeviceControlBlock TDeviceReturn::Line() {
  std::lock_guard<std::mutex> guard(fLineLock);
  return fLine;
}

std::string TDeviceReturn::Name() const {
  return "COM" + std::to_string(fComPort) + " (" + platform::ComDevicePath(fComPort) + ")";
}
