// Runs a fuzz target over its seeds as an ordinary test, in every build, so that the
// targets keep compiling and their properties hold for the inputs they start from.
#include <gtest/gtest.h>

#include "fuzz/fuzz_target.h"

namespace qv::fuzz {
namespace {

TEST(FuzzSeeds, EverySeedPasses) {
  const std::vector<std::string> inputs = seeds();
  ASSERT_FALSE(inputs.empty());
  for (const std::string& input : inputs)
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace
}  // namespace qv::fuzz
