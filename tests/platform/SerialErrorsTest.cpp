#include "platform/posix/SerialErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "platform/LastError.h"

namespace {

using platform::posix::SerialErrorFromErrno;
using platform::posix::SerialStage;

TEST(SerialErrorFromErrno, MapsEachErrnoForOpeningAndForAnOpenDevice) {
  struct Row {
    const char* name;
    int error;
    std::uint32_t opening;
    std::uint32_t open;
  };
  const Row rows[] = {
      {"success", 0, platform::kErrorSuccess, platform::kErrorSuccess},
      {"ENOENT", ENOENT, platform::kErrorFileNotFound, platform::kErrorFileNotFound},
      {"ENOTDIR", ENOTDIR, platform::kErrorFileNotFound, platform::kErrorFileNotFound},
      {"ENXIO", ENXIO, platform::kErrorFileNotFound, platform::kErrorDeviceNotConnected},
      {"ENODEV", ENODEV, platform::kErrorFileNotFound, platform::kErrorDeviceNotConnected},
      {"ENOTTY", ENOTTY, platform::kErrorInvalidFunction, platform::kErrorInvalidFunction},
      {"EACCES", EACCES, platform::kErrorAccessDenied, platform::kErrorAccessDenied},
      {"EPERM", EPERM, platform::kErrorAccessDenied, platform::kErrorAccessDenied},
      {"EBUSY", EBUSY, platform::kErrorAccessDenied, platform::kErrorAccessDenied},
      {"EWOULDBLOCK", EWOULDBLOCK, platform::kErrorAccessDenied, platform::kErrorGenFailure},
      {"EIO", EIO, platform::kErrorGenFailure, platform::kErrorGenFailure},
      {"EINVAL", EINVAL, platform::kErrorInvalidParameter, platform::kErrorInvalidParameter},
      {"EBADF", EBADF, platform::kErrorInvalidHandle, platform::kErrorInvalidHandle},
      {"ENOMEM", ENOMEM, platform::kErrorGenFailure, platform::kErrorGenFailure},
      {"EMFILE", EMFILE, platform::kErrorGenFailure, platform::kErrorGenFailure},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SerialErrorFromErrno(row.error, SerialStage::kOpening), row.opening);
    EXPECT_EQ(SerialErrorFromErrno(row.error, SerialStage::kOpen), row.open);
  }
}

}  // namespace
