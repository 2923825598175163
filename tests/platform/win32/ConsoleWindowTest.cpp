// The console window as the console log sees it, under Wine in `make
// test-windows`: text goes to a window as characters (whatever the window's
// code page), while a file, a pipe or the NUL device is no window and keeps
// the ANSI code page.
#include <gtest/gtest.h>

#include <string>

#include "platform/ConsoleStream.h"
#include "platform/win32/Windows.h"

namespace {

platform::ConsoleHandle AsConsoleHandle(HANDLE handle) { return reinterpret_cast<platform::ConsoleHandle>(handle); }

// NUL is a character device like a console, but no window: the writer writes
// it every call's text at once, as bytes.
TEST(Win32ConsoleWindowTest, NulDeviceIsACharacterDeviceButNoWindow) {
  const platform::win32::UniqueHandle nul(
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(nul.valid());
  platform::ConsoleHandle usable = 0;
  bool isCharacterDevice = false;
  ASSERT_EQ(platform::OpenConsole(AsConsoleHandle(nul.get()), usable, isCharacterDevice), 0);
  EXPECT_TRUE(isCharacterDevice);
  EXPECT_FALSE(platform::IsConsoleWindow(usable));
}

// A screen buffer of a console of the test's own: the characters written are
// those the buffer holds, accented ones included, where bytes in the ANSI
// code page would show as the window's OEM characters.
TEST(Win32ConsoleWindowTest, WindowShowsTheCharactersThemselves) {
  if (!::AllocConsole() && ::GetLastError() != ERROR_ACCESS_DENIED) {
    GTEST_SKIP() << "no console can be made here (error " << ::GetLastError() << ")";
  }
  const platform::win32::UniqueHandle screen(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                           OPEN_EXISTING, 0, nullptr));
  if (!screen.valid()) GTEST_SKIP() << "no screen buffer here (error " << ::GetLastError() << ")";
  ASSERT_TRUE(::SetConsoleCursorPosition(screen.get(), COORD{0, 0}));
  const platform::ConsoleHandle handle = AsConsoleHandle(screen.get());
  ASSERT_TRUE(platform::IsConsoleWindow(handle));

  const std::string text = "Chiusura COM \xC3\xA8 \xE2\x82\xAC";  // U+00E8, U+20AC
  ASSERT_EQ(platform::WriteToConsoleWindow(handle, text.data(), text.size()), 0);
  const std::wstring expected = L"Chiusura COM \u00E8 \u20AC";
  std::wstring shown(expected.size(), L'\0');
  DWORD read = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(screen.get(), shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &read));
  shown.resize(read);
  EXPECT_TRUE(shown == expected) << "the window holds other characters";
}

}  // namespace
