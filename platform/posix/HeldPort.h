#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// Whether a serial device is already in use, decided without opening it. On
// Linux a second open of a tty succeeds, raises DTR on some drivers, and the
// settings belong to the tty rather than to the descriptor: a probe that
// opened a port in use would pulse the other program's DTR and silently
// reconfigure its line. So the evidence is gathered from what Linux shows
// of other users: the kernel console list, the descriptors of every process
// and UUCP lock files.
//
// Where that evidence lives; tests point these at files of their own.
struct HeldPortSources {
  std::string consoles = "/proc/consoles";
  std::string proc = "/proc";
  std::vector<std::string> lockDirs = {"/var/lock", "/run/lock"};
};

// The device numbers in the text of /proc/consoles: the last field of each
// line, "major:minor". Lines without one are skipped.
std::vector<dev_t> ParseConsoleDevices(std::string_view text);

// The process a UUCP lock file names: ASCII decimal with blanks around it, or
// a binary int in the machine's byte order (4 bytes). Empty when it names
// none; a pid of 0 or below counts as none, since kill() would signal a
// whole process group.
std::optional<pid_t> ParseLockFilePid(std::string_view content);

bool IsKernelConsole(dev_t device, const std::string& consolesPath);

// Any process, this one included (a bridge of ours may hold the port), with
// a descriptor on the device node's device.
bool IsOpenByAnyProcess(const struct stat& node, const std::string& procPath);

// A lock file LCK..<deviceName> in one of lockDirs whose process is alive
// (kill(pid, 0) succeeds or is refused with EPERM).
bool HasLiveLockFile(const std::string& deviceName, const std::vector<std::string>& lockDirs);

// node is the stat() of the device node, deviceName the file name of the
// device it resolves to ("ttyUSB0").
bool IsPortHeld(const struct stat& node, const std::string& deviceName, const HeldPortSources& sources = {});

}  // namespace platform::posix
