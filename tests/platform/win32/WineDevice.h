#pragma once

// COM n under Wine played by tests/platform/win32/pty_echo_device.py: a
// pseudo-terminal that a Unix helper links into the prefix as COM n (Wine
// runs a Unix program that a Windows program starts). The helper ends by
// itself once the port has been opened and closed again (Wine gives no
// handle of a Unix process to wait for). Below it, what the tests do with
// a port on such a device.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/win32/Windows.h"
#include "serial/PortSettings.h"
#include "serial/SComm.h"
#include "tests/support/WaitUntil.h"

namespace wine_device {

enum class Behaviour {
  kEcho,                         // sends back every byte it is sent
  kStall,                        // reads nothing: its buffers fill and writes to it are held
  kEchoWithEqualFlowCharacters,  // echoes; start and stop characters both 0
};

class WineDevice {
 public:
  WineDevice(int com, Behaviour behaviour) {
    char prefix[1024] = {};
    const DWORD size = ::GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    if (size == 0 || size >= sizeof prefix) return;
    const std::string file = __FILE__;
    const std::string directory = file.substr(0, file.find_last_of("/\\"));
    std::string command = "/usr/bin/python3 " + directory + "/pty_echo_device.py " + std::string(prefix) + " " +
                          std::to_string(com) + Argument(behaviour);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    fStarted = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &process) != FALSE;
    if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
    if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  }
  bool Started() const { return fStarted; }

 private:
  static const char* Argument(Behaviour behaviour) {
    switch (behaviour) {
      case Behaviour::kStall:
        return " stall";
      case Behaviour::kEchoWithEqualFlowCharacters:
        return " samechars";
      case Behaviour::kEcho:
        break;
    }
    return "";
  }

  bool fStarted = false;
};

// Opens the record once the helper has linked its device.
inline bool OpenWhenLinked(TComm& comm) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (CommOpen(&comm)) return true;
    if (platform::GetLastError() != platform::kErrorFileNotFound) return false;
    ::Sleep(10);
  }
  return false;
}

// The line every test port opens with unless the test asks for more.
inline TPortSettings At115200() {
  TPortSettings settings;
  settings.BaudRate = 115200;
  return settings;
}

// Sets the record up for COM n and opens it once the helper has linked it.
inline bool OpenOn(int com, TComm& comm, const TPortSettings& settings = At115200()) {
  CommSetup(comm, com, settings);
  return OpenWhenLinked(comm);
}

// Waits up to 5 s until `count` bytes wait in the driver; answers how many
// do.
inline std::int32_t WaitForInQueue(TComm& comm, std::int32_t count) {
  std::int32_t waiting = 0;
  testsupport::WaitUntil([&] { return (waiting = CommInQueue(&comm)) >= count; });
  return waiting;
}

// Sends bytes to an echoing device and takes their echo (empty when it
// does not come whole): the port still carries data.
inline std::vector<std::uint8_t> Echo(TComm& comm, const std::vector<std::uint8_t>& bytes) {
  CommWrite(&comm, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  std::vector<std::uint8_t> got(bytes.size());
  if (WaitForInQueue(comm, static_cast<std::int32_t>(bytes.size())) < static_cast<std::int32_t>(bytes.size())) {
    return {};
  }
  got.resize(CommRead(&comm, got.data(), static_cast<std::uint16_t>(got.size())));
  return got;
}

}  // namespace wine_device
