// Figures of the running program: bytes per second through one bridge on a
// pseudo-terminal each way, the time from an open command to a bridge that
// accepts, and the memory of an idle process and of one with 32 bridges.
//
//   build/bench/bridge_bench [MiB]      (default 4 MiB each way)
//
// The program's standard output goes to /dev/null, a character device, so
// every console call is written out as it would be on a console that keeps up.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Bytes;

Bytes Message(std::uint16_t command, std::uint16_t port) {
  return Bytes{static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(command >> 8),
               static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8)};
}

// The program as a child with its output on /dev/null.
class Program {
 public:
  Program(std::uint16_t port, const std::string& devices, const std::string& runtimeDir) {
    const std::string portText = std::to_string(port);
    const std::string devicesVar = "COMBRIDGE_DEVICES=" + devices;
    const std::string runtimeVar = "XDG_RUNTIME_DIR=" + runtimeDir;
    std::vector<std::string> args = {COMBRIDGE_BINARY, portText};
    std::vector<std::string> env = {devicesVar, runtimeVar, "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (posix_spawn(&fPid, COMBRIDGE_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) {
      std::fprintf(stderr, "cannot start %s\n", COMBRIDGE_BINARY);
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    ::kill(fPid, SIGKILL);
    ::waitpid(fPid, nullptr, 0);
  }
  // Resident memory in KiB and thread count, from /proc.
  std::pair<long, long> Memory() const {
    std::ifstream status("/proc/" + std::to_string(fPid) + "/status");
    long rss = 0, threads = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
      if (line.rfind("Threads:", 0) == 0) threads = std::atol(line.c_str() + 8);
    }
    return {rss, threads};
  }

 private:
  pid_t fPid = -1;
};

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 257);
  return bytes;
}

double MiBPerSecond(std::size_t bytes, Clock::duration took) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(took).count();
}

void Throughput(std::size_t size) {
  testsupport::TempDir devices, runtime;
  const std::uint16_t port = testsupport::FindFreePortBlock(1);
  testsupport::PtyDevice device(devices.path(), 1);
  Program program(port, devices.path(), runtime.path());
  auto controller = testsupport::ConnectLoopback(port, 5s);
  testsupport::SendAll(controller.get(), Message(3, 1));
  auto client = testsupport::ConnectLoopback(static_cast<std::uint16_t>(port + 1), 10s);
  if (!device.WaitUntilOpened(5s) || !client.valid()) {
    std::fprintf(stderr, "bridge did not come up\n");
    std::exit(1);
  }
  const Bytes payload = Pattern(size);

  auto start = Clock::now();
  std::thread writer([&] { (void)device.Write(payload, 600s); });
  const auto toClient = testsupport::ReadExactly(client.get(), size, 600s);
  writer.join();
  const auto deviceToClient = Clock::now() - start;

  start = Clock::now();
  std::thread sender([&] { testsupport::SendAll(client.get(), payload); });
  const Bytes toDevice = device.ReadExactly(size, 600s);
  sender.join();
  const auto clientToDevice = Clock::now() - start;

  const bool intact = toClient && *toClient == payload && toDevice == payload;
  std::printf("throughput, %zu bytes each way%s\n", size, intact ? "" : " (DATA MISMATCH)");
  std::printf("  device -> client: %8.3f MiB/s (%.0f bytes/s)\n", MiBPerSecond(size, deviceToClient),
              MiBPerSecond(size, deviceToClient) * 1024 * 1024);
  std::printf("  client -> device: %8.3f MiB/s (%.0f bytes/s)\n", MiBPerSecond(size, clientToDevice),
              MiBPerSecond(size, clientToDevice) * 1024 * 1024);
}

void OpenLatency() {
  testsupport::TempDir devices, runtime;
  const std::uint16_t port = testsupport::FindFreePortBlock(1);
  testsupport::PtyDevice device(devices.path(), 1);
  Program program(port, devices.path(), runtime.path());
  auto controller = testsupport::ConnectLoopback(port, 5s);
  std::printf("open command to accepting bridge (includes the fixed 500 ms pause):\n");
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    testsupport::SendAll(controller.get(), Message(3, 1));
    auto client = testsupport::ConnectLoopback(static_cast<std::uint16_t>(port + 1), 10s);
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    std::printf("  round %d: %.1f ms%s\n", round + 1, took.count(), client.valid() ? "" : " (FAILED)");
    testsupport::SendAll(controller.get(), Message(4, 1));
    (void)device.WaitUntilClosed(5s);
    std::this_thread::sleep_for(50ms);
  }
}

void Memory() {
  testsupport::TempDir devices, runtime;
  const std::uint16_t port = testsupport::FindFreePortBlock(33);
  std::vector<std::unique_ptr<testsupport::PtyDevice>> ptys;
  for (int com = 1; com <= 32; ++com) ptys.push_back(std::make_unique<testsupport::PtyDevice>(devices.path(), com));
  Program program(port, devices.path(), runtime.path());
  auto controller = testsupport::ConnectLoopback(port, 5s);
  std::this_thread::sleep_for(200ms);
  const auto idle = program.Memory();
  for (int com = 1; com <= 32; ++com)
    testsupport::SendAll(controller.get(), Message(3, static_cast<std::uint16_t>(com)));
  for (auto& pty : ptys) (void)pty->WaitUntilOpened(30s);
  std::vector<testsupport::UniqueFd> clients;
  for (int com = 1; com <= 32; ++com)
    clients.push_back(testsupport::ConnectLoopback(static_cast<std::uint16_t>(port + com), 10s));
  std::this_thread::sleep_for(500ms);
  const auto busy = program.Memory();
  std::printf("memory (VmRSS):\n");
  std::printf("  idle, one controller:        %6ld KiB, %ld threads\n", idle.first, idle.second);
  std::printf("  32 bridges with 32 clients:  %6ld KiB, %ld threads\n", busy.first, busy.second);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 4;
  Throughput(mib * 1024 * 1024);
  OpenLatency();
  Memory();
}
