#include "platform/PortCandidates.h"

#include <numeric>

namespace platform {

std::vector<int> ComNumbersToProbe(int last) {
  std::vector<int> numbers(static_cast<std::size_t>(last > 0 ? last : 0));
  std::iota(numbers.begin(), numbers.end(), 1);
  return numbers;
}

}  // namespace platform
