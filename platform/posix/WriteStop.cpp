#include "platform/posix/WriteStop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

namespace platform::posix {

namespace {

std::mutex gStopsLock;
std::map<int, std::shared_ptr<WriteStop>>& Stops() {
  static std::map<int, std::shared_ptr<WriteStop>> stops;  // guarded by gStopsLock
  return stops;
}

}  // namespace

std::unique_ptr<WriteStop> WriteStop::Make() {
  UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!event.valid()) return nullptr;
  return std::unique_ptr<WriteStop>(new WriteStop(std::move(event)));
}

void WriteStop::Stop() {
  fStopped.store(true);
  const std::uint64_t one = 1;
  // The counter cannot overflow from a few stops; EINTR is the only answer
  // worth a retry.
  while (::write(fEvent.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void AddWriteStop(int device, std::unique_ptr<WriteStop> stop) {
  std::lock_guard<std::mutex> guard(gStopsLock);
  Stops()[device] = std::move(stop);
}

std::shared_ptr<WriteStop> FindWriteStop(int device) {
  std::lock_guard<std::mutex> guard(gStopsLock);
  const auto it = Stops().find(device);
  return it == Stops().end() ? nullptr : it->second;
}

void RemoveWriteStop(int device) {
  std::lock_guard<std::mutex> guard(gStopsLock);
  Stops().erase(device);
}

}  // namespace platform::posix
