#include "platform/posix/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace {

using platform::posix::UniqueFd;

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesWhatItHoldsWhenReplacedOrGone) {
  const int first = OpenNull();
  const int second = OpenNull();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    UniqueFd held(first);
    UniqueFd other(second);
    held = std::move(other);  // first goes, second moves over
    EXPECT_FALSE(IsOpen(first));
    EXPECT_TRUE(IsOpen(second));
    EXPECT_EQ(held.get(), second);
    EXPECT_FALSE(other.valid());
  }
  EXPECT_FALSE(IsOpen(second));
}

TEST(UniqueFd, ResetClosesTheOldDescriptorAndReleaseKeepsItOpen) {
  const int first = OpenNull();
  const int second = OpenNull();
  UniqueFd held(first);
  held.reset(second);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(held.get(), second);

  const int released = held.release();
  EXPECT_EQ(released, second);
  EXPECT_FALSE(held.valid());
  EXPECT_TRUE(IsOpen(second));
  ::close(second);
}

TEST(UniqueFd, MoveConstructionHandsOverWithoutClosing) {
  const int fd = OpenNull();
  UniqueFd from(fd);
  UniqueFd to(std::move(from));
  EXPECT_FALSE(from.valid());
  EXPECT_EQ(to.get(), fd);
  EXPECT_TRUE(IsOpen(fd));
}

}  // namespace
