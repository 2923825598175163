#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line of combridge-vdev:
//   combridge-vdev [--dir DIR] DEVICE...
// where DEVICE is echo:N, pair:N:M or gen:N[:MS] (N, M: COM numbers 1 to
// platform::kHighestComNumber; MS: the generator's period in milliseconds,
// default 1000).
namespace vdev {

enum class Behaviour { Echo, Pair, Gen };

struct DeviceSpec {
  Behaviour behaviour = Behaviour::Echo;
  int com = 0;
  int peer = 0;         // pair: the other end
  int periodMs = 1000;  // gen
};

struct VdevArguments {
  enum class Kind { Run, Help, Usage } kind = Kind::Usage;
  std::optional<std::string> dir;  // absent: a fresh temporary directory
  std::vector<DeviceSpec> devices;
  std::string error;  // Usage: what was wrong, one line
};

inline constexpr int kDefaultPeriodMs = 1000;
inline constexpr long kLongestPeriodMs = 3600000;

// `arguments` is argv[1] onwards. Every COM number may appear once only,
// counting both ends of a pair.
VdevArguments ParseVdevArguments(const std::vector<std::string>& arguments);

}  // namespace vdev
