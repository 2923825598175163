#pragma once

#include "tools/common/StopSignal.h"
#include "tools/ctl/CtlArguments.h"

// status and monitor: what the server's web view shows, asked over HTTP and
// a WebSocket. The Linux build has them (WebView.cpp, on CivetWeb's
// client); the Windows build has no CivetWeb and says so
// (WebViewMissing.cpp). Each answers the exit code: 0 done, 1 failed, 2 an
// unusable setting (COMBRIDGE_WEB, the configuration file, the token file).
namespace ctl {

int RunStatus(const CtlRequest& request);

// Shows the traffic until `stop` is raised (exit code 0) or the view ends
// the monitor (1).
int RunMonitor(const CtlRequest& request, const tools::StopSignal& stop);

}  // namespace ctl
