// The "output_timing" project setting: when the generated firmware writes its outputs
// within a step.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

enum class OutputTiming : std::uint8_t { Immediate = 0, ImmediateGrouped = 1, Deferred = 2 };

// The timing an "output_timing" setting names: a text beginning with "Deferred" →
// Deferred; beginning with "Immediate (grouped)" → ImmediateGrouped; any other →
// Immediate.
constexpr OutputTiming output_timing_from_setting(std::string_view text) {
  if (text.starts_with("Deferred")) return OutputTiming::Deferred;
  if (text.starts_with("Immediate (grouped)")) return OutputTiming::ImmediateGrouped;
  return OutputTiming::Immediate;
}

// Whether an "output_timing" setting names its timing rather than falling back to
// Immediate: "Immediate" itself, or a text of one of the two prefixes above
// ("Deferred" alone included).
constexpr bool names_output_timing(std::string_view text) {
  return text == "Immediate" || output_timing_from_setting(text) != OutputTiming::Immediate;
}

}  // namespace qv
