#include "platform/win32/WriteStop.h"

#include <map>
#include <mutex>

namespace platform::win32 {

namespace {

std::mutex gStopsLock;
std::map<SerialHandle, std::shared_ptr<UniqueHandle>>& Stops() {
  static std::map<SerialHandle, std::shared_ptr<UniqueHandle>> stops;  // guarded by gStopsLock
  return stops;
}

}  // namespace

void AddWriteStop(SerialHandle port, std::shared_ptr<UniqueHandle> stop) {
  std::lock_guard<std::mutex> guard(gStopsLock);
  Stops()[port] = std::move(stop);
}

std::shared_ptr<UniqueHandle> FindWriteStop(SerialHandle port) {
  std::lock_guard<std::mutex> guard(gStopsLock);
  const auto it = Stops().find(port);
  return it == Stops().end() ? nullptr : it->second;
}

void RemoveWriteStop(SerialHandle port) {
  std::lock_guard<std::mutex> guard(gStopsLock);
  Stops().erase(port);
}

}  // namespace platform::win32
