// The serial layer's error codes on Windows: the system's codes are filed
// under the ones callers compare with on every system.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/LastError.h"
#include "platform/win32/Windows.h"

namespace {

TEST(Win32LastErrorTest, SystemCodesAreFiledUnderTheNeutralOnes) {
  struct Row {
    DWORD system;
    std::uint32_t neutral;
  };
  const Row rows[] = {
      {ERROR_SUCCESS, platform::kErrorSuccess},
      {ERROR_INVALID_FUNCTION, platform::kErrorInvalidFunction},
      {ERROR_NOT_SUPPORTED, platform::kErrorInvalidFunction},
      {ERROR_FILE_NOT_FOUND, platform::kErrorFileNotFound},
      {ERROR_PATH_NOT_FOUND, platform::kErrorFileNotFound},
      {ERROR_ACCESS_DENIED, platform::kErrorAccessDenied},
      {ERROR_SHARING_VIOLATION, platform::kErrorAccessDenied},
      {ERROR_BUSY, platform::kErrorAccessDenied},
      {ERROR_INVALID_HANDLE, platform::kErrorInvalidHandle},
      {ERROR_GEN_FAILURE, platform::kErrorGenFailure},
      {ERROR_WRITE_FAULT, platform::kErrorGenFailure},
      {ERROR_SEM_TIMEOUT, platform::kErrorGenFailure},
      {ERROR_INVALID_PARAMETER, platform::kErrorInvalidParameter},
      {ERROR_OPERATION_ABORTED, platform::kErrorOperationAborted},
      {ERROR_DEVICE_NOT_CONNECTED, platform::kErrorDeviceNotConnected},
      {ERROR_NOT_READY, platform::kErrorDeviceNotConnected},
      {ERROR_BAD_COMMAND, platform::kErrorDeviceNotConnected},
      {ERROR_DEVICE_REMOVED, platform::kErrorDeviceNotConnected},
  };
  for (const Row& row : rows) {
    platform::SetLastError(row.system);
    EXPECT_EQ(platform::GetLastError(), row.neutral) << "system code " << row.system;
    // Read and set again, as a caller that hands an error on does.
    platform::SetLastError(platform::GetLastError());
    EXPECT_EQ(platform::GetLastError(), row.neutral) << "system code " << row.system;
  }
}

}  // namespace
