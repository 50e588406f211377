// Work spread over threads: every index taken exactly once, whatever the number of
// threads asked for against the number of pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/parallel.h"

namespace qv {
namespace {

TEST(Parallel, EveryIndexIsWorkedOnceAndAllBeforeTheReturn) {
  EXPECT_GE(usable_cores(), 1u);
  const struct {
    std::size_t count, threads;
  } cases[] = {{0, 4}, {1, 4}, {5, 1}, {100, 4}, {3, 200}, {1000, 0}};
  for (const auto& c : cases) {
    const auto calls = std::make_unique<std::atomic<int>[]>(c.count);
    for_each_index_in_parallel(c.count, c.threads, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(calls[i].load(), 1) << "index " << i << " of " << c.count << " on " << c.threads << " threads";
  }
}

}  // namespace
}  // namespace qv
