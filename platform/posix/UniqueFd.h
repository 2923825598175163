#pragma once

#include <unistd.h>

#include <utility>

namespace platform::posix {

// Owns one file descriptor and closes it when it goes; move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fFd(fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(UniqueFd&& other) noexcept : fFd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fFd; }
  bool valid() const { return fFd >= 0; }

  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fFd, -1); }

  // Closes the descriptor held so far and takes fd in its place. close() is
  // not retried on EINTR: Linux has released the descriptor either way, and a
  // second close could hit a number another thread has just been given.
  void reset(int fd = -1) {
    const int old = std::exchange(fFd, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int fFd = -1;
};

}  // namespace platform::posix
