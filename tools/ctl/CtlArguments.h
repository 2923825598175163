#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/ctl/CtlCommandLine.h"
#include "tools/ctl/WebAddress.h"

// The command line of combridge-ctl, read into a request without touching
// the network, so that bad input is refused before anything is sent.
namespace ctl {

enum class CtlCommand { List, Open, Close, Alive, Stop, Status, Monitor };

struct CtlRequest {
  std::string host = "localhost";
  std::uint16_t port = 3099;
  CtlCommand command = CtlCommand::List;
  int com = 0;              // open, close and monitor: 1 to platform::kHighestComNumber
  bool json = false;        // list and status
  double waitSeconds = 0;   // open: 0 means do not wait for the bridge port
  double everySeconds = 0;  // alive: 0 means send once
  // status and monitor: the web view's address and token file when the
  // command line gives them (else WebSettings.h finds them).
  std::optional<WebAddress> web;
  std::optional<std::string> tokenFile;
};

struct CtlArguments {
  enum class Kind { Run, Help, Usage } kind = Kind::Usage;
  CtlRequest request;
  std::string error;  // Usage: what was wrong, one line
};

// What a line that was read asks for: help, a usage error (the reading's
// own, else the first of: no or unknown command, a missing, extra or bad COM
// number, an option given to a command it does not belong to: the control
// port's options to status and monitor, the web view's to the others), or
// the request to run.
CtlArguments CheckCtlCommandLine(const CtlCommandLine& line);

// `arguments` is argv[1] onwards: ReadCtlCommandLine, then
// CheckCtlCommandLine.
CtlArguments ParseCtlArguments(const std::vector<std::string>& arguments);

// The TCP port of the bridge for COM `com`: the control port plus the COM
// number, modulo 65536, as the server computes it.
std::uint16_t BridgePort(std::uint16_t controlPort, int com);

}  // namespace ctl
