#include "platform/ConsoleStream.h"

#include "platform/win32/Windows.h"

namespace platform {

namespace {

// GetFileType's answer when the handle is of no known kind; the console
// reports it as this error code.
constexpr int kUnknownFileTypeError = 105;

// The run-time library's own code for a full disk, which the console's
// messages know too.
constexpr int kRunTimeDiskFull = 101;

HANDLE ToHandle(ConsoleHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

int OpenConsole(ConsoleHandle requested, ConsoleHandle& usable, bool& isCharacterDevice) {
  HANDLE handle = ToHandle(requested);
  if (requested == kStandardOutput) {
    handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  }
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN) return kUnknownFileTypeError;
  usable = reinterpret_cast<ConsoleHandle>(handle);
  isCharacterDevice = type == FILE_TYPE_CHAR;
  return 0;
}

int WriteToConsole(ConsoleHandle handle, const char* data, std::size_t size) {
  // WriteFile passes the bytes as they are: the C library's stream would
  // turn the CR LF line end into CR CR LF.
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(ToHandle(handle), data, chunk, &written, nullptr)) return static_cast<int>(::GetLastError());
    if (written == 0) return ERROR_WRITE_FAULT;  // would otherwise spin
    data += written;
    size -= written;
  }
  return 0;
}

std::string ToConsoleCodePage(std::string_view text) {
  // By way of UTF-16, into the ANSI code page (GetACP), with that page's own
  // default character for what it lacks.
  const std::wstring wide = win32::Utf8ToWide(text);
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, converted.data(), length, nullptr, nullptr);
  return converted;
}

void IgnoreBrokenPipe() {
  // Nothing to do: Windows has no signal for a reader that has gone; the
  // write fails with ERROR_NO_DATA (232) or ERROR_BROKEN_PIPE instead.
}

ConsoleErrorKind ClassifyConsoleError(int code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return ConsoleErrorKind::AccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case kRunTimeDiskFull:
      return ConsoleErrorKind::DiskFull;
    default:
      return ConsoleErrorKind::Other;
  }
}

}  // namespace platform
