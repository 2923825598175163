#include "platform/win32/SerialPorts.h"

#include <map>
#include <utility>

namespace platform::win32 {

namespace {

// The table of open ports; every access holds the lock, and a caller keeps
// its port alive through the shared pointer it gets.
std::mutex gPortsLock;
std::map<SerialHandle, std::shared_ptr<SerialPort>>& Ports() {
  static std::map<SerialHandle, std::shared_ptr<SerialPort>> ports;
  return ports;
}
SerialHandle gLastHandle = 0;  // guarded by gPortsLock

// The next number that is neither the invalid handle nor in use; called
// with the lock held.
SerialHandle NextHandle() {
  do {
    ++gLastHandle;
  } while (gLastHandle == kInvalidSerialHandle || gLastHandle == 0 || Ports().count(gLastHandle) != 0);
  return gLastHandle;
}

}  // namespace

bool SerialPort::TakePending(std::uint8_t& byte) {
  std::lock_guard<std::mutex> guard(pendingLock);
  if (!hasPending) return false;
  byte = pending;
  hasPending = false;
  return true;
}

void SerialPort::KeepPending(std::uint8_t byte) {
  std::lock_guard<std::mutex> guard(pendingLock);
  pending = byte;
  hasPending = true;
}

bool SerialPort::HasPending() {
  std::lock_guard<std::mutex> guard(pendingLock);
  return hasPending;
}

SerialHandle AddPort(std::shared_ptr<SerialPort> port) {
  std::lock_guard<std::mutex> guard(gPortsLock);
  const SerialHandle key = NextHandle();
  Ports()[key] = std::move(port);
  return key;
}

std::shared_ptr<SerialPort> FindPort(SerialHandle handle) {
  std::lock_guard<std::mutex> guard(gPortsLock);
  const auto it = Ports().find(handle);
  return it == Ports().end() ? nullptr : it->second;
}

std::shared_ptr<SerialPort> RemovePort(SerialHandle handle) {
  std::lock_guard<std::mutex> guard(gPortsLock);
  const auto it = Ports().find(handle);
  if (it == Ports().end()) return nullptr;
  std::shared_ptr<SerialPort> port = std::move(it->second);
  Ports().erase(it);
  return port;
}

std::shared_ptr<SerialPort> ReplacePort(SerialHandle handle, std::shared_ptr<SerialPort> port) {
  std::lock_guard<std::mutex> guard(gPortsLock);
  const auto it = Ports().find(handle);
  if (it == Ports().end()) return nullptr;
  return std::exchange(it->second, std::move(port));
}

}  // namespace platform::win32
