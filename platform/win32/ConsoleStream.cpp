#include "platform/ConsoleStream.h"

#include <atomic>

#include "platform/win32/Windows.h"

namespace platform {

namespace {

// GetFileType's answer when the handle is of no known kind; the console
// reports it as this error code.
constexpr int kUnknownFileTypeError = 105;

// The run-time library's own code for a full disk, which the console's
// messages know too.
constexpr int kRunTimeDiskFull = 101;

constexpr DWORD kConsoleWindowPiece = 8192;

// The input mode before PrepareConsoleWindow changed it, for the end of the
// process; written once by the open of the standard channel, read by the end.
std::atomic<DWORD> gInputModeBefore{0};
std::atomic<bool> gInputModeChanged{false};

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

bool IsConsoleWindow(ConsoleHandle handle) {
  // Only a console's screen buffer has a console mode; a file, a pipe or the
  // NUL device (also FILE_TYPE_CHAR) has none.
  DWORD mode = 0;
  return ::GetConsoleMode(ToHandle(handle), &mode) != 0;
}

namespace {

int WriteWide(HANDLE handle, const wchar_t* text, std::size_t left) {
  while (left > 0) {
    // Older consoles refuse one large write; pieces of 8 Ki characters, never
    // ending between the two halves of a surrogate pair.
    DWORD chunk = left > kConsoleWindowPiece ? kConsoleWindowPiece : static_cast<DWORD>(left);
    if (chunk < left && IS_HIGH_SURROGATE(text[chunk - 1])) --chunk;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, text, chunk, &written, nullptr)) return static_cast<int>(::GetLastError());
    if (written == 0) return ERROR_WRITE_FAULT;  // would otherwise spin
    text += written;
    left -= written;
  }
  return 0;
}

}  // namespace

int WriteToConsoleWindow(ConsoleHandle handle, const char* data, std::size_t size) {
  // As characters, not bytes: the window shows them whatever its code page
  // (its OEM page by default, which differs from the ANSI page that files and
  // pipes get). The writer hands over whole calls, so no character is split.
  const std::wstring wide = win32::Utf8ToWide(std::string_view(data, size));
  // A console that draws its window onto a terminal (a pseudo-console, Wine)
  // leaves out a line's trailing blanks unless they end a write: each line
  // end is a write of its own, so that a dump line keeps its last blank.
  std::size_t from = 0;
  for (std::size_t end = wide.find(L"\r\n"); end != std::wstring::npos; end = wide.find(L"\r\n", from)) {
    if (const int error = WriteWide(ToHandle(handle), wide.data() + from, end - from)) return error;
    if (const int error = WriteWide(ToHandle(handle), L"\r\n", 2)) return error;
    from = end + 2;
  }
  return WriteWide(ToHandle(handle), wide.data() + from, wide.size() - from);
}

void PrepareConsoleWindow() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || input == nullptr || !::GetConsoleMode(input, &mode)) return;
  // ENABLE_EXTENDED_FLAGS makes the console take the QuickEdit bit as given;
  // without it the bit would be left as it was.
  if (!::SetConsoleMode(input, (mode | ENABLE_EXTENDED_FLAGS) & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE)))
    return;
  gInputModeBefore.store(mode);
  gInputModeChanged.store(true);
}

void RestoreConsoleWindow() {
  if (!gInputModeChanged.exchange(false)) return;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  // The console may be shared with the shell that started the program: it
  // gets its selection back. ENABLE_EXTENDED_FLAGS again, so that the
  // QuickEdit bit is taken as it was.
  ::SetConsoleMode(input, gInputModeBefore.load() | ENABLE_EXTENDED_FLAGS);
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
