#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ListenAddress.h"
#include "serial/PortSettings.h"
#include "shell/WebSetting.h"

// The keys of a [COMn] table, in the order the program prints them.
enum class PortKey : std::size_t {
  kDevice,
  kBaud,
  kDataBits,
  kParity,
  kStopBits,
  kFlow,
  kDtr,
  kRts,
  kProtocol,
  kTakeOver
};
inline constexpr std::size_t kPortKeyCount = 10;
inline constexpr std::array<std::string_view, kPortKeyCount> kPortKeyNames = {
    "device", "baud", "data_bits", "parity", "stop_bits", "flow", "dtr", "rts", "protocol", "takeover"};

// The highest rate a port may be given, in bits per second. Well above the
// fastest serial adapters in use (a few Mbit/s to some tens), so it limits
// only numbers no device could take.
inline constexpr std::uint32_t kHighestBaudRate = 50'000'000;

// A file larger than this is not a configuration file.
inline constexpr std::uintmax_t kLargestConfigFile = 1024 * 1024;

// One [COMn] table: what it sets, and on which line.
struct FilePort {
  int line = 0;                            // the line of the table's name
  TPortSettings settings;                  // the defaults where the table gives nothing
  std::string device;                      // empty: not given
  std::array<int, kPortKeyCount> lines{};  // each key's line; 0: not given
};

// The [web] table: what it sets, and on which line (0: not given).
struct FileWeb {
  int line = 0;  // the line of the table's name
  std::optional<std::vector<WebListenItem>> listen;
  int listenLine = 0;
  std::optional<std::string> tokenFile;
  int tokenFileLine = 0;
  std::optional<std::vector<std::string>> hosts;
  int hostsLine = 0;
};

// What a configuration file says, checked whole.
struct ConfigFile {
  std::optional<std::vector<std::string>> listen;  // as written
  std::vector<platform::ListenAddress> listenAddresses;
  int listenLine = 0;
  std::optional<std::string> devices;
  int devicesLine = 0;
  std::map<int, FilePort> ports;  // by COM number
  std::optional<FileWeb> web;
  // When not empty the file cannot be used, and this says why in one line:
  // "FILE:LINE: KEY: reason", or "FILE: reason" when the file cannot be read.
  std::string error;
};

// Reads and checks the TOML file at `path`. It must be a readable regular
// file of at most kLargestConfigFile bytes.
ConfigFile ReadConfigFile(const std::string& path);

// Checks text already read; `path` names it in an error.
ConfigFile ParseConfigText(std::string_view text, const std::string& path);
