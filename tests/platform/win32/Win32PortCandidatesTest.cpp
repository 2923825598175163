// Which COM numbers a port list tries on Windows, under Wine: Wine lists
// none of the ports of its devices folder, so a port is registered here by
// hand under SERIALCOMM, as a driver registers the ports it has.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/DeviceMap.h"
#include "platform/PortCandidates.h"
#include "platform/win32/Windows.h"

namespace {

// One value under SERIALCOMM for the life of the object.
class RegisteredPort {
 public:
  RegisteredPort(const std::wstring& device, const std::wstring& port) : fDevice(device) {
    fCreated = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                 REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &fKey, nullptr) == ERROR_SUCCESS &&
               ::RegSetValueExW(fKey, device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                                static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~RegisteredPort() {
    if (fKey == nullptr) return;
    ::RegDeleteValueW(fKey, fDevice.c_str());
    ::RegCloseKey(fKey);
  }
  RegisteredPort(const RegisteredPort&) = delete;
  RegisteredPort& operator=(const RegisteredPort&) = delete;
  bool Created() const { return fCreated; }

 private:
  std::wstring fDevice;
  HKEY fKey = nullptr;
  bool fCreated = false;
};

std::vector<int> Every(int last) {
  std::vector<int> numbers(static_cast<std::size_t>(last));
  std::iota(numbers.begin(), numbers.end(), 1);
  return numbers;
}

class Win32PortCandidatesTest : public testing::Test {
 protected:
  void TearDown() override { platform::InstallDeviceMap({}); }
};

// The premise of the other cases: this Wine lists no port of its own, and
// a system that lists none is tried in full.
TEST_F(Win32PortCandidatesTest, SystemThatListsNoPortIsTriedInFull) {
  ASSERT_EQ(platform::ComNumbersToProbe(128), Every(128)) << "this system lists ports of its own";
}

// Once the system lists ports, only they are opened, and a number the
// configuration gives a device of its own; the bound still holds.
TEST_F(Win32PortCandidatesTest, OnlyListedAndConfiguredPortsAreTried) {
  RegisteredPort seven(L"\\Device\\CombridgeTest7", L"COM7");
  RegisteredPort high(L"\\Device\\CombridgeTest200", L"COM200");
  ASSERT_TRUE(seven.Created() && high.Created());
  EXPECT_EQ(platform::ComNumbersToProbe(128), std::vector<int>{7});

  platform::DeviceMap map;
  map.devices[3] = "\\\\.\\COM12";
  platform::InstallDeviceMap(map);
  EXPECT_EQ(platform::ComNumbersToProbe(128), (std::vector<int>{3, 7}));
}

}  // namespace
