#include "control/telemetry_intake.h"

#include <charconv>

namespace qv {

namespace {

// The counter value `key` writes in decimal, "+" allowed once in front.
std::optional<std::uint64_t> counter_value(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty() || key.front() < '0' || key.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (error != std::errc{} || end != key.data() + key.size()) return std::nullopt;
  return value;
}

}  // namespace

void discard_live_data(UiState& state) {
  state.run_traces.reset();
  state.scope_traces.clear();
  ++state.traces_revision;
}

bool is_timing_key(std::string_view name) {
  return name == "exec_us" || name == "jitter_us" || name == "overruns" || name.ends_with("_stall") ||
         name.ends_with("_stall_us");
}

std::optional<ObjectId> resolve_block_ref(std::span<const Block> blocks, std::string_view key) {
  if (const auto counter = counter_value(key)) {
    const ObjectId id = make_object_id(*counter);
    for (const Block& b : blocks)
      if (b.id == id) return id;
  }
  for (const Block& b : blocks) {
    const std::string* label = b.string_parameter("label");
    if (label && *label == key) return b.id;
    if (key.size() == 4 && format_object_id(b.id) == key) return b.id;
  }
  return std::nullopt;
}

}  // namespace qv
