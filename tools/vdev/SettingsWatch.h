#pragma once

#include <map>
#include <ostream>

#include "tools/vdev/LineSettings.h"

namespace vdev {

// Prints a device's settings line whenever they differ from the line last
// printed for it. The first line comes when the device is first looked at,
// which the loop does only while someone has the slave open: the settings
// the opener chose are the first thing a user sees, and nothing is printed
// for a device nobody has opened. Reopening with the same settings prints
// nothing. Each line is flushed at once (readers sit behind a pipe).
// Used by the device loop's thread only.
class SettingsWatch {
 public:
  explicit SettingsWatch(std::ostream& out) : fOut(out) {}

  void Look(int com, int master);

 private:
  std::ostream& fOut;
  std::map<int, LineSettings> fLastPrinted;  // by COM number
};

}  // namespace vdev
