#pragma once

// <windows.h> as every file of this backend includes it: without the rarely
// used parts, without the min and max macros, with the wide (W) functions.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <string_view>
#include <utility>

namespace platform::win32 {

// Owns one kernel handle and closes it when it goes; move-only. Both null
// and INVALID_HANDLE_VALUE count as none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : fHandle(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : fHandle(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return fHandle; }
  bool valid() const { return fHandle != nullptr && fHandle != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(fHandle, nullptr); }
  void reset(HANDLE handle = nullptr) {
    const HANDLE old = std::exchange(fHandle, handle);
    if (old != nullptr && old != INVALID_HANDLE_VALUE) ::CloseHandle(old);
  }

 private:
  HANDLE fHandle = nullptr;
};

// Conversions between the program's UTF-8 and the system's UTF-16.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace platform::win32
