#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// The COM ports among COM1 to COM128 that can be opened now, ascending. A port
// that another opener holds is logged "Serial port n in use" and left out.
// Only the numbers the platform names are tried (platform/PortCandidates.h).
// A port whose probe does not answer in time (TProbeLimits) is left out.
std::vector<std::int32_t> ListComPorts();

// What one probe of a COM number found.
enum TProbeResult : std::uint8_t { prOpenable, prInUse, prAbsent };
using TPortProbe = std::function<TProbeResult(std::int32_t)>;

// How long the probes of one list may take. A driver may take seconds to
// answer an open (an outgoing Bluetooth port looks for its peer first), and
// a list must answer well within a controller's patience: each probe gets
// `each`, while the list has time left of `whole`, and `least` after that.
struct TProbeLimits {
  std::chrono::milliseconds each{1500};
  std::chrono::milliseconds whole{6000};
  std::chrono::milliseconds least{100};
};

// ListComPorts over `candidates` with `probe`. Each probe runs on a thread
// of its own; one that does not answer in time counts as a port that cannot
// be opened, its thread finishes (and closes what it opened) on its own, and
// until then later lists pass that number by without probing it again.
std::vector<std::int32_t> ListComPorts(const std::vector<std::int32_t>& candidates, const TPortProbe& probe,
                                       const TProbeLimits& limits);
