// combridge-vdev: virtual serial devices on pseudo-terminals, linked as
// COM<n> for a combridge server to open.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ComNumber.h"
#include "tools/common/StopSignal.h"
#include "tools/vdev/DeviceLoop.h"
#include "tools/vdev/DevicesDir.h"
#include "tools/vdev/VdevArguments.h"
#include "tools/vdev/VirtualPort.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The help text names the highest COM number ("1 to 255").
static_assert(platform::kHighestComNumber == 255);
const char* const kHelpText = R"(NAME
    combridge-vdev - virtual serial devices for combridge

SYNOPSIS
    combridge-vdev [--dir DIR] DEVICE...

DESCRIPTION
    Makes one pseudo-terminal per COM number, links it as DIR/COM<n>, prints
    the line
        export COMBRIDGE_DEVICES=DIR
    for the shell that starts combridge, and plays the devices until
    interrupted (SIGINT or SIGTERM); then it removes its links. It never
    keeps a device open itself, and the server may open and close a device
    any number of times.

DEVICES
    echo:N       COM N sends back every byte it receives
    pair:N:M     COM N and COM M are wired to each other (a null-modem
                 cable); bytes sent while nobody has the other end open
                 are lost
    gen:N[:MS]   COM N sends the line "COM<N> line <count>" (CR LF) every
                 MS milliseconds (default 1000) while it is open; a line
                 that falls into the moment the server's port probe has it
                 open reaches the next opener
    N and M are COM numbers from 1 to 255, each used once.

LINE SETTINGS
    While someone has a device open, a line like
        # COM5: 115200 8N1
        # COM5: 9600 8N2 rtscts
    shows its settings: the rate, data bits, parity (N, O, E, M or S) and
    stop bits (1, 1.5 or 2), then " rtscts" or " xonxoff" when that flow
    control is on (" ixon" or " ixoff" when only one direction of XON/XOFF
    is). The first line comes when the device is first opened, another one
    whenever they change (looked at every 50 ms at most); reopening with the
    same settings prints nothing. A pseudo-terminal always keeps 8 data
    bits and no parity, whatever the opener asks for.

UNPLUG AND PLUG
    Standard input takes commands, one a line:
        unplug N     COM N is pulled out: its pseudo-terminal closes (the
                     server sees the device hang up) and its link goes
        plug N       COM N is plugged back in: a fresh pseudo-terminal,
                     linked again at the same path
    Each is answered with a line: # COM5: unplugged, or
    # COM5: plugged in (/dev/pts/7). Type them where combridge-vdev runs,
    or feed them through a pipe or FIFO. The end of standard input only
    ends the commands.

OPTIONS
    --dir DIR    put the links in DIR, which must exist and be writable
                 (default: a fresh directory under $TMPDIR or /tmp, removed
                 on exit)
    -h, --help   print this page

EXIT STATUS
    0  ended by SIGINT or SIGTERM, links removed
    1  failed: DIR unusable, COM<n> already in DIR, no pseudo-terminal;
       nothing is left behind
    2  bad command line

EXAMPLE
    combridge-vdev echo:5 gen:6:500 pair:7:8
)";

std::string ShellWord(const std::string& text) {
  if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,=") ==
      std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Describe(const vdev::DeviceSpec& device) {
  switch (device.behaviour) {
    case vdev::Behaviour::Echo:
      return "echo";
    case vdev::Behaviour::Pair:
      return "pair with COM" + std::to_string(device.peer);
    case vdev::Behaviour::Gen:
      return "gen every " + std::to_string(device.periodMs) + " ms";
  }
  return "";
}

int Run(const vdev::VdevArguments& arguments) {
  const tools::StopSignal stop;
  const vdev::DevicesDir dir(arguments.dir);

  // Every pseudo-terminal first, then the links: a failure on the way
  // unwinds what was made, so nothing half-made stays behind.
  struct Made {
    int com;
    std::string description;
    vdev::Behaviour behaviour;
    int periodMs;
    int peerCom;
    std::unique_ptr<vdev::VirtualPort> port;
  };
  std::vector<Made> made;
  for (const vdev::DeviceSpec& device : arguments.devices) {
    made.push_back({device.com, Describe(device), device.behaviour, device.periodMs, device.peer,
                    std::make_unique<vdev::VirtualPort>()});
    if (device.behaviour == vdev::Behaviour::Pair) {
      made.push_back({device.peer, "pair with COM" + std::to_string(device.com), device.behaviour, device.periodMs,
                      device.com, std::make_unique<vdev::VirtualPort>()});
    }
  }
  std::vector<std::unique_ptr<vdev::PortLink>> links;
  for (const Made& m : made) {
    try {
      links.push_back(std::make_unique<vdev::PortLink>(dir.Path(), m.com, m.port->SlavePath()));
    } catch (const std::system_error& error) {
      if (error.code() == std::errc::file_exists) {
        throw std::runtime_error("COM" + std::to_string(m.com) + " is already linked in " + dir.Path());
      }
      throw std::runtime_error("cannot make the link " + dir.Path() + "/COM" + std::to_string(m.com) + ": " +
                               error.code().message());
    }
  }

  std::vector<vdev::PlayedPort> played;
  for (std::size_t i = 0; i < made.size(); ++i) {
    const Made& m = made[i];
    vdev::PlayedPort port;
    port.com = m.com;
    port.behaviour = m.behaviour;
    port.period = std::chrono::milliseconds(m.periodMs);
    port.port = m.port.get();
    port.link = links[i].get();
    if (m.behaviour == vdev::Behaviour::Pair) {
      for (std::size_t k = 0; k < made.size(); ++k) {
        if (made[k].com == m.peerCom) port.peerIndex = static_cast<int>(k);
      }
    }
    played.push_back(port);
  }

  std::cout << "export COMBRIDGE_DEVICES=" << ShellWord(dir.Path()) << "\n";
  for (const Made& m : made) {
    std::cout << "# COM" << m.com << ": " << m.description << " (" << m.port->SlavePath() << ")\n";
  }
  std::cout << "# running until interrupted (Ctrl-C); the links go with it\n" << std::flush;
  vdev::RunDevices(played, stop, std::cout, STDIN_FILENO);
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of the settings lines that goes away must not end the devices
  // (and leave their links behind); the lines are then lost, nothing else.
  ::signal(SIGPIPE, SIG_IGN);
  // Started in the background of an interactive shell, a read of the
  // terminal would stop the devices; it fails instead, and the commands
  // are then no longer read.
  ::signal(SIGTTIN, SIG_IGN);
  const vdev::VdevArguments arguments = vdev::ParseVdevArguments(std::vector<std::string>(argv + 1, argv + argc));
  switch (arguments.kind) {
    case vdev::VdevArguments::Kind::Help:
      std::cout << kHelpText;
      return kDone;
    case vdev::VdevArguments::Kind::Usage:
      std::cerr << "combridge-vdev: " << arguments.error << "\n"
                << "Try 'combridge-vdev --help'.\n";
      return kUsage;
    case vdev::VdevArguments::Kind::Run:
      break;
  }
  try {
    return Run(arguments);
  } catch (const std::exception& error) {
    std::cerr << "combridge-vdev: " << error.what() << "\n";
    return kFailed;
  }
}
