// When the generated firmware writes its outputs within a step.
#pragma once

#include <cstdint>

namespace qv {

enum class OutputTiming : std::uint8_t { Immediate = 0, ImmediateGrouped = 1, Deferred = 2 };

}  // namespace qv
