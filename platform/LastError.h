#pragma once

#include <cstdint>

namespace platform {

// The calling thread's last-error code of the serial layer. The codes are the
// system-neutral ones below, so that callers read the same value on every
// operating system: the Linux backend files each errno under one of them
// itself, and on Windows SetLastError takes the system's own codes as well
// and files each under the one that means the same (an unknown one as
// kErrorGenFailure).
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;  // not a serial device
inline constexpr std::uint32_t kErrorFileNotFound = 2;     // no such port
inline constexpr std::uint32_t kErrorAccessDenied = 5;     // port held by another opener, or no permission
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorGenFailure = 31;        // I/O error on the device
inline constexpr std::uint32_t kErrorInvalidParameter = 87;  // settings the device cannot produce
inline constexpr std::uint32_t kErrorOperationAborted = 995;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;  // device gone while open

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

}  // namespace platform
