#include "platform/PortCandidates.h"

#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "platform/DeviceMap.h"
#include "platform/win32/Windows.h"

namespace platform {

namespace {

// The port names that serial drivers enter under SERIALCOMM, one value per
// port present, open or not.
void AddRegisteredPorts(std::vector<std::string>& names) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  DWORD longestName = 0;
  DWORD longestData = 0;
  if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                         &longestData, nullptr, nullptr) == ERROR_SUCCESS) {
    std::vector<wchar_t> name(longestName + 1);
    std::vector<wchar_t> data(longestData / sizeof(wchar_t) + 1);
    for (DWORD index = 0;; ++index) {
      DWORD nameLength = static_cast<DWORD>(name.size());
      DWORD dataSize = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
      DWORD type = 0;
      const LONG result = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &dataSize);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result != ERROR_SUCCESS || type != REG_SZ) continue;
      // The data need not end with a NUL.
      const std::wstring_view port(data.data(), dataSize / sizeof(wchar_t));
      names.push_back(win32::WideToUtf8(port.substr(0, port.find(L'\0'))));
    }
  }
  ::RegCloseKey(key);
}

// Every DOS device name; the COM ports are among them.
void AddDosDevices(std::vector<std::string>& names) {
  std::vector<wchar_t> all(16384);
  DWORD length = 0;
  while ((length = ::QueryDosDeviceW(nullptr, all.data(), static_cast<DWORD>(all.size()))) == 0 &&
         ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && all.size() < (1u << 24)) {
    all.resize(all.size() * 2);
  }
  for (std::size_t at = 0; at < length && all[at] != L'\0';) {
    const std::wstring_view name(&all[at]);
    names.push_back(win32::WideToUtf8(name));
    at += name.size() + 1;
  }
}

std::vector<int> ConfiguredNumbers(int last) {
  std::vector<int> numbers;
  for (int n = 1; n <= last; ++n) {
    if (ConfiguredDevice(n) != nullptr) numbers.push_back(n);
  }
  return numbers;
}

}  // namespace

std::vector<int> ComNumbersToProbe(int last) {
  std::vector<std::string> names;
  AddRegisteredPorts(names);
  AddDosDevices(names);
  if (ComNumbersOfNames(names, {}, std::numeric_limits<int>::max()).empty()) {
    std::vector<int> every(static_cast<std::size_t>(last > 0 ? last : 0));
    std::iota(every.begin(), every.end(), 1);
    return every;
  }
  return ComNumbersOfNames(names, ConfiguredNumbers(last), last);
}

}  // namespace platform
