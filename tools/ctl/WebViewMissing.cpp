// The Windows build of combridge-ctl: Debian has no CivetWeb for MinGW, so
// there is no client for the web view.
#include <iostream>

#include "tools/ctl/WebView.h"

namespace ctl {

namespace {

int NotInThisBuild() {
  std::cerr << "combridge-ctl: status and monitor are not in this build\n";
  return 1;
}

}  // namespace

int RunStatus(const CtlRequest&) { return NotInThisBuild(); }

int RunMonitor(const CtlRequest&, const tools::StopSignal&) { return NotInThisBuild(); }

}  // namespace ctl
