#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/common/StopSignal.h"
#include "tools/vdev/VdevArguments.h"
#include "tools/vdev/VirtualPort.h"

namespace vdev {

// One virtual device as the loop plays it.
struct PlayedPort {
  int com = 0;
  Behaviour behaviour = Behaviour::Echo;
  int peerIndex = -1;  // pair: index of the other end in the loop's list
  std::chrono::milliseconds period{kDefaultPeriodMs};
  VirtualPort* port = nullptr;
  PortLink* link = nullptr;  // its COM<n> link, which an unplug removes
};

// The line a generator sends as its `count`-th line (from 1).
std::string GeneratorLine(int com, std::uint64_t count);

// Plays the devices until the stop signal comes. A master that reports
// POLLHUP (or reads EIO) has nobody on its slave: the loop stops reading it,
// looks again every 50 ms, and resumes when someone opens the slave, any
// number of times. Generators write only while someone listens (a line that
// falls into the moment a port probe holds the device stays queued for the
// next opener: nothing but an opener can flush a slave's input); a pair
// drops what one end sends while nobody listens on the other, as a cable
// to a switched-off device would. While someone has a slave open, the loop
// writes its settings line to `settingsOut` whenever they change (see
// SettingsWatch).
//
// `commands`, when not -1, is read for the commands of PlugCommand.h, one a
// line; each is carried out between two passes and answered with a line on
// `settingsOut` ("# COM5: unplugged", "# COM5: plugged in (/dev/pts/7)").
// Its end only stops the reading.
void RunDevices(const std::vector<PlayedPort>& ports, const tools::StopSignal& stop, std::ostream& settingsOut,
                int commands = -1);

}  // namespace vdev
