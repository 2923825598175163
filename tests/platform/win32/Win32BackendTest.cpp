// The win32 backend on its own, under Wine in `make test-windows`: what the
// end-to-end tests of combridge.exe do not reach directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/ConsoleStream.h"
#include "platform/InstanceGuard.h"
#include "platform/LastError.h"
#include "platform/SerialDevice.h"
#include "platform/SerialWait.h"
#include "platform/Socket.h"
#include "platform/win32/Windows.h"

namespace {

using namespace std::chrono_literals;

// The named object is the session's: the second acquisition, even from the
// same process, finds it.
TEST(Win32InstanceGuardTest, SecondAcquisitionFindsTheFirst) {
  const std::string name = "combridge-test-guard-" + std::to_string(::GetCurrentProcessId());
  EXPECT_EQ(platform::AcquireInstanceGuard(name), platform::InstanceGuardResult::OnlyInstance);
  EXPECT_EQ(platform::AcquireInstanceGuard(name), platform::InstanceGuardResult::AlreadyRunning);
}

struct Pipe {
  platform::win32::UniqueHandle read;
  platform::win32::UniqueHandle write;
  Pipe() {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    ::CreatePipe(&r, &w, nullptr, 1 << 16);
    read.reset(r);
    write.reset(w);
  }
  std::string ReadAll(std::size_t n) const {
    std::string text(n, '\0');
    DWORD got = 0;
    if (n > 0 && !::ReadFile(read.get(), text.data(), static_cast<DWORD>(n), &got, nullptr)) got = 0;
    text.resize(got);
    return text;
  }
};

// A pipe is no character device, and its bytes pass exactly: CR LF stays
// CR LF (the C library's stream would add a CR).
TEST(Win32ConsoleTest, PipeIsNotACharacterDeviceAndBytesPassExactly) {
  Pipe pipe;
  platform::ConsoleHandle usable = 0;
  bool isCharacterDevice = true;
  ASSERT_EQ(
      platform::OpenConsole(reinterpret_cast<platform::ConsoleHandle>(pipe.write.get()), usable, isCharacterDevice),
      0);
  EXPECT_FALSE(isCharacterDevice);
  const std::string text = "line\r\n\x1A\xFF";
  ASSERT_EQ(platform::WriteToConsole(usable, text.data(), text.size()), 0);
  EXPECT_EQ(pipe.ReadAll(text.size()), text);
}

// A handle of no known kind is refused with 105; a write to a pipe whose
// reader has gone fails with the system's code instead of ending the
// process.
TEST(Win32ConsoleTest, UnusableHandlesGiveErrorCodes) {
  platform::ConsoleHandle usable = 0;
  bool isCharacterDevice = false;
  EXPECT_EQ(platform::OpenConsole(0, usable, isCharacterDevice), 105);
  Pipe pipe;
  pipe.read.reset();
  EXPECT_NE(platform::WriteToConsole(reinterpret_cast<platform::ConsoleHandle>(pipe.write.get()), "x", 1), 0);
}

// ASCII is the same in every ANSI code page; a character the page lacks
// becomes its default character, one byte.
TEST(Win32ConsoleTest, TextGoesToTheAnsiCodePage) {
  EXPECT_EQ(platform::ToConsoleCodePage("Chiusura COM"), "Chiusura COM");
  const std::string snowman = platform::ToConsoleCodePage("a\xE2\x98\x83z");  // U+2603
  ASSERT_EQ(snowman.size(), 3u);
  EXPECT_EQ(snowman.front(), 'a');
  EXPECT_EQ(snowman.back(), 'z');
}

// COM n is "\\.\COM" followed by n; numbers outside 1..255 and ports that
// are not there fail as missing, with the system's code.
TEST(Win32SerialDeviceTest, PathsAndMissingPorts) {
  EXPECT_EQ(platform::ComDevicePath(5), "\\\\.\\COM5");
  EXPECT_EQ(platform::ComDevicePath(255), "\\\\.\\COM255");
  EXPECT_EQ(platform::ComDevicePath(0), "");
  for (const int com : {0, 256, 250}) {
    SCOPED_TRACE(com);
    EXPECT_EQ(platform::SerialOpen(com), platform::kInvalidSerialHandle);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
  }
  platform::DeviceControlBlock dcb;
  EXPECT_FALSE(platform::SerialGetState(0x1234, dcb));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
}

// Without a device the pause is a sleep that a Wake from another thread
// ends at once, and a Wake given beforehand ends the next one.
TEST(Win32SerialWaitTest, WakeEndsThePauseFromAnyThread) {
  platform::SerialWait wait;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(wait.Wait(platform::kInvalidSerialHandle, 50), platform::SerialWait::Outcome::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 45ms);

  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    wait.Wake();
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(wait.Wait(platform::kInvalidSerialHandle, 10000), platform::SerialWait::Outcome::kWoken);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  waker.join();

  wait.Wake();
  EXPECT_EQ(wait.Wait(platform::kInvalidSerialHandle, 10000), platform::SerialWait::Outcome::kWoken);
}

// A port is the listener's alone, a Wake ends a waiting Accept, a client
// comes through, and a Shutdown on another thread ends a blocked receive.
TEST(Win32SocketTest, ListenAcceptWakeAndShutdown) {
  platform::Listener listener;
  std::uint16_t port = 0;
  platform::Listener::ListenResult listening{platform::Listener::ListenStatus::kFailed, 0};
  for (port = 42000; port < 42100; ++port) {
    listening = listener.Listen(port, 15);
    if (listening.status == platform::Listener::ListenStatus::kListening) break;
  }
  ASSERT_EQ(listening.status, platform::Listener::ListenStatus::kListening);
  platform::Listener second;
  EXPECT_EQ(second.Listen(port, 15).status, platform::Listener::ListenStatus::kCannotBind);

  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    listener.Wake();
  });
  EXPECT_EQ(listener.Accept().status, platform::Listener::AcceptStatus::kWoken);
  waker.join();

  SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  platform::Listener::AcceptResult accepted{platform::Listener::AcceptStatus::kRetry, platform::Socket()};
  for (int i = 0; i < 10 && accepted.status != platform::Listener::AcceptStatus::kClient; ++i) {
    accepted = listener.Accept();
  }
  ASSERT_EQ(accepted.status, platform::Listener::AcceptStatus::kClient);
  EXPECT_TRUE(accepted.client.SetNoDelay());
  EXPECT_TRUE(accepted.client.SetKeepAlive({10, 5, 3}));
  ASSERT_EQ(::send(client, "ab", 2, 0), 2);
  std::uint8_t buffer[8];
  const platform::SocketIo got = accepted.client.Receive(buffer, sizeof buffer);
  EXPECT_EQ(got.status, platform::SocketIo::kDone);

  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    accepted.client.Shutdown();
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_NE(accepted.client.Receive(buffer, sizeof buffer).status, platform::SocketIo::kDone);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  stopper.join();
  ::closesocket(client);
}

}  // namespace
