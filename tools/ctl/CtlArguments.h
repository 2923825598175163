#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The command line of combridge-ctl, read into a request without touching
// the network, so that bad input is refused before anything is sent.
namespace ctl {

enum class CtlCommand { List, Open, Close, Alive, Stop };

struct CtlRequest {
  std::string host = "localhost";
  std::uint16_t port = 3099;
  CtlCommand command = CtlCommand::List;
  int com = 0;                // open and close: 1 to 255
  bool json = false;          // list
  double waitSeconds = 0;     // open: 0 means do not wait for the bridge port
  double everySeconds = 0;    // alive: 0 means send once
};

struct CtlArguments {
  enum class Kind { Run, Help, Usage } kind = Kind::Usage;
  CtlRequest request;
  std::string error;  // Usage: what was wrong, one line
};

// The longest --every that still keeps the server alive: it ends after more
// than 90 s without a control message.
inline constexpr double kLongestAlivePeriod = 90;
inline constexpr double kLongestWait = 3600;

// `arguments` is argv[1] onwards. Options may come before or after the
// command; "--name value" and "--name=value" are both accepted.
CtlArguments ParseCtlArguments(const std::vector<std::string>& arguments);

// The TCP port of the bridge for COM `com`: the control port plus the COM
// number, modulo 65536, as the server computes it.
std::uint16_t BridgePort(std::uint16_t controlPort, int com);

}  // namespace ctl
