#include "tools/vdev/DeviceLoop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/vdev/PlugCommand.h"
#include "tools/vdev/SettingsWatch.h"

namespace vdev {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kRecheckHungUp{50};
constexpr int kWriteStallMs = 200;

// An unplugged device (no master) has nobody listening either.
bool Listened(int master) {
  if (master < 0) return false;
  pollfd state{master, POLLIN, 0};
  ::poll(&state, 1, 0);
  return (state.revents & POLLHUP) == 0;
}

// Writes all it can; what a stalled or departed reader would not take
// within a moment is dropped, like bytes on a line nobody reads.
void WriteToSlave(int master, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(master, data, size);
    if (put > 0) {
      data += put;
      size -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      pollfd writable{master, POLLOUT, 0};
      if (::poll(&writable, 1, kWriteStallMs) > 0 && (writable.revents & POLLOUT) != 0) continue;
    }
    return;
  }
}

// Carries out one command line and says what it did.
void CarryOut(std::string_view line, const std::vector<PlayedPort>& ports, std::ostream& out) {
  const PlugCommand command = ParsePlugCommand(line);
  if (command.kind == PlugCommand::Kind::None) return;
  if (command.kind == PlugCommand::Kind::Bad) {
    out << "# " << command.error << "\n" << std::flush;
    return;
  }
  const std::string name = "# COM" + std::to_string(command.com) + ": ";
  const auto played =
      std::find_if(ports.begin(), ports.end(), [&](const PlayedPort& p) { return p.com == command.com; });
  if (played == ports.end()) {
    out << name << "no such device\n" << std::flush;
    return;
  }
  VirtualPort& port = *played->port;
  if (command.kind == PlugCommand::Kind::Unplug) {
    if (port.Plugged()) {
      port.Unplug();
      played->link->Remove();
    }
    out << name << "unplugged\n" << std::flush;
    return;
  }
  if (!port.Plugged()) {
    port.PlugIn();
    played->link->Relink(port.SlavePath());
  }
  out << name << "plugged in (" << port.SlavePath() << ")\n" << std::flush;
}

// Takes what waits on the commands stream and carries out its complete
// lines; answers false once the stream has ended.
bool ReadCommands(int fd, std::string& pending, const std::vector<PlayedPort>& ports, std::ostream& out) {
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  pending.append(buffer, static_cast<std::size_t>(got));
  for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
    CarryOut(std::string_view(pending).substr(0, end), ports, out);
    pending.erase(0, end + 1);
  }
  // A line that never ends is no command.
  if (pending.size() > sizeof buffer) pending.clear();
  return true;
}

struct Generator {
  Clock::time_point next;
  std::uint64_t count = 0;
};

}  // namespace

std::string GeneratorLine(int com, std::uint64_t count) {
  return "COM" + std::to_string(com) + " line " + std::to_string(count) + "\r\n";
}

void RunDevices(const std::vector<PlayedPort>& ports, const tools::StopSignal& stop, std::ostream& settingsOut,
                int commands) {
  std::string pendingCommand;
  SettingsWatch settings(settingsOut);
  std::vector<Generator> generators(ports.size());
  const auto start = Clock::now();
  for (std::size_t i = 0; i < ports.size(); ++i) generators[i].next = start + ports[i].period;

  std::vector<bool> listened(ports.size());
  std::vector<pollfd> polled;
  std::vector<std::size_t> owner;
  while (!stop.Raised()) {
    // The stop signal and the commands first; ports.size() owns them.
    polled.assign(1, pollfd{stop.Fd(), POLLIN, 0});
    polled.push_back(pollfd{commands, POLLIN, 0});
    owner.assign(2, ports.size());
    auto wake = Clock::now() + kRecheckHungUp;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      listened[i] = Listened(ports[i].port->Master());
      if (listened[i]) {
        // Every pass, and a pass comes at least every 50 ms.
        settings.Look(ports[i].com, ports[i].port->Master());
        polled.push_back(pollfd{ports[i].port->Master(), POLLIN, 0});
        owner.push_back(i);
      }
      if (ports[i].behaviour == Behaviour::Gen) wake = std::min(wake, generators[i].next);
    }
    const auto wait = std::chrono::duration_cast<milliseconds>(wake - Clock::now()).count();
    if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait, 0))) < 0 && errno != EINTR) {
      return;
    }

    for (std::size_t k = 2; k < polled.size(); ++k) {
      if ((polled[k].revents & POLLIN) == 0) continue;
      const PlayedPort& from = ports[owner[k]];
      char buffer[4096];
      const ssize_t got = ::read(from.port->Master(), buffer, sizeof buffer);
      // EIO: the slave was closed between the poll and the read.
      if (got <= 0) continue;
      const auto size = static_cast<std::size_t>(got);
      if (from.behaviour == Behaviour::Echo) {
        WriteToSlave(from.port->Master(), buffer, size);
      } else if (from.behaviour == Behaviour::Pair) {
        const PlayedPort& to = ports[static_cast<std::size_t>(from.peerIndex)];
        if (Listened(to.port->Master())) WriteToSlave(to.port->Master(), buffer, size);
      }
    }

    // After the ports' reads, which a replaced master must not meet.
    if ((polled[1].revents & (POLLIN | POLLHUP)) != 0 &&
        !ReadCommands(commands, pendingCommand, ports, settingsOut)) {
      commands = -1;
    }

    const auto now = Clock::now();
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (ports[i].behaviour != Behaviour::Gen || now < generators[i].next) continue;
      // A late tick is not made up for; the period then restarts from now.
      generators[i].next += ports[i].period;
      if (generators[i].next <= now) generators[i].next = now + ports[i].period;
      // Asked again right now: a line written after the last reader left
      // stays in the slave's queue for whoever opens it next.
      if (!Listened(ports[i].port->Master())) continue;
      const std::string line = GeneratorLine(ports[i].com, ++generators[i].count);
      WriteToSlave(ports[i].port->Master(), line.data(), line.size());
    }
  }
}

}  // namespace vdev
