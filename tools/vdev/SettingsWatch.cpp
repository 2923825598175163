#include "tools/vdev/SettingsWatch.h"

#include "tools/vdev/SettingsProbe.h"

namespace vdev {

void SettingsWatch::Look(int com, int master) {
  const auto now = ReadLineSettings(master);
  if (!now) return;
  const auto last = fLastPrinted.find(com);
  if (last != fLastPrinted.end() && last->second == *now) return;
  fLastPrinted[com] = *now;
  fOut << SettingsLine(com, *now) << '\n' << std::flush;
}

}  // namespace vdev
