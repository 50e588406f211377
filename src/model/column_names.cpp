/*
 * Builds a unique column name for each scope block in two passes over the blocks: the first
 * reserves the labels of the other blocks, the second cleans each scope's name and numbers it
 * until it is free.
 */
#include "model/column_names.h"

#include <unordered_set>

namespace qv {

namespace {

bool is_scope(const Block& block) { return block.block_type_id == "Scope" || block.block_type_id == "DigitalScope"; }

}  // namespace

std::string telemetry_column_name(std::string_view label) {
  std::string name(label);
  for (char& c : name) {
    // Where char is signed, the bytes of non-ASCII characters are negative and would pass the test
    // for control characters; the cast keeps them intact.
    const auto byte = static_cast<unsigned char>(c);
    if (c == ',' || c == ';' || c == ':' || c == '.' || c == '"' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return name;
}

bool is_timing_key(std::string_view name) {
  return name == "exec_us" || name == "jitter_us" || name == "overruns" || name.ends_with("_stall") ||
         name.ends_with("_stall_us");
}

std::unordered_map<std::uint64_t, std::string> scope_column_names(std::span<const Block> blocks) {
  // Reserved before any scope is named, so a scope gives way even to a label that comes later on
  // the sheet.
  std::unordered_set<std::string> taken = {"Time"};
  for (const Block& b : blocks)
    if (!is_scope(b))
      if (const std::string* label = b.string_parameter("label")) taken.insert(*label);
  std::unordered_map<std::uint64_t, std::string> names;
  for (const Block& b : blocks) {
    if (!is_scope(b)) continue;
    const std::string* label = b.string_parameter("label");
    const bool given_name = !b.display_name.empty() && !is_default_block_name(b.display_name, b.block_type_id);
    const std::string base = telemetry_column_name(given_name                 ? b.display_name
                                                   : label && !label->empty() ? *label
                                                                              : b.block_type_id);
    std::string candidate = base;
    // The number is appended to base, not to the last try: Speed, Speed_1, Speed_2.
    for (std::size_t counter = 1; taken.contains(candidate) || is_timing_key(candidate); ++counter)
      candidate = base + "_" + std::to_string(counter);
    taken.insert(candidate);
    names.insert_or_assign(b.id.value, std::move(candidate));
  }
  return names;
}

}  // namespace qv
